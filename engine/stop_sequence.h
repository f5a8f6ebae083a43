// The stop of a run's engine as a declared sequence of steps: each step
// acts and then waits up to its time for the engine's output to end. It
// runs on a thread of the run's own that never calls the host, so its
// bounds hold whatever the host's callback is doing.
#pragma once

#include <cstdint>

struct Run;

enum class StopAction {
  // Signals the exit event: the engine ends by itself. A run whose
  // connection a newer run has taken skips it (the event's name is the
  // newer engine's now).
  kAskToExit,
  // Ends the engine's process: its pipes break.
  kEndProcess,
  // Cancels the pipe read or write that the monitor still waits in: some
  // other process holds the ended engine's pipe ends (under Wine, its
  // console host). Repeated until the output ends.
  kCancelBlockedIo,
};

struct StopStep {
  StopAction action;
  uint32_t wait_ms;
};

inline constexpr StopStep kEngineStop[] = {
    {StopAction::kAskToExit, 10000},
    {StopAction::kEndProcess, 1000},
    {StopAction::kCancelBlockedIo, 1000},
};

// The body of a run's stop thread: waits for the run's stop to be asked
// for, then runs kEngineStop until the engine's output has ended. Returns
// at once when the output ends first.
void StopEngine(Run& run);
