// A temporary folder of the benchmark program's own, removed at exit.
#pragma once

#include <string>

// The folder (created on first use), with a '/' at its end.
const std::string& BenchFolder();

// Writes `content` to the file at `path`, creating its folders.
bool WriteFile(const std::string& path, const std::string& content);
