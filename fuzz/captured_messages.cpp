// Stands in for core/print_message.cpp in the fuzz programs.
#include "fuzz/captured_messages.h"

#include <cstdarg>
#include <cstdio>

#include "core/print_message.h"

namespace {

std::string captured;

}  // namespace

void PrintMessage(const char* text) {
  captured += text;
  captured += '\n';
}

// Adds no newline, unlike PrintMessage; the format must bring its own.
void PrintFormatted(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // vsnprintf returns the untruncated length, so a 5000-character message is kept as its first
  // 4095; an error or an empty result adds nothing.
  if (n > 0) captured.append(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

std::string TakeCapturedMessages() {
  std::string out;
  out.swap(captured);
  return out;
}
