/*
 * Writes diagnostics through stdio; a percent sign is literal in PrintMessage but starts a
 * conversion in PrintFormatted.
 */
#include "core/print_message.h"

#include <cstdarg>
#include <cstdio>

void PrintMessage(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

void PrintFormatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}
