// Runs kavo_rewrite_child (tests/prepare/config_rewrite_child.cpp) as a
// process of its own, which a test may end at any moment, as a watchdog's
// TerminateProcess or a kill -9 ends a host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/not_copyable.h"

class RewriteChild : NotCopyable {
 public:
  RewriteChild() = default;
  ~RewriteChild();  // a child still running is killed

  // Starts a rewrite of FOLDER's config with SERVER and PORT. With a
  // SERVICE (create, rename, write, length, flush, close, delete), its NTH
  // call ends the child.
  bool Start(const std::filesystem::path& folder, const std::string& server, int port,
             const std::string& service = "", int nth = 0);
  // Once the child says it is about to start the rewrite; fails when it
  // ended first or took longer than `ms`.
  testing::AssertionResult WaitUntilReady(int ms = kLimitMs) { return WaitForLine("ready", ms); }
  // Once the child has printed a line that holds `text`; fails when it
  // ended first or took longer than `ms`.
  testing::AssertionResult WaitForLine(const char* text, int ms = kLimitMs);
  // Ends the child at once.
  void Kill();
  // Waits up to `ms` for its end, reading the rest of its output, and puts
  // its exit code (-1 when it was killed) in `exit_code` when that is not
  // null. A child that outlives the bound is killed, and the failure says
  // what was waited for.
  testing::AssertionResult Ends(const char* what, int* exit_code = nullptr, int ms = kLimitMs);
  // Everything the child printed.
  const std::string& Output() const { return output_; }

  // Far beyond the longest rewrite of a 1 MiB config on a loaded machine.
  static constexpr int kLimitMs = 60000;

 private:
  testing::AssertionResult Reap(const char* what, int ms);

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
