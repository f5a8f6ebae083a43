// A working folder for one test, laid out as the plug-in expects it in the
// host's current folder: bin/ (holding the stand-in engine as
// bin/openvpn.exe), config/ and log/. The process's current folder is the
// working folder while the object lives.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/not_copyable.h"
#include "tests/support/program_folder.h"

namespace fs = std::filesystem;

class WorkFolder : NotCopyable {
 public:
  WorkFolder();
  ~WorkFolder();

  fs::path root;

  void Write(const std::string& relative_path, const std::string& content) const;
  std::string Read(const std::string& relative_path) const;
  // The stand-in engine's script (bin/standin.script).
  void WriteScript(const std::string& script) const { Write("bin/standin.script", script); }
  // The facts the stand-in engine recorded, one per line.
  std::vector<std::string> Record() const;
  // Waits up to timeout_ms for a recorded line that begins with `prefix`.
  bool WaitForRecord(const std::string& prefix, int timeout_ms) const;

 private:
  fs::path previous_folder_;
};

// Expected console text in the form it takes on this target: a C runtime
// in text mode writes "\r\n" for "\n" on Windows.
std::string ConsoleText(const std::string& text);
