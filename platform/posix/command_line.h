// An argument line split into argv as a Windows program's C runtime splits
// it (msvcrt / UCRT, the rules CommandLineToArgvW documents):
//
// - The first word is the program's name: it ends at the first blank (space
//   or tab) outside double quotes; quotes toggle quoting and are dropped;
//   backslashes are plain characters.
// - The other arguments are separated by blanks outside quotes. A double
//   quote toggles quoting and is dropped. 2n backslashes followed by a
//   quote give n backslashes and the quote toggles; 2n+1 backslashes
//   followed by a quote give n backslashes and a literal quote. Backslashes
//   not followed by a quote are literal. Inside quotes, a doubled quote ""
//   gives one literal quote and quoting goes on (the rule of the C runtime
//   since Visual C++ 2008).
// - Blanks at the start and end make no arguments; "" makes an empty one.
#pragma once

#include <cstddef>

namespace platform {
namespace posix {

constexpr size_t kMaxArguments = 64;
constexpr size_t kMaxArgumentBytes = 4096;  // all arguments with their terminators

struct ArgumentVector {
  ArgumentVector() = default;
  ArgumentVector(const ArgumentVector&) = delete;  // argv points into text
  ArgumentVector& operator=(const ArgumentVector&) = delete;

  size_t argc = 0;
  char* argv[kMaxArguments + 1];  // argv[argc] is null
  char text[kMaxArgumentBytes];
};

// Splits `line` into `out` (whose argv points into its own text). False
// when the line has more arguments or more text than the bounds; `out` is
// then unusable.
bool split_command_line(const char* line, ArgumentVector* out);

}  // namespace posix
}  // namespace platform
