// Paths as the subsystems write them ("./bin\\openvpn.exe"): a backslash is
// a separator, which becomes '/' before the layer opens, lists or runs
// anything.
#pragma once

#include <cstddef>

namespace platform {
namespace posix {

// Copies `path` into `buffer` with each '\\' made '/'. False when it does
// not fit (with its terminator) in `size` bytes; the buffer is then empty.
inline bool copy_path(const char* path, char* buffer, size_t size) {
  if (size == 0) return false;
  for (size_t i = 0; i < size; ++i) {
    char c = path[i];
    buffer[i] = c == '\\' ? '/' : c;
    if (c == '\0') return true;
  }
  buffer[0] = '\0';
  return false;
}

}  // namespace posix
}  // namespace platform
