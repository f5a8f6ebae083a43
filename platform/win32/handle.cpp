#include <windows.h>

#include "platform/platform.h"

namespace platform {

Handle const kInvalidHandle = INVALID_HANDLE_VALUE;

bool close_handle(Handle handle) {
  // INVALID_HANDLE_VALUE is also the pseudo handle of this process, whose
  // close "succeeds" and closes nothing: it is no open handle.
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // An injected failure still closes: a handle whose close fails is gone.
  bool closed = CloseHandle(handle) != 0;
  if (injected_failure(Fault::HandleClose)) return false;
  return closed;
}

namespace {

// One entry of the system's handle list (SystemHandleInformation).
struct SystemHandleEntry {
  USHORT process_id;
  USHORT back_trace_index;
  UCHAR object_type;
  UCHAR attributes;
  USHORT value;
  void* object;
  ULONG granted_access;
};

struct SystemHandleList {
  ULONG count;
  SystemHandleEntry entries[4096];
};

using QuerySystemInformation = LONG(WINAPI*)(ULONG information_class, void* information, ULONG length,
                                             ULONG* returned);
constexpr ULONG kSystemHandleInformation = 16;

// The handles of this process in the system's handle list, or 0 when the
// list cannot be had (or does not fit).
uint32_t CountInTheSystemList() {
  FARPROC query = GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation");
  if (query == nullptr) return 0;
  SystemHandleList list;  // 64 KiB of the stack: only the tests count
  ULONG returned = 0;
  LONG status = reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void*>(query))(
      kSystemHandleInformation, &list, sizeof list, &returned);
  if (status < 0 || list.count > sizeof list.entries / sizeof list.entries[0]) return 0;
  const USHORT self = static_cast<USHORT>(GetCurrentProcessId());
  uint32_t count = 0;
  for (ULONG i = 0; i < list.count; ++i) count += list.entries[i].process_id == self ? 1 : 0;
  return count;
}

}  // namespace

uint32_t open_handle_count() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return count;
  // Wine keeps no count, but lists every process's handles in one call: a
  // probe of every handle value costs a call to the wineserver each, a
  // third of a second for the lot.
  count = CountInTheSystemList();
  if (count > 0) return count;
  for (uintptr_t value = 4; value < 0x10000; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

}  // namespace platform
