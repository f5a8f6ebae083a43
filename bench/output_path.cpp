#include "bench/output_path.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "bench/allocation_count.h"
#include "bench/bench_clock.h"
#include "bench/benchmarks.h"
#include "core/bounded_text.h"
#include "core/line_reader.h"
#include "core/records.h"
#include "engine/output_monitor.h"
#include "engine/run.h"

using platform::Handle;

namespace {

// The floor's consumer: the bare line split, with the same bounded line
// buffer as the monitor, and the same write-and-flush per line.
void FloorConsumer(Handle read_end, std::FILE* log) {
  char line[kLineSize];
  size_t length = 0;
  char buffer[kLineSize];
  uint32_t count = 0;
  auto emit = [&] {
    if (length == 0) return;
    std::fwrite(line, 1, length, log);
    std::fputc('\n', log);
    std::fflush(log);
    length = 0;
  };
  while (platform::read_file(read_end, buffer, static_cast<uint32_t>(kLongestPiece - length), &count) &&
         count > 0) {
    const char* next = buffer;
    const char* end = buffer + count;
    while (next < end) {
      const char* newline = static_cast<const char*>(std::memchr(next, '\n', static_cast<size_t>(end - next)));
      const char* stop = newline != nullptr ? newline : end;
      size_t piece = static_cast<size_t>(stop - next);
      std::memcpy(line + length, next, piece);
      length += piece;
      if (newline != nullptr) {
        if (length > 0 && line[length - 1] == '\r') --length;
        emit();
        next = newline + 1;
      } else {
        if (length == kLongestPiece) emit();
        next = end;
      }
    }
  }
  emit();
}

// Pushes `stream` into `write_end` while `consume` reads it on a thread of
// its own; the consumer thread's CPU time and allocations and the wall time
// from the first write to the consumer's end go to *figures.
template <typename Consume>
void TimeConsumer(Handle write_end, const EngineStream& stream, RunFigures* figures, Consume consume) {
  StreamWriter writer(write_end, stream);
  std::thread consumer([figures, &consume] {
    AllocationScope allocations;
    uint64_t cpu = ThreadCpuNs();
    consume();
    figures->cpu_ns = ThreadCpuNs() - cpu;
    figures->allocations = allocations.Count();
  });
  uint64_t start = WallNs();
  writer.Go();
  writer.Join();
  consumer.join();
  figures->wall_ns = WallNs() - start;
}

}  // namespace

uint64_t ExpectedLogSize(const EngineStream& stream) {
#if defined(_WIN32)
  return stream.logged_bytes + stream.logged_lines;
#else
  return stream.logged_bytes;
#endif
}

uint64_t FileSize(const std::string& path) {
  std::FILE* f = platform::open_file(path.c_str(), "rb");
  if (f == nullptr) return 0;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fclose(f);
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

RunFigures RunMonitor(const EngineStream& stream, int index, const std::string& log_path) {
  RunFigures figures;
  Connection& c = settings.connections[index];
  Handle output_read = nullptr, output_write = nullptr, input_read = nullptr, input_write = nullptr;
  if (!platform::create_pipe(&output_read, &output_write, false)) return figures;
  if (!platform::create_pipe(&input_read, &input_write, false)) {
    platform::close_handle(output_read);
    platform::close_handle(output_write);
    return figures;
  }
  CopyText(c.log_file_path, log_path.c_str());
  LaunchRecipe recipe = {};
  CopyText(recipe.online_marker, kBenchOnlineMarker);
  CopyText(recipe.log_file_path, c.log_file_path);
  Run* run = OpenRun(index, recipe, HostHangUpCount(), SessionHost());
  if (run == nullptr) return figures;
  run->output_read = output_read;
  run->input_write = input_write;
  run->exit_signal = platform::create_event(true, false, nullptr);
  PublishRun(*run);

  TimeConsumer(output_write, stream, &figures, [run] { FollowEngineOutput(*run); });
  // The monitor settled the state; the bench, standing for the run's
  // watcher, lets go of the run last, which closes its handles.
  const bool settled = c.state.load() == STATE_IDLE;
  ReleaseRun(*run);
  RunHandles left = CurrentRunHandles(index);
  figures.ok = settled && RunsInUse() == 0 && left.output_read == nullptr && left.exit_signal == nullptr;

  platform::close_handle(input_read);
  figures.log_bytes = FileSize(log_path);
  return figures;
}

RunFigures RunFloor(const EngineStream& stream, const std::string& log_path) {
  RunFigures figures;
  Handle read_end = nullptr, write_end = nullptr;
  if (!platform::create_pipe(&read_end, &write_end, false)) return figures;

  TimeConsumer(write_end, stream, &figures, [&figures, read_end, &log_path] {
    std::FILE* log = platform::open_file(log_path.c_str(), "w");
    if (log == nullptr) return;
    FloorConsumer(read_end, log);
    std::fclose(log);
    figures.ok = true;
  });

  platform::close_handle(read_end);
  figures.log_bytes = FileSize(log_path);
  return figures;
}
