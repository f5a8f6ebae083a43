// Helpers for tests that talk to the stand-in engine through its pipes.
#pragma once

#include <string>

#include "platform/platform.h"
#include "tests/support/not_copyable.h"

// Reads from a pipe until it breaks (every writer has gone); returns the
// bytes read.
std::string ReadPipeUntilBroken(platform::Handle pipe);

// Writes all of `bytes` to the pipe in one write.
bool WriteAll(platform::Handle pipe, const std::string& bytes);

// A child started as the engine launch starts one: standard output and
// standard error on one pipe, standard input on another, the test's ends
// not inherited. Whatever it still holds is closed with it.
struct PipedTestChild : NotCopyable {
  platform::ProcessInfo info = {};
  platform::Handle input = nullptr;   // the test's end of the child's input
  platform::Handle output = nullptr;  // the test's end of the child's output
  bool started = false;
  uint32_t error = 0;  // the last error of a start that failed
  PipedTestChild() = default;
  ~PipedTestChild();
};

// Starts `application` with `command_line` in `working_dir` (null: here)
// with the creation `flags`; `inherit` is create_process's handle
// inheritance. False (and child->error) when the start failed.
bool StartPipedChild(const char* application, const char* command_line, const char* working_dir,
                     uint32_t flags, bool inherit, PipedTestChild* child);
