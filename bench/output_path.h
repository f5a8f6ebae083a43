// One engine run pushed through a real pipe into a consumer: the output
// monitor itself, or the floor that any log complete at every line costs.
#pragma once

#include <cstdint>
#include <string>

#include "bench/engine_stream.h"

struct RunFigures {
  uint64_t wall_ns = 0;      // from the first write to the consumer's end
  uint64_t cpu_ns = 0;       // the consumer thread's CPU time
  uint64_t allocations = 0;  // heap allocations on the consumer thread
  uint64_t log_bytes = 0;    // the log's size afterwards
  bool ok = false;           // the consumer ended as it should
};

// The output monitor thread of connection `index`, set up as a launch sets
// it up (its output pipe's read end, an input pipe, an exit event, the log
// path), reading `stream` until the pipe breaks.
RunFigures RunMonitor(const EngineStream& stream, int index, const std::string& log_path);

// The floor: the same kind of pipe read in reads of at most 1023 bytes,
// each line (a piece of at most 1023 characters, empty ones left out)
// written to a file with its '\n' and flushed.
RunFigures RunFloor(const EngineStream& stream, const std::string& log_path);

// The size that a log of `stream` has on disk: a text-mode stream on
// Windows writes "\r\n" for every '\n'.
uint64_t ExpectedLogSize(const EngineStream& stream);

// The size of a file, 0 when it cannot be read.
uint64_t FileSize(const std::string& path);
