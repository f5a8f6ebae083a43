/*
 * Counts what the process holds at the time of the call, so that a test can compare two counts.
 * The same four helpers exist once for Windows and once for Linux, and CountProcessResources joins
 * their results with the platform layer's own handle count. WaitForThreadsToSettle repeats that
 * count until few enough threads are left. Nothing is kept between calls.
 */
#include "tests/robustness/process_resources.h"

#include <chrono>
#include <thread>

#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include "tests/support/process_table.h"

// Present when the program runs under a sanitizer, whose allocator the
// C library's statistics do not see.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
#endif

namespace {

#if defined(_WIN32)

uint32_t KernelHandles() {
  DWORD count = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &count) ? count : 0;
}

// A thread snapshot covers the whole system whatever process id is passed, so each entry's owner
// is compared with this process. Thread32First fails unless dwSize is set beforehand.
uint32_t Threads() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  uint32_t count = 0;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  CloseHandle(snapshot);
  return count;
}

uint64_t HeapBytes() {
  HANDLE heaps[64];
  DWORD n = GetProcessHeaps(64, heaps);
  uint64_t bytes = 0;
  for (DWORD i = 0; i < n && i < 64; ++i) {
    // The lock keeps other threads from changing the heap between two steps of the walk, which a
    // null lpData starts at the first block.
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry;
    entry.lpData = nullptr;
    while (HeapWalk(heaps[i], &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) bytes += entry.cbData;
    HeapUnlock(heaps[i]);
  }
  return bytes;
}

uint32_t ChildProcesses() { return 0; }  // (the handle count covers them)

#else

// Skipping names that begin with a dot drops "." and "..". With descriptors 0, 1 and 2 open, the
// listing shows a fourth, held by opendir itself, and KernelHandles gives 4 - 1 = 3.
uint32_t EntriesOf(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return 0;
  uint32_t count = 0;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

// The listing's own descriptor is not counted.
uint32_t KernelHandles() { return EntriesOf("/proc/self/fd") - 1; }

uint32_t Threads() { return EntriesOf("/proc/self/task"); }

uint64_t HeapBytes() {
  if (__sanitizer_get_current_allocated_bytes != nullptr) return __sanitizer_get_current_allocated_bytes();
  return mallinfo2().uordblks;
}

// Processes whose parent is this one, whatever their state.
uint32_t ChildProcesses() { return static_cast<uint32_t>(CountChildren(getpid())); }

#endif

}  // namespace

ProcessResources CountProcessResources() {
  ProcessResources r;
  r.platform_handles = platform::open_handle_count();
  r.system_handles = KernelHandles();
  r.threads = Threads();
  r.child_processes = ChildProcesses();
  r.heap_bytes = HeapBytes();
  return r;
}

// Counts before it looks at the clock, so a timeout of 0 still gives one count. After a timeout
// the result can hold more than `threads`: the caller has to compare.
ProcessResources WaitForThreadsToSettle(uint32_t threads, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    ProcessResources now = CountProcessResources();
    if (now.threads <= threads || std::chrono::steady_clock::now() >= until) return now;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ResourcesText(const ProcessResources& r) {
  return std::to_string(r.platform_handles) + " platform handles, " + std::to_string(r.system_handles) +
         " system handles, " + std::to_string(r.threads) + " threads, " + std::to_string(r.child_processes) +
         " child processes, " + std::to_string(r.heap_bytes) + " heap bytes";
}
