// What a scripted engine output pipe yields, read by read, and what the
// engine's scripted input pipe takes. The line reader fuzz target runs the
// reader and its reference model on the same script.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

// One thing the pipe has for the next reads: bytes that the engine wrote
// (a read takes as many of them as it asks for, the rest wait for the
// next read), a failing read, or a read that succeeds with no bytes.
struct ReadItem {
  enum class Kind { kBytes, kFailure, kEmptySuccess };
  Kind kind = Kind::kBytes;
  std::string bytes;
  uint32_t error = 0;  // the last error that a failing or empty read leaves
};
using ReadQueue = std::deque<ReadItem>;

// The Win32 number of a broken pipe: what a read reports once the queue is
// empty (the engine has ended).
constexpr uint32_t kScriptBrokenPipe = 109;
// The number a refused write leaves (a pipe whose reader has gone).
constexpr uint32_t kScriptNoData = 232;

// One read of at most `size` bytes from the queue, as a pipe serves it.
// Returns the read's success; *bytes receives what was read and *error the
// last error it leaves (unchanged on a successful read of bytes).
bool TakeRead(ReadQueue& queue, uint32_t size, std::string* bytes, uint32_t* error);

// One write to an engine's input, as the prompt handlers make it.
struct WriteAttempt {
  int connection = -1;
  std::string bytes;
  bool ok = false;
  bool operator==(const WriteAttempt& o) const {
    return connection == o.connection && bytes == o.bytes && ok == o.ok;
  }
};

// The n-th write of a run (from 0) fails when bit n % 8 of the mask is set.
inline bool ScriptedWriteFails(uint8_t mask, uint32_t n) { return ((mask >> (n % 8)) & 1) != 0; }
