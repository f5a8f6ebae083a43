// Failure injection for tests: a countdown per service. Shared by both
// backends; it costs one atomic load per call when nothing is armed.
#include <atomic>
#include <cstdlib>

#include "platform/platform.h"

namespace platform {

namespace {

constexpr int kServices = static_cast<int>(Fault::kCount);
std::atomic<uint32_t> countdown[kServices];
// Whether the call that the countdown picks ends the process.
std::atomic<bool> ends_process[kServices];
// A write picked to end the process: it ends after its half write.
std::atomic<bool> end_pending[kServices];

[[noreturn]] void EndProcessNow() { std::_Exit(kEndedInCallExitCode); }

void Arm(Fault service, uint32_t nth, bool end) {
  const int i = static_cast<int>(service);
  end_pending[i].store(false);
  ends_process[i].store(end);
  countdown[i].store(nth);
}

}  // namespace

void fail_call_for_tests(Fault service, uint32_t nth) { Arm(service, nth, false); }

void end_process_in_call_for_tests(Fault service, uint32_t nth) { Arm(service, nth, true); }

bool injected_failure(Fault service) {
  const int i = static_cast<int>(service);
  std::atomic<uint32_t>& left = countdown[i];
  uint32_t n = left.load();
  while (n != 0) {
    if (left.compare_exchange_weak(n, n - 1)) {
      if (n != 1) return false;
      if (ends_process[i].load()) {
        if (service != Fault::FileWrite) EndProcessNow();
        end_pending[i].store(true);
      }
      set_last_error(kErrorNotEnoughMemory);
      return true;
    }
  }
  return false;
}

void end_process_if_injected(Fault service) {
  if (end_pending[static_cast<int>(service)].exchange(false)) EndProcessNow();
}

}  // namespace platform
