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

uint32_t open_handle_count() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return count;
  // Where the count is not kept (Wine), probe every handle value in use:
  // handles are small multiples of 4.
  count = 0;
  for (uintptr_t value = 4; value < 0x10000; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

}  // namespace platform
