// Fuzz target: the version probe's classification of the engine's first
// line, and its cut of the engine path to the engine's folder, each
// against a model written from the classification table. The input is the
// line (up to its first NUL byte, at most 1023 characters as the reader
// returns lines); each runs on a buffer of exactly its text and terminator,
// so that AddressSanitizer stops a look past the end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "prepare/version_probe.h"

namespace {

struct Expected {
  int legacy;
  bool new_marker;
};

// The rows of the classification table, tested from the top. Positions
// past the end of the line hold NUL.
Expected ModelClass(const std::string& line) {
  auto at = [&](size_t i) { return i < line.size() ? line[i] : '\0'; };
  if (at(8) == '1') return {1, false};
  if (at(8) != '2') return {0, false};
  if (at(10) != '0') return {0, true};
  size_t beta = line.find("beta");
  if (beta == std::string::npos) return {0, true};
  char b1 = at(beta + 4);
  char b2 = at(beta + 5);
  if (b2 != ' ') return {0, true};
  // B1 counts as a signed byte: 0x80 and above are below the digit 6.
  if (static_cast<signed char>(b1) < '6') return {1, false};
  return {0, false};
}

// The folder of the engine: the path before its last backslash, where only
// a backslash after the first character counts.
std::string ModelFolder(const std::string& path) {
  size_t cut = path.rfind('\\');
  if (cut == std::string::npos || cut == 0) return "";
  return path.substr(0, cut);
}

std::unique_ptr<char[]> ExactText(const std::string& text) {
  std::unique_ptr<char[]> buffer(new char[text.size() + 1]);
  std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
  return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  if (line.size() > 1023) line.resize(1023);

  std::unique_ptr<char[]> text = ExactText(line);
  EngineClass got = ClassifyVersionLine(text.get());
  Expected want = ModelClass(line);
  const char* want_marker = want.new_marker ? kNewOnlineMarker : kOldOnlineMarker;
  if (got.legacy_engine != want.legacy || got.online_marker == nullptr ||
      std::strcmp(got.online_marker, want_marker) != 0) {
    std::fprintf(stderr, "version line [%s]: legacy %d marker [%s], the table says %d [%s]\n", line.c_str(),
                 got.legacy_engine, got.online_marker != nullptr ? got.online_marker : "(null)", want.legacy,
                 want_marker);
    std::abort();
  }

  // The engine path field holds at most 259 characters.
  std::string path = line.substr(0, 259);
  std::unique_ptr<char[]> folder = ExactText(path);
  CutAtLastBackslash(folder.get());
  if (ModelFolder(path) != folder.get()) {
    std::fprintf(stderr, "engine path [%s]: folder [%s], expected [%s]\n", path.c_str(), folder.get(),
                 ModelFolder(path).c_str());
    std::abort();
  }
  return 0;
}
