// Failure injection for tests: a countdown per service. Shared by both
// backends; it costs one atomic load per call when nothing is armed.
#include <atomic>

#include "platform/platform.h"

namespace platform {

namespace {

constexpr int kServices = static_cast<int>(Fault::kCount);
std::atomic<uint32_t> countdown[kServices];

}  // namespace

void fail_call_for_tests(Fault service, uint32_t nth) {
  countdown[static_cast<int>(service)].store(nth);
}

bool injected_failure(Fault service) {
  std::atomic<uint32_t>& left = countdown[static_cast<int>(service)];
  uint32_t n = left.load();
  while (n != 0) {
    if (left.compare_exchange_weak(n, n - 1)) {
      if (n != 1) return false;
      set_last_error(kErrorNotEnoughMemory);
      return true;
    }
  }
  return false;
}

}  // namespace platform
