// What a relay may ask the agent to run, checked before anything runs:
// only the engine's two command lines, in a folder of Wine's Z: drive (the
// Unix root).
#pragma once

#include <cstddef>

#include "platform/posix/command_line.h"

namespace agent {

// The Unix path of a Wine path on drive Z: ("Z:\tmp\work" -> "/tmp/work").
// False for any other drive, a relative path or one too long for `out`.
bool UnixPathOfWinePath(const char* wine_path, char* out, size_t out_size);

// Splits `line` as Windows splits it and accepts "openvpn --version" and
// "openvpn --service EVENT 0 --config FILE" with EVENT and FILE plain names
// (no '/' or '\\', not "." or "..", no '-' first, which the engine would
// take for an option). `event` is then the event's name, or
// null for --version.
bool AcceptCommandLine(const char* line, platform::posix::ArgumentVector* args, const char** event);

}  // namespace agent
