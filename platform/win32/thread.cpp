#include <windows.h>

#include <atomic>

#include "platform/platform.h"

namespace platform {

namespace {

std::atomic<uint32_t> clock_divisor{1};

}  // namespace

Handle create_thread(ThreadRoutine routine, void* parameter, uint32_t* thread_id) {
  if (injected_failure(Fault::ThreadCreate)) return nullptr;
  DWORD id = 0;
  // ThreadRoutine has the shape of a thread procedure on this target.
  HANDLE thread = CreateThread(nullptr, 0, routine, parameter, 0, &id);
  if (thread_id != nullptr) *thread_id = id;
  return thread;
}

void sleep_ms(uint32_t ms) { Sleep(ms / clock_divisor.load()); }

uint64_t monotonic_ms() { return GetTickCount64(); }

void set_clock_divisor_for_tests(uint32_t divisor) { clock_divisor.store(divisor == 0 ? 1 : divisor); }

}  // namespace platform
