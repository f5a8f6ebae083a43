// The engine output line reader: one line per call, with the text read
// beyond it carried over to the next call on the same carry-over record.
#pragma once

#include "platform/platform.h"

// Size of a line buffer and of a carry-over text, terminator included.
constexpr int kLineSize = 1024;

// What a reader read beyond the last line it returned. While `pending` is
// set, `text` holds at most kLineSize - 2 characters (it may be empty); the
// next call on the record goes on from there. Zero is empty.
struct CarryOver {
  int pending;
  char text[kLineSize];
};

// Shown the pending text before every read, so that a prompt that waits
// for its answer without a line end is answered (and blanked) in time.
struct PendingTextHandler {
  void (*handle)(char* text, void* context);
  void* context;
};

// Reads the next line of the pipe `handle` (any pipe: a run's engine
// output, or the version probe's) into `line` (kLineSize bytes)
// through `carry`, handing pending text to `handler` (when it has a
// function) before every read. Returns 1 with a line, 0 when the pipe is
// broken (the engine ended), -1 on any other read failure (a message has
// been printed).
int ReadLineFromStdOut(platform::Handle handle, CarryOver& carry, char* line, PendingTextHandler handler);
