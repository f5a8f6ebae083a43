/*
 * Keeps a run's handles in two places, the connection's record and a per-connection slot, both
 * guarded here by run_handles_lock. PublishRun fills the slot, TakeRunHandles moves its contents
 * to the caller, and CloseRunHandles clears the record's matching entries before closing the
 * handles.
 */
#include "engine/run_handles.h"

#include <atomic>
#include <mutex>

#include "core/records.h"

using platform::Handle;

namespace {

// Filled by the launch, emptied by the run's monitor at its start.
RunHandles handed_over[MAX_CONNECTIONS];

// Clears `field` when it still holds `mine`.
void ClearIfHeld(std::atomic<Handle>& field, Handle mine) {
  // On a mismatch the exchange changes only the local `mine`, so a newer run's handle stays in the
  // field.
  if (mine != nullptr) field.compare_exchange_strong(mine, nullptr);
}

}  // namespace

void PublishRun(int index, Handle output_read, Handle input_write) {
  Connection& c = settings.connections[index];
  std::lock_guard<SpinLock> hold(run_handles_lock);
  c.hOutputRead.store(output_read);
  c.hInputWrite.store(input_write);
  RunHandles& run = handed_over[index];
  run.output_read = output_read;
  run.input_write = input_write;
  // Copied from the record, so the exit event must be stored there before this call.
  run.exit_signal = c.exit_signal.load();
}

RunHandles TakeRunHandles(int index) {
  std::lock_guard<SpinLock> hold(run_handles_lock);
  RunHandles run = handed_over[index];
  handed_over[index] = RunHandles{};
  return run;
}

void CloseRunHandles(int index, RunHandles* run) {
  Connection& c = settings.connections[index];
  {
    std::lock_guard<SpinLock> hold(run_handles_lock);
    ClearIfHeld(c.hInputWrite, run->input_write);
    ClearIfHeld(c.hOutputRead, run->output_read);
    ClearIfHeld(c.exit_signal, run->exit_signal);
    run->exit_signal = platform::close_and_forget(run->exit_signal);
  }
  run->input_write = platform::close_and_forget(run->input_write);
  run->output_read = platform::close_and_forget(run->output_read);
}
