// Ending the engine as a declared sequence of steps: each step sends a
// signal and waits up to its time for the engine to end. The engine's own
// orderly stop comes first, a hard stop after a short grace.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace bridge {

struct StopStep {
  int signal;
  uint32_t wait_ms;
};

constexpr StopStep kEngineStop[] = {
    {SIGTERM, 3000},  // the engine closes its tunnel and exits
    {SIGKILL, 2000},  // it did not: the kernel ends it
};

// Runs the steps until the child `pid` has ended and been reaped. Returns
// true with its wait status in `status`; false when it outlived every step.
bool StopChild(pid_t pid, const StopStep* steps, size_t count, int* status);

// Waits up to `wait_ms` for the child to end; true (and its status) when it
// has ended and been reaped.
bool WaitForChild(pid_t pid, uint32_t wait_ms, int* status);

}  // namespace bridge
