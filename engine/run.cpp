#include "engine/run.h"

#include <mutex>

#include "core/bounded_text.h"
#include "core/print_message.h"
#include "core/records.h"

using platform::Handle;

namespace {

// Enough for a session and the runs still ending behind it: a superseded
// or stopped run ends within kEngineEndGraceMs plus a poll.
constexpr int kRunPool = 16;

Run runs[kRunPool];
Run* current_run[MAX_CONNECTIONS];
uint32_t last_run_number = 0;
std::atomic<uint32_t> host_hang_ups{0};

// Clears `field` when it still holds `mine`.
void ClearIfHeld(std::atomic<Handle>& field, Handle mine) {
  if (mine != nullptr) field.compare_exchange_strong(mine, nullptr);
}

void RequestStop(Run& run) {
  uint64_t none = 0;
  uint64_t now = platform::monotonic_ms();
  run.stop_requested_ms.compare_exchange_strong(none, now == 0 ? 1 : now);
}

// Under run_lock.
bool CurrentLocked(const Run& run) { return current_run[run.index] == &run; }

}  // namespace

void NoteHostHangUp() { host_hang_ups.fetch_add(1); }

uint32_t HostHangUpCount() { return host_hang_ups.load(); }

bool HostHungUp(const Run& run) { return host_hang_ups.load() != run.host_hang_ups_seen; }

Run* OpenRun(int index, uint32_t host_hang_ups_seen) {
  std::lock_guard<SpinLock> hold(run_lock);
  for (Run& run : runs) {
    if (run.number != 0) continue;
    run.number = ++last_run_number == 0 ? ++last_run_number : last_run_number;
    run.index = index;
    run.host_hang_ups_seen = host_hang_ups_seen;
    run.output_read = run.input_write = run.exit_signal = run.process = run.monitor_thread = nullptr;
    run.carry.pending = 0;
    run.carry.text[0] = '\0';
    CopyText(run.online_marker, settings.online_marker);
    CopyText(run.log_file_path, settings.connections[index].log_file_path);
    run.stop_requested_ms.store(0);
    run.monitor_running.store(1);
    run.engine_ended_by_plugin.store(0);
    run.monitor_in_pipe_io.store(0);
    run.holds.store(2);  // its watcher's and its monitor's
    return &run;
  }
  return nullptr;
}

void SupersedeCurrentRun(int index) {
  std::lock_guard<SpinLock> hold(run_lock);
  Run* before = current_run[index];
  if (before == nullptr) return;
  current_run[index] = nullptr;
  RequestStop(*before);
}

void PublishRun(Run& run) {
  Connection& c = settings.connections[run.index];
  std::lock_guard<SpinLock> hold(run_lock);
  Run* before = current_run[run.index];
  if (before != nullptr && before != &run) RequestStop(*before);
  current_run[run.index] = &run;
  c.exit_signal.store(run.exit_signal);
  c.hOutputRead.store(run.output_read);
  c.hInputWrite.store(run.input_write);
  c.engine_process = run.process;
}

bool IsCurrent(const Run& run) {
  std::lock_guard<SpinLock> hold(run_lock);
  return CurrentLocked(run);
}

bool SetStateIfCurrent(const Run& run, int32_t state) {
  std::lock_guard<SpinLock> hold(run_lock);
  if (!CurrentLocked(run)) return false;
  settings.connections[run.index].state.store(state);
  return true;
}

bool SetAddressIfCurrent(const Run& run, const char* address) {
  std::lock_guard<SpinLock> hold(run_lock);
  if (!CurrentLocked(run)) return false;
  CopyText(session.assigned_ip, address);
  return true;
}

bool ReplaceStateIfCurrent(const Run& run, int32_t expected, int32_t state) {
  std::lock_guard<SpinLock> hold(run_lock);
  if (!CurrentLocked(run)) return false;
  return settings.connections[run.index].state.compare_exchange_strong(expected, state);
}

bool SetRestartPendingIfCurrent(const Run& run, int32_t value) {
  std::lock_guard<SpinLock> hold(run_lock);
  if (!CurrentLocked(run)) return false;
  settings.connections[run.index].restart_pending.store(value);
  return true;
}

void SignalOpenVPNExit(int index) {
  std::lock_guard<SpinLock> hold(run_lock);
  settings.connections[index].state.store(STATE_HANGING_UP);
  Run* run = current_run[index];
  if (run == nullptr) return;
  RequestStop(*run);
  if (run->exit_signal != nullptr) platform::set_event(run->exit_signal);
}

void StopRun(Run& run) {
  {
    std::lock_guard<SpinLock> hold(run_lock);
    RequestStop(run);
    if (CurrentLocked(run)) {
      settings.connections[run.index].state.store(STATE_HANGING_UP);
      if (run.exit_signal != nullptr) platform::set_event(run.exit_signal);
      return;
    }
  }
  // The event's name now belongs to the newer run's engine: this run's
  // engine is ended through its own process handle instead.
  if (run.monitor_running.load() != 0 && run.engine_ended_by_plugin.exchange(1) == 0)
    platform::terminate_process(run.process, 1);
}

void EndOverdueEngine(Run& run) {
  uint64_t asked = run.stop_requested_ms.load();
  if (asked == 0 || run.monitor_running.load() == 0) return;
  if (platform::monotonic_ms() - asked < kEngineEndGraceMs) return;
  if (run.engine_ended_by_plugin.exchange(1) != 0) {
    // Ended a poll ago or more, yet its output has not ended: some other
    // process holds the engine's pipe ends (under Wine, its console host).
    if (run.monitor_in_pipe_io.load() != 0) platform::cancel_blocking_io(run.monitor_thread);
    return;
  }
  PrintMessage("Error: the engine did not end within 10 seconds of its exit event; it was ended");
  // Its end breaks both pipes: the monitor's read returns, and a write of
  // an answer that the engine never read fails instead of waiting.
  platform::terminate_process(run.process, 1);
}

void CloseRunPipes(Run& run) {
  Connection& c = settings.connections[run.index];
  {
    std::lock_guard<SpinLock> hold(run_lock);
    ClearIfHeld(c.hInputWrite, run.input_write);
    ClearIfHeld(c.hOutputRead, run.output_read);
    ClearIfHeld(c.exit_signal, run.exit_signal);
    run.exit_signal = platform::close_and_forget(run.exit_signal);
  }
  run.input_write = platform::close_and_forget(run.input_write);
  run.output_read = platform::close_and_forget(run.output_read);
}

void ReleaseRun(Run& run) {
  if (run.holds.fetch_sub(1) != 1) return;
  Connection& c = settings.connections[run.index];
  std::lock_guard<SpinLock> hold(run_lock);
  if (c.engine_process == run.process) c.engine_process = nullptr;
  run.process = platform::close_and_forget(run.process);
  if (CurrentLocked(run)) current_run[run.index] = nullptr;
  run.number = 0;
}

int RunsInUse() {
  std::lock_guard<SpinLock> hold(run_lock);
  int in_use = 0;
  for (const Run& run : runs) in_use += run.number != 0 ? 1 : 0;
  return in_use;
}
