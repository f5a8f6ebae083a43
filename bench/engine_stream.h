// Engine output for the benchmarks: the bytes an engine writes, how it
// writes them, and what a log that is complete at every line receives.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tests/support/not_copyable.h"

// How the engine hands its output to the pipe.
enum class WriteMode {
  kBlocks,   // 64 KiB writes: the reader is never waiting for the writer
  kPerLine,  // one write per line, as an engine that flushes every message
};

struct EngineStream {
  std::string bytes;
  WriteMode mode = WriteMode::kBlocks;
  // The lines a log receives: pieces of at most 1023 characters, empty
  // lines left out.
  uint64_t logged_lines = 0;
  // The log's size once every line has been written with its '\n' (see
  // ExpectedLogSize for the size on disk).
  uint64_t logged_bytes = 0;
};

// The longest line that the monitor (and the floor) hands out.
constexpr size_t kLongestPiece = 1023;

// `count` engine log lines of `length` bytes each, '\n' included. Every
// thousandth line of 60 bytes or more reports a tunnel address.
EngineStream LogLines(size_t length, size_t count, WriteMode mode);

// `count` runs of `run_length` characters, each ended by one '\n'.
EngineStream LongRuns(size_t run_length, size_t count);


// Pushes a stream into a pipe's write end from a thread of its own once
// Go() is called, then closes that end (the engine has ended).
class StreamWriter : NotCopyable {
 public:
  StreamWriter(platform::Handle write_end, const EngineStream& stream);
  ~StreamWriter();
  void Go() { go_.store(true); }
  void Join();

 private:
  std::atomic<bool> go_{false};
  std::thread thread_;
};

// Writes all of `size` bytes; false when the pipe fails.
bool WriteAllBytes(platform::Handle pipe, const char* bytes, size_t size);
