// Writing a whole buffer to a pipe or a socket, for the bridge and the
// agent.
#pragma once

#include <cstddef>

namespace bridge {

// Writes all `size` bytes to `fd` through short writes and interrupted
// calls. A socket whose peer has gone fails the write, never raising
// SIGPIPE. False once a write fails.
bool WriteAll(int fd, const char* data, size_t size);

}  // namespace bridge
