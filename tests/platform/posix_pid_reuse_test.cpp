// A process handle names its process, not its pid: once the process has
// ended and its pid has gone to another process, a termination through
// the handle fails and the other process lives on. The pid is handed on
// on purpose (the PID namespace's ns_last_pid), so this runs only in a
// PID namespace of its own, where nothing else can take the pid.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tests/support/child_wait.h"

namespace {

// Waits up to 5 s for `done`.
template <typename Done>
bool WaitUntil(Done done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

bool SetLastPid(pid_t pid) {
  std::FILE* f = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
  if (f == nullptr) return false;
  bool ok = std::fprintf(f, "%d", static_cast<int>(pid)) > 0;
  return std::fclose(f) == 0 && ok;
}

TEST(ProcessHandle, ALateTerminationDoesNotReachTheProcessThatGotItsPid) {
  platform::StartupInfo startup;
  platform::get_startup_info(&startup);
  platform::ProcessInfo info = {};
  ASSERT_TRUE(platform::create_process("/bin/true", "true", false, 0, nullptr, &startup, &info));
  platform::close_handle(info.thread);
  const pid_t ended = static_cast<pid_t>(info.process_id);
  ASSERT_TRUE(WaitUntil([&] { return platform::process_has_ended(info.process); })) << "it never ended";
  // Reaped by the namespace's first process: the pid is free again.
  ASSERT_TRUE(WaitUntil([&] { return kill(ended, 0) != 0 && errno == ESRCH; })) << "never reaped";

  if (!SetLastPid(ended - 1)) GTEST_SKIP() << "ns_last_pid cannot be written here";
  pid_t stranger = fork();
  if (stranger == 0) {
    for (;;) pause();
  }
  ASSERT_GT(stranger, 0);
  if (stranger != ended) {
    kill(stranger, SIGKILL);
    EXPECT_TRUE(ChildEnds(stranger, 5000, "the process that took another pid to end at SIGKILL"));
    GTEST_SKIP() << "the pid went elsewhere (" << stranger << " for " << ended << ")";
  }

  EXPECT_FALSE(platform::terminate_process(info.process, 1));
  EXPECT_TRUE(platform::process_has_ended(info.process));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(waitpid(stranger, nullptr, WNOHANG), 0) << "the process that got the pid was ended";

  kill(stranger, SIGKILL);
  EXPECT_TRUE(ChildEnds(stranger, 5000, "the process that got the pid to end at SIGKILL"));
  platform::close_handle(info.process);
}

}  // namespace
