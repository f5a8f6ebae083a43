/*
 * Gives each test a temporary directory tree, moves the whole process into it, and on destruction
 * moves back and deletes it. Write and Read take paths relative to the root and use binary mode,
 * so line endings pass unchanged. Record reads the engine's file afresh each time, and
 * WaitForRecord polls it.
 */
#include "tests/support/work_folder.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

fs::path NewTemporaryFolder() {
  // Separates folders made by one process, as the process id separates processes: process 42 first
  // gets kavo-test-42-1.
  static int counter = 0;
#if defined(_WIN32)
  unsigned long pid = GetCurrentProcessId();
#else
  unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  fs::path folder = fs::temp_directory_path() /
                    ("kavo-test-" + std::to_string(pid) + "-" + std::to_string(++counter));
  // Process ids are reused, so a leftover folder may already have this name.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

}  // namespace

WorkFolder::WorkFolder() : root(NewTemporaryFolder()), previous_folder_(fs::current_path()) {
  fs::create_directories(root / "bin");
  fs::create_directories(root / "config");
  fs::create_directories(root / "log");
  fs::copy_file(StandinEnginePath(), root / "bin" / "openvpn.exe");
  fs::current_path(root);
}

WorkFolder::~WorkFolder() {
  std::error_code ignored;
  // Windows will not remove a process's current folder, so leave it first. The error_code
  // overloads keep the destructor from throwing.
  fs::current_path(previous_folder_, ignored);
  fs::remove_all(root, ignored);
}

void WorkFolder::Write(const std::string& relative_path, const std::string& content) const {
  std::ofstream out(root / relative_path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string WorkFolder::Read(const std::string& relative_path) const {
  std::ifstream in(root / relative_path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> WorkFolder::Record() const {
  std::vector<std::string> lines;
  std::istringstream text(Read("bin/standin.record"));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

bool WorkFolder::WaitForRecord(const std::string& prefix, int timeout_ms) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Checks before looking at the clock, so even a zero timeout reads the record once.
  do {
    for (const std::string& line : Record())
      if (line.compare(0, prefix.size(), prefix) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

std::string ConsoleText(const std::string& text) {
#if defined(_WIN32)
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
#else
  return text;
#endif
}
