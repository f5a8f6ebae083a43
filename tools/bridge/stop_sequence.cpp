/*
 * Sends the signals of a list in turn and gives the child time to end after each; success means
 * that waitpid has collected it and filled in the status.
 */
#include "tools/bridge/stop_sequence.h"

#include <sys/wait.h>
#include <time.h>

#include <cerrno>

namespace bridge {

namespace {

constexpr uint32_t kPollMs = 10;

uint64_t NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

void SleepMs(uint32_t ms) {
  timespec t = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool WaitForChild(pid_t pid, uint32_t wait_ms, int* status) {
  uint64_t until = NowMs() + wait_ms;
  for (;;) {
    // Checked before the deadline, so a wait of 0 still looks once.
    pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return false;
    if (NowMs() >= until) return false;
    SleepMs(kPollMs);
  }
}

bool StopChild(pid_t pid, const StopStep* steps, size_t count, int* status) {
  for (size_t i = 0; i < count; ++i) {
    // Until it is collected, an ended child keeps its pid, so the signal cannot reach another
    // process.
    kill(pid, steps[i].signal);
    if (WaitForChild(pid, steps[i].wait_ms, status)) return true;
  }
  return false;
}

}  // namespace bridge
