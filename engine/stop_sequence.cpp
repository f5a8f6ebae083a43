#include "engine/stop_sequence.h"

#include "engine/run.h"

namespace {

// Waits up to `ms` real milliseconds for the end of the run's output.
bool WaitForOutputEnd(Run& run, uint32_t ms) {
  uint64_t deadline = platform::monotonic_ms() + ms;
  for (;;) {
    if (OutputHasEnded(run)) return true;
    uint64_t now = platform::monotonic_ms();
    if (now >= deadline) return false;
    WaitForStopNews(run, static_cast<uint32_t>(deadline - now));
  }
}

// One step's act; false when it did nothing, so that its wait is skipped.
// That is an answer, not a failure: no act of the stop reports one (a
// step that could not end the engine is followed by the next).
bool Act(Run& run, StopAction action) {
  switch (action) {
    case StopAction::kAskToExit:
      return AskEngineToExit(run);
    case StopAction::kEndProcess:
      return EndEngineProcess(run);
    case StopAction::kCancelBlockedIo:
      CancelBlockedIo(run);
      return true;
  }
  return true;
}

}  // namespace

void StopEngine(Run& run) {
  while (!OutputHasEnded(run) && !StopWasAsked(run)) WaitForStopNews(run, platform::kWaitForever);
  const StopStep& last = kEngineStop[sizeof kEngineStop / sizeof kEngineStop[0] - 1];
  for (const StopStep& step : kEngineStop) {
    if (OutputHasEnded(run)) return;
    if (Act(run, step.action) && WaitForOutputEnd(run, step.wait_ms)) return;
  }
  while (!OutputHasEnded(run)) {
    Act(run, last.action);
    WaitForOutputEnd(run, last.wait_ms);
  }
}
