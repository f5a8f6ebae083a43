// Starting a child process with its standard input and output on
// anonymous pipes: the engine's launch and the version probe both start the
// engine this way. Each caller names its own messages and start-up details;
// the steps, their order per caller and what a failure closes are here once.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// What differs between the callers.
struct PipedChildRecipe {
  // The input pipe is made before the output pipe (else after it and the
  // duplicate of the output's write end for standard error).
  bool input_pipe_first;
  // Standard error gets a handle of its own, a duplicate of the output's
  // write end (else it shares that end).
  bool separate_error_handle;
  // The plug-in's end of the input keeps write boundaries.
  bool keep_write_boundaries;
  // The plug-in keeps a handle on the child's end of the input, to tell
  // whether the child has read what was written to it.
  bool keep_input_reader;
  // Milliseconds to wait after the start, before the child's pipe ends are
  // closed.
  uint32_t settle_ms;
  // The startup record's flags and window state, and the creation flags.
  uint32_t startup_flags;
  uint16_t show_window;
  uint32_t creation_flags;
  // Prints "ERRor = N\n" with the last error before the start's message.
  bool print_start_error_number;

  // The message of each failing step (printed with PrintMessage).
  const char* first_pipe_failed;
  const char* error_duplicate_failed;  // used when separate_error_handle
  const char* second_pipe_failed;
  const char* output_duplicate_failed;
  const char* input_duplicate_failed;
  const char* temporary_close_failed;
  const char* start_failed;
  const char* child_end_close_failed;
};

// The plug-in's ends of a started child, and the child's process handle.
struct PipedChild {
  platform::Handle output_read = nullptr;
  platform::Handle input_write = nullptr;
  // With keep_input_reader: the plug-in's (not inherited) handle on the
  // child's input read end, never read from; only for pipe_unread_bytes.
  platform::Handle input_reader = nullptr;
  platform::Handle process = nullptr;
};

// Makes the pipes, starts `application` with `command_line` in
// `working_dir` and closes the child's ends, leaving only the child with
// them. Returns 1 with *child filled, or 0 after printing the failing
// step's message, with everything it opened closed (a child that was
// started keeps running).
int StartPipedChild(const PipedChildRecipe& recipe, const char* application, char* command_line,
                    const char* working_dir, PipedChild* child);
