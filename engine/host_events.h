// Calls of the host's status function from the plug-in's threads.
#pragma once

#include <cstdint>

#include "core/records.h"

// Calls the host's callback with `context`, an event code and its data. The
// callback is read afresh at every call (init_mode3 may replace it); when
// none is registered, nothing is called.
inline void CallHost(void* context, int32_t code, void* data) {
  HostCallback callback = session.host_callback.load();
  if (callback != nullptr) callback(context, code, data);
}

// The same with the host's current context.
inline void TellHost(int32_t code, void* data) { CallHost(session.host_context.load(), code, data); }
