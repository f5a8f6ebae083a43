/*
 * Gathers the engine's bytes in the relay until a newline comes or the buffer is full, then
 * PassLine hands them to the sink, whole or with the arguments masked. The relay keeps an
 * unfinished line between calls, so matching does not depend on how the reads fell. FlushOutput
 * belongs after the last RelayOutput.
 */
#include "tools/bridge/output_relay.h"

#include <cstring>

namespace bridge {

namespace {

constexpr char kUsernameCommand[] = "MANAGEMENT: CMD 'username ";
constexpr char kMask[] = "[...]'";

// Passes one line (or piece of a line), masking a user name command.
void PassLine(const char* line, size_t size, OutputSink sink, void* context) {
  const char* end = line + size;
  const char* found = nullptr;
  for (const char* p = line; p + (sizeof kUsernameCommand - 1) <= end; ++p) {
    if (std::memcmp(p, kUsernameCommand, sizeof kUsernameCommand - 1) == 0) {
      found = p;
      break;
    }
  }
  if (found == nullptr) {
    sink(context, line, size);
    return;
  }
  const char* arguments = found + sizeof kUsernameCommand - 1;
  // For CMD 'username "Auth" "joe"' the sink gets the text up to and including the space after
  // username, then the mask, which brings its own closing quote.
  sink(context, line, arguments - line);
  sink(context, kMask, sizeof kMask - 1);
  // The line end (and a '\r' before it) stays.
  const char* line_end = end;
  if (line_end > arguments && line_end[-1] == '\n') --line_end;
  if (line_end > arguments && line_end[-1] == '\r') --line_end;
  sink(context, line_end, end - line_end);
}

}  // namespace

void RelayOutput(OutputRelay* relay, const char* data, size_t size, OutputSink sink, void* context) {
  while (size > 0) {
    const char* newline = static_cast<const char*>(std::memchr(data, '\n', size));
    size_t piece = newline == nullptr ? size : static_cast<size_t>(newline - data) + 1;
    size_t room = sizeof relay->pending - relay->used;
    // With 4000 bytes kept and a piece of 200, 96 are taken and passed on, and the other 104 start
    // the next round. A full buffer is emptied at once, so there is room in each round.
    size_t taken = piece < room ? piece : room;
    std::memcpy(relay->pending + relay->used, data, taken);
    relay->used += taken;
    data += taken;
    size -= taken;
    bool complete = taken == piece && newline != nullptr;
    if (complete || relay->used == sizeof relay->pending) {
      PassLine(relay->pending, relay->used, sink, context);
      relay->used = 0;
    }
  }
}

void FlushOutput(OutputRelay* relay, OutputSink sink, void* context) {
  if (relay->used > 0) PassLine(relay->pending, relay->used, sink, context);
  relay->used = 0;
}

}  // namespace bridge
