// The config list over 1 to 50 config files, in config/ itself or in one
// subfolder, beside the floor: the same listings and nothing more.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "bench/bench_folder.h"
#include "bench/benchmarks.h"
#include "platform/platform.h"
#include "core/bounded_text.h"
#include "core/records.h"
#include "core/settings.h"
#include "prepare/config_list.h"

namespace {

enum class Layout { kTopFolder, kSubfolder };

// A config folder with `count` config files, in the folder itself or in
// one subfolder of it. Returns the folder.
std::string MakeConfigFolder(Layout layout, int count) {
  std::string folder = BenchFolder() + (layout == Layout::kTopFolder ? "top" : "sub") + std::to_string(count);
  std::string files = layout == Layout::kTopFolder ? folder : folder + "/site";
  for (int i = 0; i < count; ++i)
    WriteFile(files + "/client" + std::to_string(i) + ".ovpn", "remote 203.0.113.7 1194\n");
  return folder;
}

// The console output of the scan goes to /dev/null while it is measured.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

// The floor: every listing that the scan makes, entry by entry, and no
// more.
int ListOnly(const std::string& folder, Layout layout) {
  int entries = 0;
  std::string patterns[2] = {folder + "\\*", folder + "/site\\*"};
  int listings = layout == Layout::kTopFolder ? 1 : 2;
  for (int i = 0; i < listings; ++i) {
    platform::FindData data;
    platform::Handle listing = platform::find_first_file(patterns[i].c_str(), &data);
    if (listing == platform::kInvalidHandle) continue;
    do ++entries;
    while (platform::find_next_file(listing, &data));
    platform::find_close(listing);
  }
  return entries;
}

void ConfigList(benchmark::State& state, Layout layout, bool floor) {
  const int count = static_cast<int>(state.range(0));
  std::string folder = MakeConfigFolder(layout, count);
  get_file_path();
  CopyText(settings.config_dir, folder.c_str());
  int found = 0;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      if (floor) {
        found = ListOnly(folder, layout);
        benchmark::DoNotOptimize(found);
      } else {
        BuildFileList();
        found = settings.config_count;
      }
    }
  }
  if (!floor && found != count) state.SkipWithError("the scan did not find every config file");
  state.counters["us_per_file"] =
      benchmark::Counter(static_cast<double>(count) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                                 benchmark::Counter::kInvert);
}

}  // namespace

void RegisterConfigListBenchmarks() {
  for (Layout layout : {Layout::kTopFolder, Layout::kSubfolder}) {
    std::string base = std::string("config_list/") + (layout == Layout::kTopFolder ? "top" : "subfolder");
    for (bool floor : {false, true}) {
      benchmark::RegisterBenchmark((base + (floor ? "/floor" : "/build")).c_str(), ConfigList, layout, floor)
          ->Arg(1)
          ->Arg(5)
          ->Arg(10)
          ->Arg(25)
          ->Arg(50)
          ->Unit(benchmark::kMicrosecond)
          ->Repetitions(3)
          ->ReportAggregatesOnly(true);
    }
  }
}
