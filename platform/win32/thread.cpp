#include <windows.h>

#include <atomic>

#include "platform/platform.h"

namespace platform {

namespace {

std::atomic<uint32_t> clock_divisor{1};

// A thread's routine and parameter on their way to the new thread. The
// slots are static, so that starting a thread allocates nothing; a slot is
// free again once the thread has taken its copy.
struct ThreadStart {
  std::atomic<int> in_use;
  ThreadRoutine routine;
  void* parameter;
  HMODULE module;
};
ThreadStart starts[64];

ThreadStart* TakeStartSlot() {
  for (;;) {
    for (ThreadStart& slot : starts) {
      int free = 0;
      if (slot.in_use.compare_exchange_strong(free, 1)) return &slot;
    }
    Sleep(0);
  }
}

// The module whose code this is: the DLL in the product, the program in a
// test that links the subsystems in. Its reference count goes up by one.
HMODULE ReferenceOwnModule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCSTR>(&ReferenceOwnModule), &module))
    return nullptr;
  return module;
}

// Every thread of the plug-in holds a reference to its module while it
// runs, so that a host may unload the library at any moment: the last
// reference is let go by FreeLibraryAndExitThread, which never returns into
// the module's code.
DWORD WINAPI RunThread(LPVOID argument) {
  ThreadStart* start = static_cast<ThreadStart*>(argument);
  ThreadRoutine routine = start->routine;
  void* parameter = start->parameter;
  HMODULE module = start->module;
  start->in_use.store(0);
  DWORD result = routine(parameter);
  if (module != nullptr) FreeLibraryAndExitThread(module, result);
  return result;
}

}  // namespace

Handle create_thread(ThreadRoutine routine, void* parameter, uint32_t* thread_id) {
  if (injected_failure(Fault::ThreadCreate)) return nullptr;
  ThreadStart* start = TakeStartSlot();
  start->routine = routine;
  start->parameter = parameter;
  start->module = ReferenceOwnModule();
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, RunThread, start, 0, &id);
  if (thread == nullptr) {
    DWORD error = GetLastError();
    if (start->module != nullptr) FreeLibrary(start->module);
    start->in_use.store(0);
    SetLastError(error);
  }
  if (thread_id != nullptr) *thread_id = id;
  return thread;
}

bool cancel_blocking_io(Handle thread) {
  // Not on every Windows the DLL loads on: looked up, not imported.
  using Cancel = BOOL(WINAPI*)(HANDLE);
  static const Cancel cancel = reinterpret_cast<Cancel>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CancelSynchronousIo")));
  return cancel != nullptr && thread != nullptr && cancel(thread) != FALSE;
}

bool wait_for_thread_end(Handle thread, uint32_t ms) {
  return thread != nullptr && WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
}

void sleep_ms(uint32_t ms) { Sleep(ms / clock_divisor.load()); }

bool sleep_ms_unless_signalled(Handle event, uint32_t ms) {
  return WaitForSingleObject(event, ms / clock_divisor.load()) == WAIT_OBJECT_0;
}

uint64_t monotonic_ms() { return GetTickCount64(); }

void set_clock_divisor_for_tests(uint32_t divisor) { clock_divisor.store(divisor == 0 ? 1 : divisor); }

}  // namespace platform
