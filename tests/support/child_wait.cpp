#include "tests/support/child_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

enum class PipeRead { kSome, kEnded, kNothingInTime };

PipeRead ReadOnce(int fd, int ms, std::string* output) {
  pollfd ready = {fd, POLLIN, 0};
  int polled = poll(&ready, 1, ms);
  if (polled < 0) return errno == EINTR ? PipeRead::kNothingInTime : PipeRead::kEnded;
  if (polled == 0) return PipeRead::kNothingInTime;
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return PipeRead::kNothingInTime;
  if (n <= 0) return PipeRead::kEnded;
  output->append(buffer, static_cast<size_t>(n));
  return PipeRead::kSome;
}

}  // namespace

bool WaitForChild(pid_t pid, int ms, int* status) {
  int ignored = 0;
  if (status == nullptr) status = &ignored;
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return false;
    if (Clock::now() >= until) return false;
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

testing::AssertionResult OutputEnds(int fd, int ms, const char* what, std::string* output) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  PipeRead read = PipeRead::kSome;
  while (read != PipeRead::kEnded && Clock::now() < until) read = ReadOnce(fd, MsLeft(until), output);
  if (read == PipeRead::kEnded) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "waited " << ms << " ms for " << what << ": its output was still open";
}

testing::AssertionResult ChildEndsReadingOutput(pid_t pid, int output_fd, int ms, const char* what,
                                                std::string* output, int* status) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  testing::AssertionResult ended = OutputEnds(output_fd, ms, what, output);
  if (!ended) {
    kill(pid, SIGKILL);
    WaitForChild(pid, 5000);
    return ended << " (process " << pid << " now killed)";
  }
  // Its output has ended: it is exiting, so a moment more is allowed.
  return ChildEnds(pid, MsLeft(until) > 1000 ? MsLeft(until) : 1000, what, status);
}

bool ReadSomeWithin(int fd, int ms, std::string* output) { return ReadOnce(fd, ms, output) == PipeRead::kSome; }
