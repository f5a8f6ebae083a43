#include "tests/support/stdout_capture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define getpid _getpid
static int close_fd(int fd) { return _close(fd); }
#else
#include <unistd.h>
static int close_fd(int fd) { return close(fd); }
#endif

namespace {

int saved_stdout = -1;
std::filesystem::path capture_path;

}  // namespace

void CaptureStdout() {
  std::fflush(stdout);
  // A new file each time: an engine started during a capture inherits the
  // file as its standard output and may keep it open for a while.
  static int captures = 0;
  capture_path = std::filesystem::temp_directory_path() /
                 ("kavo-stdout-" + std::to_string(getpid()) + "-" + std::to_string(++captures));
  std::FILE* file = std::fopen(capture_path.string().c_str(), "wb");
  saved_stdout = dup(fileno(stdout));
  dup2(fileno(file), fileno(stdout));
  std::fclose(file);
#if defined(_WIN32)
  // The host's standard output is in text mode, as the C runtime opens it.
  _setmode(fileno(stdout), _O_TEXT);
#endif
}

std::string CapturedStdout() {
  std::fflush(stdout);
  dup2(saved_stdout, fileno(stdout));
  close_fd(saved_stdout);
  saved_stdout = -1;
  std::ifstream in(capture_path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  in.close();
  std::error_code still_open;
  std::filesystem::remove(capture_path, still_open);
  return bytes.str();
}
