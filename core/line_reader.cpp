#include "core/line_reader.h"

#include <cstring>

#include "core/print_message.h"

namespace {

// The longest line, and the most that the pending text and a read together
// hold.
constexpr uint32_t kMaxLineLength = kLineSize - 1;

// The two messages differ in one word: "in" for a read made with text
// pending, "int" for a read made with nothing pending.
const char kReadFailedWithTextPending[] = "Error: error reading from pipe in ReadLineFromStdOut()";
const char kReadFailedWithNothingPending[] = "Error: error reading from pipe int ReadLineFromStdOut()";

// What one read gave: a classification, not an error. A broken pipe ends
// the output (the call returns 0), any other failure is an error (-1).
enum class ReadResult { kBytes, kBrokenPipe, kFailed };

// One blocking read of at most `size` bytes into `buffer`, terminated.
//
// The searches and copies of the reader work on terminated text, so a NUL
// byte in the engine's output would cut off the text behind it. Each NUL is
// therefore replaced by '?', the code page's replacement character, as the
// bytes are read: the line keeps its length and everything after the NUL.
//
// A read that succeeds with no bytes fails like any other, with the error
// that the read left; the error is cleared first so that a stale one from
// an earlier call cannot make it look like a broken pipe.
ReadResult ReadChunk(platform::Handle handle, char* buffer, uint32_t size, uint32_t* count) {
  platform::set_last_error(0);
  *count = 0;
  bool ok = platform::read_file(handle, buffer, size, count);
  if (!ok || *count == 0) {
    *count = 0;
    return platform::last_error() == platform::kErrorBrokenPipe ? ReadResult::kBrokenPipe
                                                                 : ReadResult::kFailed;
  }
  // memchr finds the (rare) NULs at memory speed; a test of every byte
  // cost more than the rest of the reader together.
  char* end = buffer + *count;
  for (char* nul = static_cast<char*>(std::memchr(buffer, '\0', *count)); nul != nullptr;
       nul = static_cast<char*>(std::memchr(nul + 1, '\0', static_cast<size_t>(end - nul - 1))))
    *nul = '?';
  buffer[*count] = '\0';
  return ReadResult::kBytes;
}

// The call's result for a failed read: 0 for a broken pipe (the engine
// ended), -1 with the message for any other failure.
int FailedRead(ReadResult result, const char* message) {
  if (result == ReadResult::kBrokenPipe) return 0;
  PrintMessage(message);
  return -1;
}

// Writes into `line` a line that ended at a '\n': the first `length`
// characters of `text` (at most kMaxLineLength), without a '\r' directly
// before the '\n'.
void PutLine(char* line, const char* text, size_t length) {
  std::memcpy(line, text, length);
  if (length > 0 && line[length - 1] == '\r') --length;
  line[length] = '\0';
}

const char* FindNewline(const char* text, size_t length) {
  return static_cast<const char*>(std::memchr(text, '\n', length));
}

}  // namespace

int ReadLineFromStdOut(platform::Handle handle, CarryOver& carry, char* line, PendingTextHandler handler) {
  char buffer[kLineSize];
  uint32_t count = 0;
  // Text read with the slot clear stays pending behind its first line even
  // when nothing follows the '\n': the next call shows the (empty) text to
  // the handlers before it reads.
  bool empty_rest_stays_pending = false;

  for (;;) {
    if (carry.pending) {
      // A prompt waits for its answer without a line end: the handlers see
      // the pending text on every pass, before a line is taken from it and
      // before the reader blocks again. Every read joins the pending text
      // before a line is taken, so that a prompt and the lines the engine
      // wrote once it had its answer, taken in one read, never come out as
      // one line.
      if (handler.handle != nullptr) handler.handle(carry.text, handler.context);

      size_t length = std::strlen(carry.text);
      const char* newline = FindNewline(carry.text, length);
      if (newline != nullptr) {
        size_t line_length = static_cast<size_t>(newline - carry.text);
        PutLine(line, carry.text, line_length);
        size_t rest = length - line_length - 1;
        std::memmove(carry.text, newline + 1, rest + 1);
        carry.pending = rest != 0 || empty_rest_stays_pending;
        return 1;
      }

      // A partial line: read no more than keeps the joined line within
      // kMaxLineLength characters.
      ReadResult result = ReadChunk(handle, buffer, kMaxLineLength - static_cast<uint32_t>(length), &count);
      if (result != ReadResult::kBytes) return FailedRead(result, kReadFailedWithTextPending);
      std::memcpy(carry.text + length, buffer, count + 1);
      if (FindNewline(buffer, count) == nullptr && length + count == kMaxLineLength) {
        std::memcpy(line, carry.text, kLineSize);  // a full line keeps a trailing '\r'
        carry.pending = 0;
        return 1;
      }
      empty_rest_stays_pending = false;
      continue;
    }

    ReadResult result = ReadChunk(handle, buffer, kMaxLineLength, &count);
    if (result != ReadResult::kBytes) return FailedRead(result, kReadFailedWithNothingPending);
    const bool has_newline = FindNewline(buffer, count) != nullptr;
    if (!has_newline && count == kMaxLineLength) {
      std::memcpy(line, buffer, kLineSize);  // a full line keeps a trailing '\r'
      return 1;
    }
    std::memcpy(carry.text, buffer, count + 1);
    carry.pending = 1;
    empty_rest_stays_pending = has_newline;
  }
}
