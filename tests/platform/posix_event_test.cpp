// POSIX events: named ones as files of the event folder
// (platform/named_event.h), unnamed ones in the process.
#include "platform/named_event.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

using platform::Handle;

// Points KAVO_EVENT_DIR at a new private folder for each test.
class PosixEvent : public ::testing::Test {
 protected:
  // Each test gets its own event folder, so events left by one test cannot be seen by another. The
  // old value is copied into a std::string because the pointer from getenv may no longer hold
  // after the setenv below. mkdtemp fills in the X's in place, so the name must be a writable
  // array.
  void SetUp() override {
    const char* old = std::getenv(platform::kEventFolderVariable);
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    char name[] = "/tmp/kavo_posix_events_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
    setenv(platform::kEventFolderVariable, folder_.c_str(), 1);
    start_count_ = platform::open_handle_count();
  }
  // Runs after a failed assertion too. The handle count must be back where SetUp found it, so a
  // test that leaves a handle open fails here even when its own checks passed.
  void TearDown() override {
    EXPECT_EQ(platform::open_handle_count(), start_count_);
    if (had_old_) setenv(platform::kEventFolderVariable, old_.c_str(), 1);
    else unsetenv(platform::kEventFolderVariable);
    // rm cannot empty a folder whose owner lacks write or search permission, so the rights are
    // given back first.
    std::system(("chmod -R u+rwx " + folder_ + "; rm -rf " + folder_).c_str());
  }
  // Reads the file directly, not through the platform calls, so the form on disk is checked on its
  // own. A missing file gives an empty string, which matches neither "0" nor "1".
  std::string FileOf(const std::string& name) {
    std::ifstream in(folder_ + "/" + name);
    std::string content;
    std::getline(in, content);
    return content;
  }

  std::string folder_;
  // Tells a variable that was unset from one set to an empty string, which old_ alone could not.
  bool had_old_ = false;
  std::string old_;
  uint32_t start_count_ = 0;
};

TEST_F(PosixEvent, NamedEventIsAFileOfOneByte) {
  // A stale error is planted so that the 0 read below proves that creating a new event clears it.
  platform::set_last_error(99);
  Handle a = platform::create_event(true, false, "openvpngui_exit_event_0");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(platform::last_error(), 0u);
  EXPECT_EQ(FileOf("openvpngui_exit_event_0"), "0");
  struct stat st;
  ASSERT_EQ(stat((folder_ + "/openvpngui_exit_event_0").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(platform::set_event(a));
  EXPECT_EQ(FileOf("openvpngui_exit_event_0"), "1");
  // A second create opens the same event and leaves its state alone.
  Handle b = platform::create_event(true, false, "openvpngui_exit_event_0");
  ASSERT_NE(b, nullptr);
  // The call succeeds and still sets an error: this is how a caller tells an opened event from a
  // new one. The initial state passed was false, yet the wait below finds the event signalled.
  EXPECT_EQ(platform::last_error(), platform::kErrorAlreadyExists);
  EXPECT_TRUE(platform::wait_event(b, 0));
  Handle c = platform::open_event("openvpngui_exit_event_0");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(platform::wait_event(c, 0));
  EXPECT_TRUE(platform::wait_event(c, 0));  // manual reset: stays signalled

  ASSERT_TRUE(platform::reset_event(b));
  EXPECT_EQ(FileOf("openvpngui_exit_event_0"), "0");
  uint64_t t0 = platform::monotonic_ms();
  EXPECT_FALSE(platform::wait_event(a, 100));
  EXPECT_EQ(platform::last_error(), 258u);  // WAIT_TIMEOUT
  // Only a lower bound is checked, since a busy machine can make the wait longer.
  EXPECT_GE(platform::monotonic_ms() - t0, 100u);

  // A set from another thread ends a wait for ever.
  std::thread setter([&] {
    // The pause gives the main thread time to enter its wait. If the set came first the test would
    // still pass, because a manual-reset event stays signalled.
    platform::sleep_ms(50);
    platform::set_event(c);
  });
  EXPECT_TRUE(platform::wait_event(a, platform::kWaitForever));
  // The setter uses c by reference, so it must end before c is closed below.
  setter.join();

  // A duplicate has a life of its own: with a closed, d still reads the signalled state, while a
  // wait on a fails with an invalid handle instead of a timeout.
  Handle d = nullptr;
  ASSERT_TRUE(platform::duplicate_handle(a, &d, false));
  EXPECT_TRUE(platform::close_handle(a));
  EXPECT_TRUE(platform::wait_event(d, 0));
  EXPECT_FALSE(platform::wait_event(a, 0));
  EXPECT_EQ(platform::last_error(), platform::kErrorInvalidHandle);
  for (Handle h : {b, c, d}) EXPECT_TRUE(platform::close_handle(h));
  EXPECT_EQ(FileOf("openvpngui_exit_event_0"), "1");  // the file outlives its handles
}

TEST_F(PosixEvent, NamesAndMissingEvents) {
  platform::set_last_error(0);
  EXPECT_EQ(platform::open_event("missing"), nullptr);
  EXPECT_EQ(platform::last_error(), platform::kErrorFileNotFound);
  // The last two names show that the check applies to what follows the prefix: "Global\" leaves an
  // empty name and "Local\.." leaves "..". A backslash anywhere else is refused like a slash.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "Global\\", "Local\\.."}) {
    platform::set_last_error(0);
    EXPECT_EQ(platform::create_event(true, false, bad), nullptr) << bad;
    EXPECT_EQ(platform::last_error(), platform::kErrorInvalidParameter) << bad;
  }
  // One character more than the 255 that a Linux file name commonly holds.
  EXPECT_EQ(platform::create_event(true, false, std::string(256, 'n').c_str()), nullptr);
  EXPECT_EQ(platform::last_error(), platform::kErrorInvalidParameter);

  // Win32's namespace prefixes name the same event.
  Handle global = platform::create_event(true, true, "Global\\shared");
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(FileOf("shared"), "1");
  Handle local = platform::open_event("Local\\shared");
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(platform::wait_event(local, 0));
  platform::close_handle(global);
  platform::close_handle(local);

  char path[4096];
  ASSERT_TRUE(platform::named_event_path("Global\\x", path, sizeof path));
  EXPECT_EQ(std::string(path), folder_ + "/x");
  // Four bytes cannot hold the folder and the name, so the call fails with 206, the number for a
  // name too long, instead of giving a shortened path.
  EXPECT_FALSE(platform::named_event_path("x", path, 4));
  EXPECT_EQ(platform::last_error(), 206u);
}

TEST_F(PosixEvent, UnsafeFoldersAreRefused) {
  std::string open_folder = folder_ + "/open";
  ASSERT_EQ(mkdir(open_folder.c_str(), 0700), 0);
  // A separate chmod is needed because the umask would take the write bits of group and others
  // from the mode given to mkdir.
  ASSERT_EQ(chmod(open_folder.c_str(), 0777), 0);
  setenv(platform::kEventFolderVariable, open_folder.c_str(), 1);
  EXPECT_EQ(platform::create_event(true, false, "e"), nullptr);
  EXPECT_EQ(platform::last_error(), platform::kErrorAccessDenied);

  std::string link = folder_ + "/link";
  std::string private_folder = folder_ + "/private";
  ASSERT_EQ(mkdir(private_folder.c_str(), 0700), 0);
  // The target is a private folder that would be accepted by itself, so the refusal can come only
  // from the link.
  ASSERT_EQ(symlink(private_folder.c_str(), link.c_str()), 0);
  setenv(platform::kEventFolderVariable, link.c_str(), 1);
  EXPECT_EQ(platform::create_event(true, false, "e"), nullptr);
  EXPECT_EQ(platform::last_error(), platform::kErrorAccessDenied);

  // A missing folder is made, private.
  std::string made = folder_ + "/made";
  setenv(platform::kEventFolderVariable, made.c_str(), 1);
  Handle e = platform::create_event(true, false, "e");
  ASSERT_NE(e, nullptr);
  struct stat st;
  // lstat does not follow links, so a link to a folder would fail the S_ISDIR check.
  ASSERT_EQ(lstat(made.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  platform::close_handle(e);

  // Unset: the default folder of this user.
  unsetenv(platform::kEventFolderVariable);
  char path[4096];
  ASSERT_TRUE(platform::named_event_path("x", path, sizeof path));
  // The user's number is part of the folder's name: for user 1000 the path is the prefix, then
  // "1000/x".
  EXPECT_EQ(std::string(path),
            std::string(platform::kDefaultEventFolderPrefix) + std::to_string(geteuid()) + "/x");
}

// Another process sees the event through its file, both ways.
TEST_F(PosixEvent, SharedWithAChildProcess) {
  Handle event = platform::create_event(true, false, "child_event");
  ASSERT_NE(event, nullptr);
  platform::ProcessInfo pi = {};
  platform::StartupInfo si;
  platform::get_startup_info(&si);
  // The child waits until it sees '1', then answers with "2" in a second
  // event file that the test waits for through open_event.
  Handle answer = platform::create_event(true, false, "answer");
  ASSERT_NE(answer, nullptr);
  // The command line is split by the Windows rules, so \" puts a plain quote inside the one
  // argument after -c. The shell finds the folder through KAVO_EVENT_DIR in its environment, polls
  // the first file, then writes the byte 1, the signalled state, into the second without using the
  // platform library.
  const char* script =
      R"(sh -c "while [ \"$(cat \"$KAVO_EVENT_DIR/child_event\")\" != 1 ]; do sleep 0.02; done; )"
      R"(printf 1 > \"$KAVO_EVENT_DIR/answer\"")";
  ASSERT_TRUE(platform::create_process("/bin/sh", script, false, 0, nullptr, &si, &pi));
  // The child's end is not waited for; the answer event alone shows that it got through its loop.
  platform::close_handle(pi.thread);
  platform::close_handle(pi.process);
  platform::sleep_ms(50);
  // Still unsignalled after 50 ms: the child is waiting for the event and has not answered by
  // itself.
  EXPECT_FALSE(platform::wait_event(answer, 0));
  ASSERT_TRUE(platform::set_event(event));
  EXPECT_TRUE(platform::wait_event(answer, 10000));
  platform::close_handle(event);
  platform::close_handle(answer);
}

TEST_F(PosixEvent, AutoResetIsTakenByOneWait) {
  // Created signalled and with automatic reset: the first wait takes the signal and puts the file
  // back to "0", even with a timeout of zero, so the second finds nothing.
  Handle named = platform::create_event(false, true, "auto");
  ASSERT_NE(named, nullptr);
  EXPECT_TRUE(platform::wait_event(named, 0));
  EXPECT_FALSE(platform::wait_event(named, 0));
  EXPECT_EQ(FileOf("auto"), "0");
  platform::close_handle(named);

  // A null name makes an unnamed event, which has no file but must follow the same rule.
  Handle unnamed = platform::create_event(false, true, nullptr);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_TRUE(platform::wait_event(unnamed, 0));
  EXPECT_FALSE(platform::wait_event(unnamed, 20));
  EXPECT_EQ(platform::last_error(), 258u);
  platform::close_handle(unnamed);
}

TEST_F(PosixEvent, UnnamedEventsLiveInTheProcess) {
  Handle e = platform::create_event(true, false, nullptr);
  ASSERT_NE(e, nullptr);
  Handle d = nullptr;
  ASSERT_TRUE(platform::duplicate_handle(e, &d, false));
  EXPECT_FALSE(platform::wait_event(d, 30));
  std::thread setter([&] {
    platform::sleep_ms(50);
    platform::set_event(e);
  });
  // The clock is read after the setter has started, so part of its 50 ms may already be gone;
  // hence the bound of 40.
  uint64_t t0 = platform::monotonic_ms();
  EXPECT_TRUE(platform::wait_event(d, platform::kWaitForever));
  EXPECT_GE(platform::monotonic_ms() - t0, 40u);
  setter.join();
  ASSERT_TRUE(platform::close_handle(e));
  EXPECT_TRUE(platform::wait_event(d, 0));  // the state outlives the first handle
  EXPECT_TRUE(platform::reset_event(d));
  EXPECT_FALSE(platform::wait_event(d, 0));
  // With the last handle closed the event is gone, and a set reports an invalid handle.
  ASSERT_TRUE(platform::close_handle(d));
  EXPECT_FALSE(platform::set_event(d));
  EXPECT_EQ(platform::last_error(), platform::kErrorInvalidHandle);
}

}  // namespace
