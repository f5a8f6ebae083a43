// A reference model of the config list's name rules, on strings.
#pragma once

#include <string>

// 2 for a directory, 1 for a config file, 0 for anything else.
int ModelEntryKind(bool directory, const std::string& name, const std::string& extension);

// The log file name for `name` in a buffer of `size` bytes: true with the
// name in *out, false when it cannot be built (*out_cleared tells whether
// the buffer is then emptied, rather than left untouched).
bool ModelLogFileName(size_t size, const std::string& name, const std::string& extension, std::string* out,
                      bool* out_cleared);

// The log path of a connection: the log folder, '\\' and the log name,
// or false when the whole does not fit in the 260-byte field.
bool ModelLogFilePath(const std::string& log_dir, const std::string& file_name, std::string* path);
