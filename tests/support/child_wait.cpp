#include "tests/support/child_wait.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

bool WaitForChild(pid_t pid, int ms, int* status) {
  int ignored = 0;
  if (status == nullptr) status = &ignored;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

testing::AssertionResult ChildEnds(pid_t pid, int ms, const char* what, int* status) {
  if (WaitForChild(pid, ms, status)) return testing::AssertionSuccess();
  bool running = kill(pid, 0) == 0;
  if (running) {
    kill(pid, SIGKILL);
    WaitForChild(pid, 5000);
  }
  return testing::AssertionFailure() << "waited " << ms << " ms for " << what << ": process " << pid
                                     << (running ? " was still running (now killed)" : " is not a child of the test");
}
