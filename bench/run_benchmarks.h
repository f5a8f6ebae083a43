// The end of a Google Benchmark program's main, once it has registered its
// benchmarks: 1 for arguments it does not know, else 0 after the runs.
#pragma once

#include <benchmark/benchmark.h>

inline int RunRegisteredBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
