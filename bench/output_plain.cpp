// The output path figures without Google Benchmark, for the Windows build
// (run under Wine): the output monitor and its floor over the same streams
// as kavo_bench_output, runs of the two taken in turn, medians reported.
// Writes a JSON document in Google Benchmark's shape to the file that its
// one argument names.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_arguments.h"
#include "bench/bench_folder.h"
#include "bench/engine_stream.h"
#include "bench/output_path.h"
#include "kavo_openvpn.h"
#include "core/bounded_text.h"
#include "core/records.h"

namespace {

constexpr int kIndex = 1;
constexpr int kRuns = 7;

int KAVO_STDCALL OnHostEvent(void*, int, void*) { return 0; }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct Medians {
  double mb_per_s, ns_per_line, cpu_ns_per_line, allocations_per_run;
};

void Print(std::FILE* out, bool& first, const std::string& name, const Medians& m) {
  std::fprintf(out,
               "%s\n  {\"name\": \"%s\", \"run_type\": \"iteration\", \"MB_per_s\": %.3f, \"ns_per_line\": %.1f, "
               "\"cpu_ns_per_line\": %.1f, \"allocations_per_run\": %.1f}",
               first ? "" : ",", name.c_str(), m.mb_per_s, m.ns_per_line, m.cpu_ns_per_line, m.allocations_per_run);
  first = false;
}

// Runs the monitor and the floor in turn over `stream`; false when a log
// is not what the engine wrote.
bool Measure(std::FILE* out, bool& first, const std::string& name, const EngineStream& stream) {
  std::vector<double> rate[2], per_line[2], cpu[2], allocations[2];
  for (int run = 0; run < kRuns; ++run) {
    for (int consumer = 0; consumer < 2; ++consumer) {
      RunFigures f = consumer == 0 ? RunMonitor(stream, kIndex, BenchFolder() + "monitor.log")
                                   : RunFloor(stream, BenchFolder() + "floor.log");
      if (!f.ok || f.log_bytes != ExpectedLogSize(stream)) {
        std::fprintf(stderr, "%s: the log is not what the engine wrote\n", name.c_str());
        return false;
      }
      double lines = static_cast<double>(stream.logged_lines);
      rate[consumer].push_back(static_cast<double>(stream.bytes.size()) / 1e6 / (static_cast<double>(f.wall_ns) / 1e9));
      per_line[consumer].push_back(static_cast<double>(f.wall_ns) / lines);
      cpu[consumer].push_back(static_cast<double>(f.cpu_ns) / lines);
      allocations[consumer].push_back(static_cast<double>(f.allocations));
    }
  }
  for (int consumer = 0; consumer < 2; ++consumer)
    Print(out, first, name + (consumer == 0 ? "/monitor" : "/floor"),
          {Median(rate[consumer]), Median(per_line[consumer]), Median(cpu[consumer]), Median(allocations[consumer])});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!OneOutputFileArgument(argc, argv)) return 2;
  init_mode3(nullptr, OnHostEvent);
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "{\"benchmarks\": [");
  bool first = true;
  bool ok = Measure(out, first, "output/lines100_blocks", LogLines(100, 50000, WriteMode::kBlocks)) &&
            Measure(out, first, "output/lines100_per_line", LogLines(100, 20000, WriteMode::kPerLine)) &&
            Measure(out, first, "output/long_runs", LongRuns(65536, 80));
  std::fprintf(out, "\n]}\n");
  std::fclose(out);
  return ok ? 0 : 1;
}
