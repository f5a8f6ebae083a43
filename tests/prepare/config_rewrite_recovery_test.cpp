// The recovery file of the config rewrite, in this process: what a rewrite
// does when it finds one, and each way the copy can fail.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "prepare/config_list.h"
#include "prepare/config_rewrite.h"
#include "prepare/config_rewrite_recovery.h"
#include "tests/prepare/config_rewrite_harness.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

namespace {

using platform::Fault;

const std::string kBefore = "client\r\nremote old.example 1194\r\ndev tun\r\n<key>\r\nsecret\x1a\r\n</key>\r\n";
const std::string kAfter = "client\r\nremote h 443\r\ndev tun\r\n<key>\r\nsecret\x1a\r\n</key>\r\n";
const std::string kPutBack =
    "Put back ./config/ovpn.ovpn from ./config/ovpn.ovpn.recovery: its last rewrite did not finish\n";
const std::string kCopyFailed = "Error: Failed to write the recovery file ./config/ovpn.ovpn.recovery\n";

const std::vector<std::string> kBoth = {"ovpn.ovpn", "ovpn.ovpn.recovery"};

struct Outcome {
  int result;
  std::string printed;
};

Outcome RewriteNow(const char* server = "h", int port = 443) {
  CaptureStdout();
  int result = RewriteRemoteLines(server, port);
  return {result, CapturedStdout()};
}

// Whatever an unfinished rewrite left in the config file, the next rewrite
// starts from the bytes in the recovery file.
TEST(ConfigRewriteRecovery, ARecoveryFileIsPutBackBeforeTheRewrite) {
  const struct {
    const char* what;
    std::string config;
  } cases[] = {
      {"the new text's start over the old rest", "client\r\nremote h 443\r\ndev tun\r\n<key>\r\nsecr"},
      {"the whole new text", kAfter},
      {"the old bytes already", kBefore},
      {"an empty file", ""},
      {"a longer file", kAfter + std::string(5000, 'z')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WorkFolder work;
    work.Write(kConfig, c.config);
    work.Write(kRecovery, kBefore);
    Outcome r = RewriteNow();
    EXPECT_EQ(r.result, 1) << r.printed;
    EXPECT_EQ(r.printed, ConsoleText(kPutBack));
    EXPECT_EQ(work.Read(kConfig), kAfter);
    EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
  }
}

// The host's server goes through its own checks after the put back: a
// refused server still leaves the config whole.
TEST(ConfigRewriteRecovery, ARefusedServerStillFindsTheConfigPutBack) {
  WorkFolder work;
  work.Write(kConfig, "half written");
  work.Write(kRecovery, kBefore);
  Outcome r = RewriteNow("h\nup /bin/sh");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.printed, ConsoleText(kPutBack + "Error: the server name holds a line break\n"));
  EXPECT_EQ(work.Read(kConfig), kBefore);
  EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
}

// A recovery file that cannot be read, or one that no rewrite made, fails
// the stage: both files stay as they are.
TEST(ConfigRewriteRecovery, ARecoveryFileThatCannotBeReadFailsTheStageAndLeavesBothFiles) {
  const std::string too_long(kMostConfigBytes + 1, 'x');
  {
    SCOPED_TRACE("a folder in the recovery file's place");
    WorkFolder work;
    work.Write(kConfig, "half written");
    fs::create_directories(work.root / kRecovery / "inside");
    Outcome r = RewriteNow();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed, ConsoleText("Error: Failed to read the recovery file ./config/ovpn.ovpn.recovery\n"
                                     "last error = 5\n"));
    EXPECT_EQ(work.Read(kConfig), "half written");
    EXPECT_TRUE(fs::is_directory(work.root / kRecovery / "inside"));
  }
  {
    SCOPED_TRACE("a recovery file longer than any config");
    WorkFolder work;
    work.Write(kConfig, "half written");
    work.Write(kRecovery, too_long);
    Outcome r = RewriteNow();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed,
              ConsoleText("Error: the recovery file ./config/ovpn.ovpn.recovery is longer than 1048576 bytes\n"));
    EXPECT_EQ(work.Read(kConfig), "half written");
    EXPECT_TRUE(work.Read(kRecovery) == too_long);
  }
}

// The config file cannot take the old bytes back: the stage fails, the
// recovery file stays, and a later dial-up that can write mends the file.
TEST(ConfigRewriteRecovery, AConfigThatCannotBeWrittenBackKeepsTheRecoveryFile) {
  const struct {
    const char* what;
    Fault fault;
    std::string printed;
  } cases[] = {
      {"the write", Fault::FileWrite,
       "Error: Failed to put back the config file from ./config/ovpn.ovpn.recovery\nlast error = 8\n"},
      {"the length", Fault::FileLength,
       "Error: Failed to put back the config file from ./config/ovpn.ovpn.recovery\nlast error = 8\n"},
      {"the flush", Fault::FileFlush,
       "Error: Failed to put back the config file from ./config/ovpn.ovpn.recovery\nlast error = 8\n"},
      {"the removal of the recovery file", Fault::FileDelete,
       kPutBack + "Error: Failed to remove the recovery file ./config/ovpn.ovpn.recovery\nlast error = 8\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WorkFolder work;
    work.Write(kConfig, "half written");
    work.Write(kRecovery, kBefore);
    platform::fail_call_for_tests(c.fault, 1);
    Outcome r = RewriteNow();
    platform::fail_call_for_tests(c.fault, 0);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed, ConsoleText(c.printed));
    EXPECT_EQ(work.Read(kRecovery), kBefore);
    EXPECT_EQ(ConfigFolder(work), kBoth);
    Outcome next = RewriteNow();
    EXPECT_EQ(next.result, 1) << next.printed;
    EXPECT_EQ(next.printed, ConsoleText(kPutBack));
    EXPECT_EQ(work.Read(kConfig), kAfter);
    EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
  }
  {
    SCOPED_TRACE("no config file beside the recovery file");
    WorkFolder work;
    work.Write(kRecovery, kBefore);
    Outcome r = RewriteNow();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed,
              ConsoleText("Error: Failed to put back the config file from ./config/ovpn.ovpn.recovery\nlast error = 2\n"));
    EXPECT_EQ(ConfigFolder(work), std::vector<std::string>{"ovpn.ovpn.recovery"});
  }
}

// Without a recovery copy on the disk the file is not touched.
TEST(ConfigRewriteRecovery, ARecoveryCopyThatCannotBeMadeLeavesTheFileUntouched) {
  for (Fault fault : {Fault::FileCreate, Fault::FileRename}) {
    SCOPED_TRACE(fault == Fault::FileCreate ? "the draft" : "its name");
    WorkFolder work;
    work.Write(kConfig, kBefore);
    platform::fail_call_for_tests(fault, 1);
    Outcome r = RewriteNow();
    platform::fail_call_for_tests(fault, 0);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed, ConsoleText(kCopyFailed + "last error = 8\n"));
    EXPECT_EQ(work.Read(kConfig), kBefore);
    EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
  }
}

// The new text is on the disk, but the recovery file cannot go: left, it
// would put the old bytes back at the next dial-up over whatever the file
// holds by then. The file goes back to its old bytes and the stage fails.
TEST(ConfigRewriteRecovery, ARecoveryFileThatCannotBeRemovedFailsTheStage) {
  WorkFolder work;
  work.Write(kConfig, kBefore);
  platform::fail_call_for_tests(Fault::FileDelete, 1);
  Outcome r = RewriteNow();
  platform::fail_call_for_tests(Fault::FileDelete, 0);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.printed,
            ConsoleText("Error: Failed to remove the recovery file ./config/ovpn.ovpn.recovery\nlast error = 8\n"));
  EXPECT_EQ(work.Read(kConfig), kBefore);
  EXPECT_EQ(work.Read(kRecovery), kBefore);
  Outcome next = RewriteNow();
  EXPECT_EQ(next.result, 1) << next.printed;
  EXPECT_EQ(work.Read(kConfig), kAfter);
  EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
}

// A draft that a crash left is replaced by the next copy and gone after it.
TEST(ConfigRewriteRecovery, ADraftLeftByACrashIsGoneAfterTheNextRewrite) {
  WorkFolder work;
  work.Write(kConfig, kBefore);
  work.Write("config/ovpn.ovpn.recovery.new", "a torn copy");
  Outcome r = RewriteNow();
  EXPECT_EQ(r.result, 1) << r.printed;
  EXPECT_EQ(r.printed, "");
  EXPECT_EQ(work.Read(kConfig), kAfter);
  EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
}

#if !defined(_WIN32)
// A link put in the draft's place (by anyone who may write the folder) is
// replaced, never written through: the file it names keeps its bytes.
TEST(ConfigRewriteRecovery, ALinkInTheDraftsPlaceIsNotWrittenThrough) {
  WorkFolder work;
  work.Write(kConfig, kBefore);
  work.Write("elsewhere", "untouched");
  fs::create_symlink(work.root / "elsewhere", work.root / "config" / "ovpn.ovpn.recovery.new");
  Outcome r = RewriteNow();
  EXPECT_EQ(r.result, 1) << r.printed;
  EXPECT_EQ(work.Read("elsewhere"), "untouched");
  EXPECT_EQ(work.Read(kConfig), kAfter);
  EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
}
#endif

// The config list takes files ending in ".ovpn": neither the recovery file
// nor its draft.
TEST(ConfigRewriteRecovery, NeitherNameIsTakenForAConfiguration) {
  for (const char* path : {kRecoveryPath, kRecoveryDraftPath}) {
    platform::FindData entry = {};
    entry.attributes = 0x80;
    std::strcpy(entry.file_name, std::strrchr(path, '/') + 1);
    EXPECT_EQ(ClassifyFindEntry(entry, "ovpn"), 0) << entry.file_name;
  }
}

}  // namespace
