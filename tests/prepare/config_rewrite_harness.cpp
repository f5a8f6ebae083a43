/*
 * Runs one config rewrite in a fresh work folder and checks its result, its printed text, the
 * file's bytes and the folder's listing. ExpectRewrite writes the case's file, RunRewrite captures
 * the output and reads the file back, and ConfigFolder shows what lies beside it.
 */
#include "tests/prepare/config_rewrite_harness.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/stdout_capture.h"

const char kConfig[] = "config/ovpn.ovpn";
const char kRecovery[] = "config/ovpn.ovpn.recovery";
// The limit is spelled out in both messages, so a change to kMostConfigBytes must be made here
// too.
const std::string kTextTooLong = "Error: the new config file would be longer than 1048576 bytes\n";
const std::string kFileTooLong = "Error: the config file is longer than 1048576 bytes\n";
const std::vector<std::string> kOnlyTheConfig = {"ovpn.ovpn"};

std::vector<std::string> ConfigFolder(const WorkFolder& work) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(work.root / "config"))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order; sorting lets callers compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

Rewrite RunRewrite(const WorkFolder& work, const std::string& server, int port) {
  CaptureStdout();
  // The call takes no folder, so the rewrite's relative path must resolve inside `work`.
  int result = RewriteRemoteLines(server.c_str(), port);
  std::string printed = CapturedStdout();
  return {result, printed, work.Read(kConfig)};
}

void ExpectRewrite(const RewriteCase& c) {
  SCOPED_TRACE(c.what);
  WorkFolder work;
  work.Write(kConfig, c.before);
  Rewrite r = RunRewrite(work, c.server, c.port);
  if (c.succeeds) {
    EXPECT_EQ(r.result, 1) << r.printed;
    EXPECT_EQ(r.printed, "");
    // A plain comparison keeps a mismatch in a 1 MiB text from printing both texts whole.
    EXPECT_TRUE(r.after == c.after_or_message) << "got " << r.after.size() << " bytes, want "
                                               << c.after_or_message.size() << ":\n"
                                               << r.after.substr(0, 2000);
  } else {
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed, ConsoleText(c.after_or_message));
    EXPECT_TRUE(r.after == c.before) << "a failed rewrite left the file changed";
  }
  EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
}
