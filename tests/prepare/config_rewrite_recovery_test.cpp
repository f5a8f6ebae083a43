// The recovery file of the config rewrite, in this process: what a rewrite
// does with what it finds at the recovery name and at its draft's, and each
// way the copy can fail.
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

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/child_wait.h"
#endif

namespace {

using platform::Fault;

const std::string kBefore = "client\r\nremote old.example 1194\r\ndev tun\r\n<key>\r\nsecret\x1a\r\n</key>\r\n";
const std::string kAfter = "client\r\nremote h 443\r\ndev tun\r\n<key>\r\nsecret\x1a\r\n</key>\r\n";
// The user's own config, and what the rewrite makes of it.
const std::string kUsers = "client\nremote users.example 1194\nproto tcp\n";
const std::string kUsersAfter = "client\nremote h 443\nproto tcp\n";
const std::string kCopyFailed = "Error: Failed to write the recovery file ./config/ovpn.ovpn.recovery\n";
const char kStale1[] = "config/ovpn.ovpn.recovery.stale-1";
const char kUnusable1[] = "config/ovpn.ovpn.recovery.unusable-1";

const std::vector<std::string> kBoth = {"ovpn.ovpn", "ovpn.ovpn.recovery"};
const std::vector<std::string> kWithStale = {"ovpn.ovpn", "ovpn.ovpn.recovery.stale-1"};
const std::vector<std::string> kWithUnusable = {"ovpn.ovpn", "ovpn.ovpn.recovery.unusable-1"};

std::string Stale(const std::string& aside = "./config/ovpn.ovpn.recovery.stale-1") {
  return "./config/ovpn.ovpn is not what its last rewrite, which did not finish, can have left: it is kept as it "
         "is, and that rewrite's recovery file is set aside as " +
         aside + "\n";
}

std::string Unusable(const std::string& why) {
  return "./config/ovpn.ovpn.recovery is no recovery file of this plug-in (" + why +
         "): it is set aside as ./config/ovpn.ovpn.recovery.unusable-1, and ./config/ovpn.ovpn is kept as it is\n";
}

const std::string kSetAsideFailed =
    "Error: Failed to set aside ./config/ovpn.ovpn.recovery\nlast error = 8\n"
    "Move or remove ./config/ovpn.ovpn.recovery by hand, then dial again; ./config/ovpn.ovpn is kept as it is\n";

struct Outcome {
  int result;
  std::string printed;
};

Outcome RewriteNow(const char* server = "h", int port = 443) {
  CaptureStdout();
  int result = RewriteRemoteLines(server, port);
  return {result, CapturedStdout()};
}

// The rewrite with the first call of `service` failing.
Outcome RewriteFailing(platform::Fault service) {
  platform::fail_call_for_tests(service, 1);
  Outcome r = RewriteNow();
  platform::fail_call_for_tests(service, 0);
  return r;
}

// The rewrite put back what the unfinished one had found, then rewrote it:
// only the config is left, with the new text.
void ExpectPutBackAndRewritten(const Outcome& r, const WorkFolder& work) {
  EXPECT_EQ(r.result, 1) << r.printed;
  EXPECT_EQ(r.printed, ConsoleText(kPutBack));
  EXPECT_EQ(work.Read(kConfig), kAfter);
  EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
}

// Puts a file at `path` as a file of this user's own that no one else may
// read (as the rewrite makes its recovery file), so that what is told
// apart is its content.
void WriteOwnFile(const WorkFolder& work, const std::string& path, const std::string& bytes) {
  work.Write(path, bytes);
  fs::permissions(work.root / path, fs::perms::owner_read | fs::perms::owner_write);
}

// What the interrupted rewrite can have left in the config file (the same
// file, written in place): the old bytes are put back, and the rewrite goes
// on from them.
TEST(ConfigRewriteRecovery, WhatTheRewriteCanHaveLeftIsPutBack) {
  const std::string left_over = "client\r\nremote h 443\r\ndev tun\r\n<key>\r\nsecr";
  const struct {
    const char* what;
    std::string config;  // empty: as the unfinished rewrite left it
  } cases[] = {
      {"half way back to the old bytes", ""},
      {"the new text's start over the old rest", left_over + kBefore.substr(left_over.size())},
      {"the whole new text", kAfter},
      {"the new text over the old, before the length is set", kAfter + kBefore.substr(kAfter.size())},
      {"the old bytes already", kBefore},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WorkFolder work;
    LeaveAnUnfinishedRewrite(work, kBefore, "h");
    if (!c.config.empty()) work.Write(kConfig, c.config);  // in place: the same file
    Outcome r = RewriteNow();
    ExpectPutBackAndRewritten(r, work);
  }
}

// A config that the user (or an installer) put in place after the crash is
// not what the rewrite can have left: it is kept, the recovery file is set
// aside (never deleted), and the dial-up goes on with the user's file. (A
// new file may get the old one's inode number: what tells is its bytes.)
TEST(ConfigRewriteRecovery, AConfigPutInPlaceSinceIsKeptAndTheRecoveryFileSetAside) {
  const struct {
    const char* what;
    bool new_file;  // else written over in place
    std::string config;
    std::string after;
  } cases[] = {
      {"a new file in its place", true, kUsers, kUsersAfter},
      {"written over in place", false, kUsers, kUsersAfter},
      {"written over in place, as long as the old bytes", false, kUsers + std::string(kBefore.size() - kUsers.size(), '#'),
       kUsersAfter + std::string(kBefore.size() - kUsers.size(), '#')},
      {"emptied, then a remote line", false, "remote x 1\n", "remote h 443\n"},
      {"longer than the new text", false, kAfter + "# a line of the user's\n", kAfter + "# a line of the user's\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WorkFolder work;
    LeaveAnUnfinishedRewrite(work, kBefore, "h");
    const std::string record = work.Read(kRecovery);
    if (c.new_file) fs::remove(work.root / kConfig);
    work.Write(kConfig, c.config);
    Outcome r = RewriteNow();
    EXPECT_EQ(r.result, 1) << r.printed;
    EXPECT_EQ(r.printed, ConsoleText(Stale()));
    EXPECT_EQ(work.Read(kConfig), c.after);
    EXPECT_TRUE(work.Read(kStale1) == record) << "the recovery file was not set aside whole";
    EXPECT_EQ(ConfigFolder(work), kWithStale);
    // A second one goes beside the first.
    LeaveAnUnfinishedRewrite(work, c.after, "second.example");
    fs::remove(work.root / kConfig);
    work.Write(kConfig, kUsers);
    r = RewriteNow();
    EXPECT_EQ(r.printed, ConsoleText(Stale("./config/ovpn.ovpn.recovery.stale-2")));
    EXPECT_EQ(work.Read(kConfig), kUsersAfter);
  }
}

// A config that was removed since: nothing is made in its place; the stage
// fails as it does without a config, and works once there is one.
TEST(ConfigRewriteRecovery, AConfigRemovedSinceIsNotMadeAgain) {
  WorkFolder work;
  LeaveAnUnfinishedRewrite(work, kBefore, "h");
  fs::remove(work.root / kConfig);
  Outcome r = RewriteNow();
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.printed, ConsoleText(Stale() + "Error: Failed to open the file\nlast error = 2\n"));
  EXPECT_EQ(ConfigFolder(work), std::vector<std::string>{"ovpn.ovpn.recovery.stale-1"});
  work.Write(kConfig, kUsers);
  r = RewriteNow();
  EXPECT_EQ(r.result, 1) << r.printed;
  EXPECT_EQ(work.Read(kConfig), kUsersAfter);
}

// The host's server goes through its own checks after the put back: a
// refused server still leaves the config whole.
TEST(ConfigRewriteRecovery, ARefusedServerStillFindsTheConfigPutBack) {
  WorkFolder work;
  LeaveAnUnfinishedRewrite(work, kBefore, "h");
  Outcome r = RewriteNow("h\nup /bin/sh");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.printed, ConsoleText(kPutBack + "Error: the server name holds a line break\n"));
  EXPECT_EQ(work.Read(kConfig), kBefore);
  EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
}

// A recovery file that is not a whole record of the rewrite's own is never
// restored from: the config is kept, the file is set aside, and the
// dial-up goes on.
TEST(ConfigRewriteRecovery, ARecoveryFileThatIsNoWholeRecordIsNeverRestoredFrom) {
  WorkFolder probe;
  LeaveAnUnfinishedRewrite(probe, kBefore, "h");
  const std::string record = probe.Read(kRecovery);
  std::string changed_byte = record;
  changed_byte[80 + 10] ^= 1;  // in the old bytes
  std::string changed_header = record;
  changed_header[16] ^= 1;  // the old bytes' length
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"five bytes of garbage", "\x01garb"},
      {"a plain copy of old bytes, without a record", kBefore},
      {"the record cut by a byte", record.substr(0, record.size() - 1)},
      {"the record with a byte more", record + "x"},
      {"a byte of the old bytes changed", changed_byte},
      {"a byte of the header changed", changed_header},
      {"the header only", record.substr(0, 80)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WorkFolder work;
    work.Write(kConfig, kUsers);
    WriteOwnFile(work, kRecovery, c.bytes);
    Outcome r = RewriteNow();
    EXPECT_EQ(r.result, 1) << r.printed;
    EXPECT_EQ(r.printed, ConsoleText(Unusable("it is not a whole record")));
    EXPECT_EQ(work.Read(kConfig), kUsersAfter);
    EXPECT_TRUE(work.Read(kUnusable1) == c.bytes) << "what was found was not set aside whole";
    EXPECT_EQ(ConfigFolder(work), kWithUnusable);
  }
}

// What no recovery record can be: a folder, or a file longer than any
// record. Set aside as it is; the dial-up goes on.
TEST(ConfigRewriteRecovery, AFolderOrAnOverlongFileAtTheRecoveryNameIsSetAside) {
  {
    SCOPED_TRACE("a folder");
    WorkFolder work;
    work.Write(kConfig, kUsers);
    fs::create_directories(work.root / kRecovery / "inside");
    Outcome r = RewriteNow();
    EXPECT_EQ(r.result, 1) << r.printed;
    EXPECT_EQ(r.printed, ConsoleText(Unusable("it is not a regular file")));
    EXPECT_EQ(work.Read(kConfig), kUsersAfter);
    EXPECT_TRUE(fs::is_directory(work.root / kUnusable1 / "inside"));
  }
  {
    SCOPED_TRACE("longer than any record");
    WorkFolder work;
    work.Write(kConfig, kUsers);
    const std::string too_long(80 + 2 * kMostConfigBytes + 1, 'x');
    WriteOwnFile(work, kRecovery, too_long);
    Outcome r = RewriteNow();
    EXPECT_EQ(r.result, 1) << r.printed;
    EXPECT_EQ(r.printed, ConsoleText(Unusable("it is longer than any record")));
    EXPECT_EQ(work.Read(kConfig), kUsersAfter);
    EXPECT_TRUE(work.Read(kUnusable1) == too_long);
  }
}

// What cannot be set aside stays, and so does the config: the stage fails
// with what to do, and the next dial-up (once it can) does it.
TEST(ConfigRewriteRecovery, WhatCannotBeSetAsideFailsTheStageAndLeavesBothFiles) {
  for (bool stale : {true, false}) {
    SCOPED_TRACE(stale ? "a stale record" : "no record");
    WorkFolder work;
    if (stale) {
      LeaveAnUnfinishedRewrite(work, kBefore, "h");
      work.Write(kConfig, kUsers);
    } else {
      work.Write(kConfig, kUsers);
      WriteOwnFile(work, kRecovery, "garbage");
    }
    const std::string found = work.Read(kRecovery);
    Outcome r = RewriteFailing(Fault::FileRename);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed, ConsoleText(kSetAsideFailed));
    EXPECT_EQ(work.Read(kConfig), kUsers);
    EXPECT_TRUE(work.Read(kRecovery) == found);
    Outcome next = RewriteNow();
    EXPECT_EQ(next.result, 1) << next.printed;
    EXPECT_EQ(work.Read(kConfig), kUsersAfter);
    EXPECT_EQ(ConfigFolder(work), stale ? kWithStale : kWithUnusable);
  }
}

// A config that cannot be opened now (another program holds it without
// sharing it; on Linux, a mode that lets nobody read it): the stage fails,
// both files stay as they are, and the next dial-up that can open it puts
// it back.
TEST(ConfigRewriteRecovery, AConfigThatCannotBeOpenedKeepsBothFilesForTheNextDialUp) {
#if !defined(_WIN32)
  if (geteuid() == 0) GTEST_SKIP() << "run as root, which opens any file whatever its mode";
#endif
  WorkFolder work;
  LeaveAnUnfinishedRewrite(work, kBefore, "h");
  const std::string left = work.Read(kConfig);
  const std::string record = work.Read(kRecovery);
#if defined(_WIN32)
  const std::string path = (work.root / kConfig).string();
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string error = "32";  // a sharing violation
#else
  fs::permissions(work.root / kConfig, fs::perms::none);
  const std::string error = "5";  // access denied
#endif
  Outcome r = RewriteNow();
#if defined(_WIN32)
  CloseHandle(held);
#else
  fs::permissions(work.root / kConfig, fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.printed, ConsoleText("Error: Failed to put back the config file from ./config/ovpn.ovpn.recovery\n"
                                   "last error = " + error + "\n"
                                   "./config/ovpn.ovpn.recovery keeps its old text: the next dial-up tries again\n"));
  EXPECT_EQ(work.Read(kConfig), left);
  EXPECT_TRUE(work.Read(kRecovery) == record) << "the recovery file changed";
  EXPECT_EQ(ConfigFolder(work), kBoth);
  ExpectPutBackAndRewritten(RewriteNow(), work);
}

// The config file cannot take the old bytes back: the stage fails, the
// recovery file stays, and a later dial-up that can write mends the file.
TEST(ConfigRewriteRecovery, AConfigThatCannotBeWrittenBackKeepsTheRecoveryFile) {
  const std::string failed =
      "Error: Failed to put back the config file from ./config/ovpn.ovpn.recovery\nlast error = 8\n"
      "./config/ovpn.ovpn.recovery keeps its old text: the next dial-up tries again\n";
  const struct {
    const char* what;
    Fault fault;
    std::string printed;
  } cases[] = {
      {"the write", Fault::FileWrite, failed},
      {"the length", Fault::FileLength, failed},
      {"the flush", Fault::FileFlush, failed},
      {"the close", Fault::FileClose, failed},
      {"the removal of the recovery file", Fault::FileDelete,
       kPutBack + "Error: Failed to remove the recovery file ./config/ovpn.ovpn.recovery\nlast error = 8\n"
                  "./config/ovpn.ovpn holds its old text again: remove ./config/ovpn.ovpn.recovery by hand, then "
                  "dial again\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WorkFolder work;
    LeaveAnUnfinishedRewrite(work, kBefore, "h");
    const std::string record = work.Read(kRecovery);
    Outcome r = RewriteFailing(c.fault);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed, ConsoleText(c.printed));
    EXPECT_TRUE(work.Read(kRecovery) == record);
    EXPECT_EQ(ConfigFolder(work), kBoth);
    Outcome next = RewriteNow();
    ExpectPutBackAndRewritten(next, work);
  }
}

// A recovery file of the rewrite's own that is read-only (on Windows an
// attribute that stops its removal) is put back and removed once: a fresh
// config afterwards is never reverted.
TEST(ConfigRewriteRecovery, AReadOnlyRecoveryFileIsPutBackOnceAndRemoved) {
  WorkFolder work;
  LeaveAnUnfinishedRewrite(work, kBefore, "h");
  const std::string path = (work.root / kRecovery).string();
#if defined(_WIN32)
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
#else
  ASSERT_EQ(chmod(path.c_str(), 0400), 0);
#endif
  Outcome r = RewriteNow();
  ExpectPutBackAndRewritten(r, work);
  fs::remove(work.root / kConfig);
  work.Write(kConfig, kUsers);
  r = RewriteNow();
  EXPECT_EQ(r.result, 1) << r.printed;
  EXPECT_EQ(r.printed, "");
  EXPECT_EQ(work.Read(kConfig), kUsersAfter);
}

// Without a recovery copy on the disk the file is not touched.
TEST(ConfigRewriteRecovery, ARecoveryCopyThatCannotBeMadeLeavesTheFileUntouched) {
  for (Fault fault : {Fault::FileCreate, Fault::FileRename}) {
    SCOPED_TRACE(fault == Fault::FileCreate ? "the draft" : "its name");
    WorkFolder work;
    work.Write(kConfig, kBefore);
    Outcome r = RewriteFailing(fault);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed, ConsoleText(kCopyFailed + "last error = 8\n"));
    EXPECT_EQ(work.Read(kConfig), kBefore);
    EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
  }
}

// The new text is on the disk, but the recovery file cannot go: left, it
// would make the next dial-up put the old bytes back. The file goes back to
// its old bytes, the stage fails with what to do, and the next dial-up
// rewrites it.
TEST(ConfigRewriteRecovery, ARecoveryFileThatCannotBeRemovedFailsTheStage) {
  WorkFolder work;
  work.Write(kConfig, kBefore);
  Outcome r = RewriteFailing(Fault::FileDelete);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.printed,
            ConsoleText("Error: Failed to remove the recovery file ./config/ovpn.ovpn.recovery\nlast error = 8\n"
                        "./config/ovpn.ovpn holds its old text again: remove ./config/ovpn.ovpn.recovery by hand, "
                        "then dial again\n"));
  EXPECT_EQ(work.Read(kConfig), kBefore);
  EXPECT_EQ(RecordedOldBytes(work.Read(kRecovery)), kBefore);
  Outcome next = RewriteNow();
  ExpectPutBackAndRewritten(next, work);
}

// A draft that a crash left is replaced by the next copy and gone after
// it, whatever its size; on Windows even a read-only one.
TEST(ConfigRewriteRecovery, ADraftLeftByACrashIsGoneAfterTheNextRewrite) {
  for (size_t size : {size_t{11}, kMostConfigBytes + 100}) {
    SCOPED_TRACE(size);
    WorkFolder work;
    work.Write(kConfig, kBefore);
    work.Write("config/ovpn.ovpn.recovery.new", std::string(size, 't'));
#if defined(_WIN32)
    ASSERT_TRUE(
        SetFileAttributesA((work.root / "config/ovpn.ovpn.recovery.new").string().c_str(), FILE_ATTRIBUTE_READONLY));
#endif
    Outcome r = RewriteNow();
    EXPECT_EQ(r.result, 1) << r.printed;
    EXPECT_EQ(r.printed, "");
    EXPECT_EQ(work.Read(kConfig), kAfter);
    EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
  }
}

// What cannot be removed from the draft's name (a folder) is set aside,
// and the message names the draft, not the recovery file.
TEST(ConfigRewriteRecovery, AFolderAtTheDraftsNameIsSetAside) {
  WorkFolder work;
  work.Write(kConfig, kBefore);
  fs::create_directories(work.root / "config/ovpn.ovpn.recovery.new/inside");
  Outcome r = RewriteNow();
  EXPECT_EQ(r.result, 1) << r.printed;
  EXPECT_EQ(r.printed, ConsoleText("./config/ovpn.ovpn.recovery.new stood in the way of the recovery file's draft: "
                                   "it is set aside as ./config/ovpn.ovpn.recovery.new.unusable-1\n"));
  EXPECT_EQ(work.Read(kConfig), kAfter);
  EXPECT_TRUE(fs::is_directory(work.root / "config/ovpn.ovpn.recovery.new.unusable-1/inside"));
  EXPECT_EQ(ConfigFolder(work), (std::vector<std::string>{"ovpn.ovpn", "ovpn.ovpn.recovery.new.unusable-1"}));

  // When it cannot be set aside either, the stage fails before the file
  // changes, naming the draft.
  fs::create_directories(work.root / "config/ovpn.ovpn.recovery.new/inside");
  r = RewriteFailing(Fault::FileRename);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.printed,
            ConsoleText("Error: Failed to set aside ./config/ovpn.ovpn.recovery.new\nlast error = 8\n"
                        "Move or remove ./config/ovpn.ovpn.recovery.new by hand, then dial again; "
                        "./config/ovpn.ovpn is kept as it is\n"));
  EXPECT_EQ(work.Read(kConfig), kAfter);
}

#if defined(_WIN32)
// A recovery file that another program holds open cannot be read now: the
// stage fails and leaves both files, and works once it is let go.
TEST(ConfigRewriteRecovery, ARecoveryFileHeldOpenFailsTheStageUntilItIsLetGo) {
  WorkFolder work;
  const std::string left = LeaveAnUnfinishedRewrite(work, kBefore, "h");
  HANDLE held = CreateFileA((work.root / kRecovery).string().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Outcome r = RewriteNow();
  CloseHandle(held);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.printed, ConsoleText("Error: Failed to read the recovery file ./config/ovpn.ovpn.recovery\n"
                                   "last error = 32\n"
                                   "It stays where it is, and ./config/ovpn.ovpn is kept as it is: dial again once "
                                   "it can be read\n"));
  EXPECT_EQ(work.Read(kConfig), left);
  Outcome next = RewriteNow();
  EXPECT_EQ(next.result, 1) << next.printed;
  EXPECT_EQ(work.Read(kConfig), kAfter);
}
#else
// A FIFO at the recovery name is never opened (an open would wait for a
// writer, and its empty read would empty the config): it is set aside.
TEST(ConfigRewriteRecovery, AFifoAtTheRecoveryNameNeverBlocksTheDialUp) {
  WorkFolder work;
  work.Write(kConfig, kUsers);
  ASSERT_EQ(mkfifo((work.root / kRecovery).string().c_str(), 0600), 0);
  const std::string expected = Unusable("it is not a regular file");
  auto rewrite = [&expected] {
    CaptureStdout();
    int result = RewriteRemoteLines("h", 443);
    return result == 1 && CapturedStdout() == expected ? 0 : 1;
  };
  int code = -1;
  EXPECT_TRUE(JobInChildEnds(rewrite, 20000, "the rewrite beside the FIFO to end (it blocked on it?)", &code));
  EXPECT_EQ(code, 0) << "not the result or message wanted";
  EXPECT_EQ(work.Read(kConfig), kUsersAfter);
  struct stat st;
  ASSERT_EQ(lstat((work.root / kUnusable1).string().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Links and files that are not this user's own at the recovery name are
// never read: what they name is never copied into the config.
TEST(ConfigRewriteRecovery, ALinkOrAStrangersFileAtTheRecoveryNameIsNeverRead) {
  WorkFolder probe;
  LeaveAnUnfinishedRewrite(probe, kBefore, "h");
  const std::string record = probe.Read(kRecovery);
  const struct {
    const char* what;
    const char* why;
  } cases[] = {
      {"a symbolic link to a record", "it is not a regular file"},
      {"a hard link to a record", "it is not this user's own file"},
      {"a record that others may read", "it is not this user's own file"},
      {"a record of another user's", "it is not this user's own file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WorkFolder work;
    work.Write(kConfig, kBefore);
    const std::string elsewhere = (work.root / "elsewhere").string();
    const std::string recovery = (work.root / kRecovery).string();
    WriteOwnFile(work, "elsewhere", record);
    if (std::strstr(c.what, "symbolic") != nullptr) {
      ASSERT_EQ(symlink(elsewhere.c_str(), recovery.c_str()), 0);
    } else if (std::strstr(c.what, "hard") != nullptr) {
      ASSERT_EQ(link(elsewhere.c_str(), recovery.c_str()), 0);
    } else {
      WriteOwnFile(work, kRecovery, record);
      if (std::strstr(c.what, "others") != nullptr) {
        ASSERT_EQ(chmod(recovery.c_str(), 0644), 0);
      } else {
        if (geteuid() != 0) continue;  // chown needs root
        ASSERT_EQ(chown(recovery.c_str(), 65534, 65534), 0);
      }
    }
    Outcome r = RewriteNow();
    EXPECT_EQ(r.result, 1) << r.printed;
    EXPECT_EQ(r.printed, Unusable(c.why));
    EXPECT_EQ(work.Read(kConfig), kAfter) << "the config was not kept";
    EXPECT_TRUE(work.Read("elsewhere") == record);
    EXPECT_EQ(ConfigFolder(work), kWithUnusable);
  }
}
#endif

// The config list takes files ending in ".ovpn": none of the recovery
// file's names.
TEST(ConfigRewriteRecovery, NoNameOfTheRecoveryFileIsTakenForAConfiguration) {
  const std::string names[] = {kRecoveryPath, kRecoveryDraftPath, std::string(kRecoveryPath) + ".stale-1",
                               std::string(kRecoveryPath) + ".unusable-99",
                               std::string(kRecoveryDraftPath) + ".unusable-1"};
  for (const std::string& path : names) {
    platform::FindData entry = {};
    entry.attributes = 0x80;
    std::strcpy(entry.file_name, path.substr(path.rfind('/') + 1).c_str());
    EXPECT_EQ(ClassifyFindEntry(entry, "ovpn"), 0) << entry.file_name;
  }
}

}  // namespace
