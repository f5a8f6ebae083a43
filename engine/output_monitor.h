// The output monitor: follows one run of a connection's engine through its
// output, logs it, moves the connection's state, reports the tunnel
// address and errors, and closes the run's handles when the output ends.
#pragma once

#include "platform/platform.h"

struct Run;

// The monitor thread of one run. Its parameter is the run (a Run*).
unsigned long PLATFORM_THREAD_CALL OutputMonitorThread(void* parameter);

// What a line means while the connection dials, is online, or redials.
// `line` is only read; the record is written only while `run` is current.
void HandleDialingLine(Run& run, const char* line);
void HandleOnlineLine(Run& run, const char* line);
void HandleRedialingLine(Run& run, const char* line);
