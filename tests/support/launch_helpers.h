// Helpers for tests that talk to the stand-in engine through its pipes.
#pragma once

#include <string>

#include "platform/platform.h"

// Reads from a pipe until it breaks (every writer has gone); returns the
// bytes read.
std::string ReadPipeUntilBroken(platform::Handle pipe);

// Writes all of `bytes` to the pipe in one write.
bool WriteAll(platform::Handle pipe, const std::string& bytes);
