#include "tests/prepare/config_rewrite_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "platform/platform.h"

#include "tests/support/stdout_capture.h"

const char kConfig[] = "config/ovpn.ovpn";
const char kRecovery[] = "config/ovpn.ovpn.recovery";
const std::string kTextTooLong = "Error: the new config file would be longer than 1048576 bytes\n";
const std::string kFileTooLong = "Error: the config file is longer than 1048576 bytes\n";
const std::vector<std::string> kOnlyTheConfig = {"ovpn.ovpn"};
const std::string kPutBack =
    "Put back ./config/ovpn.ovpn from ./config/ovpn.ovpn.recovery: its last rewrite did not finish\n";

std::string RecordedOldBytes(const std::string& record) {
  const size_t header = 80;
  if (record.size() < header) return "";
  uint64_t length = 0;
  for (int i = 7; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(record[16 + i]);
  if (length > record.size() - header) return "";
  return record.substr(header, static_cast<size_t>(length));
}

std::string LeaveAnUnfinishedRewrite(const WorkFolder& work, const std::string& before, const std::string& server) {
  using platform::Fault;
  work.Write(kConfig, before);
  platform::fail_call_for_tests(Fault::FileLength, 1);
  platform::fail_call_for_tests(Fault::FileWrite, 2);
  CaptureStdout();
  int result = RewriteRemoteLines(server.c_str(), 443);
  std::string printed = CapturedStdout();
  platform::fail_call_for_tests(Fault::FileLength, 0);
  platform::fail_call_for_tests(Fault::FileWrite, 0);
  EXPECT_EQ(result, 0) << printed;
  EXPECT_NE(printed.find("the next dial-up puts it back"), std::string::npos) << printed;
  EXPECT_EQ(RecordedOldBytes(work.Read(kRecovery)), before);
  std::string left = work.Read(kConfig);
  EXPECT_NE(left, before);
  return left;
}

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
