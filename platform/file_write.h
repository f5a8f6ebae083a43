// The backends' half of write_file_at: the write itself. The injected
// failure around it (a half write, then the end of the process or a
// failure) is the same on both targets and lives in file_write.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace platform {

// Writes `size` bytes at `offset` of the file itself, past the stream's
// buffer. `*written` counts what reached the file; false (last error set)
// when that is fewer than `size`.
bool write_bytes_at(std::FILE* file, uint64_t offset, const char* bytes, size_t size, size_t* written);

}  // namespace platform
