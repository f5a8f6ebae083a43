// The figures of kavo_bench_output, one file each; main registers them all.
#pragma once

// Engine output through a real pipe into the output monitor, beside the
// floor; the same over line lengths; heap allocations on the line path.
void RegisterOutputPathBenchmarks();
// From an engine line to the state or the address it means.
void RegisterReactionBenchmarks();
// The config list over 1 to 50 config files.
void RegisterConfigListBenchmarks();
// The config rewrite of a 10 KB and a 1 MiB config beside reading the file
// and writing it back.
void RegisterConfigRewriteBenchmarks();

// The online marker that the benchmarks' monitors look for.
constexpr char kBenchOnlineMarker[] = "Initialization Sequence Completed";
