// Clocks for the benchmarks, in nanoseconds: a monotonic wall clock, and
// the CPU time of the calling thread or of the whole process.
#pragma once

#include <cstdint>

uint64_t WallNs();
uint64_t ThreadCpuNs();
uint64_t ProcessCpuNs();
