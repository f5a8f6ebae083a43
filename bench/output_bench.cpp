// kavo_bench_output: the in-process figures of the engine session and the
// config list, each beside its floor in the same run:
//
//   output/STREAM/{monitor,floor}        engine output through a real pipe
//   scale/line_length/N/{monitor,floor}  the same for lines of N bytes
//   memory/line_path                     heap allocations per logged line
//   reaction/SAMPLES                     engine line -> state / address
//   config_list/LAYOUT/{build,floor}/N   the config list over N files
//   config_rewrite/SIZE/{rewrite,floor,floor_in_place,floor_without_flush}
//                                        the config rewrite of 10 KB, 1 MiB
//
// The monitor figures drive the real output monitor thread (line reader,
// prompt handlers, line handlers, log file flushed per line). This file
// holds the output path figures and main.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/allocation_count.h"
#include "bench/bench_folder.h"
#include "bench/benchmarks.h"
#include "bench/engine_stream.h"
#include "bench/output_path.h"
#include "bench/run_benchmarks.h"
#include "kavo_openvpn.h"
#include "core/bounded_text.h"
#include "core/records.h"

namespace {

// A connection of its own.
constexpr int kOutputIndex = 1;

// The host's callback: a host that does nothing with the events.
int KAVO_STDCALL IgnoreHostEvent(void*, int, void*) { return 0; }

enum class Consumer { kMonitor, kFloor };

RunFigures RunOnce(Consumer consumer, const EngineStream& stream) {
  std::string log = BenchFolder() + (consumer == Consumer::kMonitor ? "monitor.log" : "floor.log");
  return consumer == Consumer::kMonitor ? RunMonitor(stream, kOutputIndex, log) : RunFloor(stream, log);
}

// One iteration: the whole stream through a fresh pipe into the consumer.
void OutputPath(benchmark::State& state, Consumer consumer, const EngineStream* stream) {
  uint64_t wall = 0, cpu = 0, runs = 0, allocations = 0;
  for (auto _ : state) {
    RunFigures f = RunOnce(consumer, *stream);
    if (!f.ok || f.log_bytes != ExpectedLogSize(*stream)) {
      state.SkipWithError("the log is not what the engine wrote");
      return;
    }
    state.SetIterationTime(static_cast<double>(f.wall_ns) / 1e9);
    wall += f.wall_ns;
    cpu += f.cpu_ns;
    allocations += f.allocations;
    ++runs;
  }
  double lines = static_cast<double>(stream->logged_lines * runs);
  double bytes = static_cast<double>(stream->bytes.size() * runs);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["MB_per_s"] = bytes / 1e6 / (static_cast<double>(wall) / 1e9);
  state.counters["ns_per_line"] = static_cast<double>(wall) / lines;
  state.counters["cpu_ns_per_line"] = static_cast<double>(cpu) / lines;
  state.counters["cpu_ns_per_kib"] = static_cast<double>(cpu) / (bytes / 1024);
  state.counters["allocations_per_run"] = static_cast<double>(allocations) / static_cast<double>(runs);
}

// Heap allocations of one monitor run of one line and of many lines: what
// the run's start and end allocate (the log stream) is the same in both,
// so the difference is what the line path allocates.
void LinePathAllocations(benchmark::State& state) {
  static const EngineStream one = LogLines(100, 1, WriteMode::kBlocks);
  static const EngineStream many = LogLines(100, 100000, WriteMode::kBlocks);
  RunFigures a, b;
  for (auto _ : state) {
    a = RunOnce(Consumer::kMonitor, one);
    b = RunOnce(Consumer::kMonitor, many);
  }
  if (!a.ok || !b.ok) {
    state.SkipWithError("a monitor run failed");
    return;
  }
  state.counters["allocations_one_line"] = static_cast<double>(a.allocations);
  state.counters["allocations_many_lines"] = static_cast<double>(b.allocations);
  state.counters["lines"] = static_cast<double>(many.logged_lines);
  state.counters["allocations_per_line"] =
      (static_cast<double>(b.allocations) - static_cast<double>(a.allocations)) /
      static_cast<double>(many.logged_lines - one.logged_lines);
  state.counters["counts_malloc"] = CountsMalloc() ? 1 : 0;
}

void RegisterOutputPath(const char* name, const EngineStream* stream, int repetitions) {
  for (Consumer consumer : {Consumer::kMonitor, Consumer::kFloor}) {
    std::string full = std::string(name) + (consumer == Consumer::kMonitor ? "/monitor" : "/floor");
    benchmark::RegisterBenchmark(full.c_str(), OutputPath, consumer, stream)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true);
  }
}

}  // namespace

void RegisterOutputPathBenchmarks() {
  static const EngineStream lines_blocks = LogLines(100, 100000, WriteMode::kBlocks);
  static const EngineStream lines_per_line = LogLines(100, 50000, WriteMode::kPerLine);
  static const EngineStream long_runs = LongRuns(65536, 160);
  RegisterOutputPath("output/lines100_blocks", &lines_blocks, 7);
  RegisterOutputPath("output/lines100_per_line", &lines_per_line, 7);
  RegisterOutputPath("output/long_runs", &long_runs, 7);

  static std::vector<EngineStream> by_length;
  const size_t lengths[] = {10, 32, 100, 316, 1000, 4000};
  by_length.reserve(sizeof lengths / sizeof lengths[0]);
  for (size_t length : lengths) {
    size_t count = std::min<size_t>(100000, 4000000 / length);
    by_length.push_back(LogLines(length, count, WriteMode::kBlocks));
    RegisterOutputPath(("scale/line_length/" + std::to_string(length)).c_str(), &by_length.back(), 5);
  }

  benchmark::RegisterBenchmark("memory/line_path", LinePathAllocations)->Iterations(1);
}

int main(int argc, char** argv) {
  init_mode3(nullptr, IgnoreHostEvent);
  RegisterOutputPathBenchmarks();
  RegisterReactionBenchmarks();
  RegisterConfigListBenchmarks();
  RegisterConfigRewriteBenchmarks();
  return RunRegisteredBenchmarks(argc, argv);
}
