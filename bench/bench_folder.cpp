#include "bench/bench_folder.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#define KAVO_GETPID _getpid
#else
#include <unistd.h>
#define KAVO_GETPID getpid
#endif

namespace fs = std::filesystem;

namespace {

void RemoveBenchFolder() {
  std::error_code ignored;
  fs::remove_all(BenchFolder(), ignored);
}

}  // namespace

const std::string& BenchFolder() {
  static const std::string folder = [] {
    // The process id alone is not enough: in a PID namespace of its own
    // every program is process 1.
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path p = fs::temp_directory_path() /
                 ("kavo-bench-" + std::to_string(KAVO_GETPID()) + "-" + std::to_string(now));
    std::error_code ignored;
    fs::remove_all(p, ignored);
    fs::create_directories(p);
    std::atexit(RemoveBenchFolder);
    return p.generic_string() + "/";
  }();
  return folder;
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::error_code ignored;
  fs::create_directories(fs::path(path).parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}
