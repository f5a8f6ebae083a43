// Runs kavo_rewrite_child (tests/prepare/config_rewrite_child.cpp) as a
// process of its own, which a test may end at any moment, as a watchdog's
// TerminateProcess or a kill -9 ends a host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

class RewriteChild {
 public:
  RewriteChild() = default;
  ~RewriteChild();  // a child still running is killed
  RewriteChild(const RewriteChild&) = delete;
  RewriteChild& operator=(const RewriteChild&) = delete;

  // Starts a rewrite of FOLDER's config with SERVER and PORT. With a
  // SERVICE (create, rename, write, length, flush, close, delete), its NTH
  // call ends the child.
  bool Start(const std::filesystem::path& folder, const std::string& server, int port,
             const std::string& service = "", int nth = 0);
  // True once the child says it is about to start the rewrite; false when
  // it ended first.
  bool WaitUntilReady() { return WaitForLine("ready"); }
  // True once the child has printed a line that holds `text`; false when
  // it ended first.
  bool WaitForLine(const char* text);
  // Ends the child at once.
  void Kill();
  // Waits for its end and reads the rest of its output. Its exit code; -1
  // when it was killed.
  int Wait();
  // Everything the child printed.
  const std::string& Output() const { return output_; }

 private:
  bool ReadSome();

  std::string output_;
  bool running_ = false;
  bool killed_ = false;
  int exit_code_ = -1;
#if defined(_WIN32)
  void* process_ = nullptr;
  void* output_pipe_ = nullptr;
#else
  int pid_ = -1;
  int output_pipe_ = -1;
#endif
};
