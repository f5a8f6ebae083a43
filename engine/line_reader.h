// The engine output line reader: one line per call, with the text read
// beyond it carried over in a slot per connection index.
#pragma once

#include "platform/platform.h"

// Size of a line buffer and of a carry-over slot, terminator included.
constexpr int kLineSize = 1024;

// Reads the next line of the pipe `handle` into `line` (kLineSize bytes)
// through carry-over slot `slot` (0..MAX_CONNECTIONS-1), handing pending
// text to the prompt handlers before every read. Returns 1 with a line, 0
// when the pipe is broken (the engine ended), -1 on any other read failure
// (a message has been printed).
int ReadLineFromStdOut(platform::Handle handle, int slot, char* line);
