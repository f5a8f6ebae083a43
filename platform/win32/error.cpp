/*
 * Passes the calling thread's Win32 last-error value through unchanged.
 */
#include <windows.h>

#include "platform/platform.h"

namespace platform {

uint32_t last_error() { return GetLastError(); }
void set_last_error(uint32_t error) { SetLastError(error); }

}  // namespace platform
