// Fuzz target: the anchors of the engine line table. The input is a line of
// the engine's output (up to its first NUL byte, at most 1023 characters as
// the reader returns lines), tested against every row on a buffer of
// exactly its text and terminator, so that AddressSanitizer stops a look
// past the end. Then the same text is put where the server's text goes in
// the engine's lines (a pushed option's value, a certificate's subject, a
// halt's reason): there no row may match, whatever the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/line_reader.h"
#include "engine/engine_lines.h"
#include "engine/line_anchor.h"

namespace {

const char kMarker[] = "Initialization Sequence Completed";

std::unique_ptr<char[]> ExactText(const std::string& text) {
  std::unique_ptr<char[]> buffer(new char[text.size() + 1]);
  std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
  return buffer;
}

// Tests every row on the line; returns the first row that matches, or
// null.
const EngineLine* FirstMatch(const std::string& line) {
  std::unique_ptr<char[]> exact = ExactText(line);
  const char* message = MessageOf(exact.get());
  const size_t length = std::strlen(message);
  const EngineLine* first = nullptr;
  for (const EngineLine& row : kEngineLines) {
    if (RowMatches(row, message, length, kMarker) && first == nullptr) first = &row;
  }
  const char* option = LastPushedOption(message, length, kAddressOption, sizeof kAddressOption - 1);
  if (option != nullptr && (option < message || option >= message + length)) std::abort();
  return first;
}

// The server's text as the engine carries it: a pushed option cannot hold
// a comma (it would end the option), nor a quoted reason its quote.
std::string Without(std::string text, char c) {
  for (char& ch : text)
    if (ch == c) ch = ' ';
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.substr(0, std::min(line.find('\0'), static_cast<size_t>(kLineSize - 1)));
  FirstMatch(line);

  const std::string carriers[] = {
      "PUSH: Received control message: 'PUSH_REPLY,setenv-safe FOO " + Without(line, ',') + ",ping 2'",
      "2026-12-30 02:34:40 VERIFY OK: depth=0, O=" + line + ", CN=kavo-e2e-server",
      "VERIFY X509NAME OK: " + line,
      "Halt command was pushed by server ('" + Without(line, '\'') + "')",
      "Options error: Unrecognized option or missing or extra parameter(s) in [PUSH-OPTIONS]:1: " + line,
  };
  for (const std::string& carried : carriers) {
    const EngineLine* row = FirstMatch(carried.substr(0, kLineSize - 1));
    // The one row that the echo of a pushed option is meant to take.
    if (row != nullptr && row->follow != LineFollow::kNothing) std::abort();
  }
  return 0;
}
