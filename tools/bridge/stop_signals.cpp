#include "tools/bridge/stop_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace bridge {

namespace {

sigset_t SetOf(const int* signals, size_t count) {
  sigset_t set;
  sigemptyset(&set);
  for (size_t i = 0; i < count; ++i) sigaddset(&set, signals[i]);
  return set;
}

}  // namespace

int OpenStopSignals(const int* signals, size_t count) {
  sigset_t set = SetOf(signals, count);
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

bool StopSignalArrived(int fd) {
  signalfd_siginfo info;
  return read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

void UnblockSignals(const int* signals, size_t count) {
  sigset_t set = SetOf(signals, count);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace bridge
