/*
 * Wraps Win32 event objects, unnamed or shared by name; a handle from open_event can be set, reset
 * and waited on, but carries no other rights.
 */
#include <windows.h>

#include "platform/platform.h"

namespace platform {

Handle create_event(bool manual_reset, bool initially_signalled, const char* name) {
  if (injected_failure(Fault::EventCreate)) return nullptr;
  return CreateEventA(nullptr, manual_reset ? TRUE : FALSE, initially_signalled ? TRUE : FALSE,
                      name);
}

Handle open_event(const char* name) {
  return OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name);
}

bool set_event(Handle event) { return SetEvent(event) != 0; }

bool reset_event(Handle event) { return ResetEvent(event) != 0; }

// A timeout and a failed wait both give false.
bool wait_event(Handle event, uint32_t timeout_ms) {
  return WaitForSingleObject(event, timeout_ms) == WAIT_OBJECT_0;
}

}  // namespace platform
