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

// Guards the pool, the current runs, the connections' state writes of the
// runs and the exit events (the lock order is in run.h).
SpinLock run_lock;
Run runs[kRunPool];
Run* current_run[MAX_CONNECTIONS];
uint32_t last_run_number = 0;
std::atomic<uint32_t> host_hang_ups{0};
// The host's hang-up count when the current dial-up began.
std::atomic<uint32_t> dial_up_hang_ups{0};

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

void NoteDialUpStart() { dial_up_hang_ups.store(host_hang_ups.load()); }

uint32_t DialUpHangUpCount() { return dial_up_hang_ups.load(); }

bool HostHungUp(const Run& run) { return host_hang_ups.load() != run.host_hang_ups_seen; }

Run* OpenRun(int index, const EngineClass& engine, uint32_t host_hang_ups_seen) {
  std::lock_guard<SpinLock> hold(run_lock);
  for (Run& run : runs) {
    if (run.number != 0) continue;
    run.number = ++last_run_number == 0 ? ++last_run_number : last_run_number;
    run.index = index;
    run.host_hang_ups_seen = host_hang_ups_seen;
    run.output_read = run.input_write = run.input_reader = run.exit_signal = run.process = nullptr;
    run.monitor_thread = nullptr;
    run.carry.pending = 0;
    run.carry.text[0] = '\0';
    run.legacy_engine = engine.legacy_engine;
    CopyText(run.online_marker, engine.online_marker != nullptr ? engine.online_marker : "");
    CopyText(run.log_file_path, settings.connections[index].log_file_path);
    run.stop_requested_ms.store(0);
    run.monitor_running.store(1);
    run.engine_ended_by_plugin.store(0);
    run.monitor_in_pipe_io.store(0);
    run.restart_pending.store(0);
    run.reconnects.store(0);
    run.refusal_told = 0;
    run.unreachable_told = 0;
    run.hang_up_coming.store(0);
    run.credentials_refused.store(0);
    run.engine_says_it_ends.store(0);
    run.applied_with_errors.store(0);
    run.monitor_ended = nullptr;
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
  std::lock_guard<SpinLock> hold(run_lock);
  Run* before = current_run[run.index];
  if (before != nullptr && before != &run) RequestStop(*before);
  current_run[run.index] = &run;
}

bool IsCurrent(const Run& run) {
  std::lock_guard<SpinLock> hold(run_lock);
  return CurrentLocked(run);
}

int32_t ConnectionState(int index) { return settings.connections[index].state.load(); }

bool SetStateIfCurrent(const Run& run, int32_t state) {
  std::lock_guard<SpinLock> hold(run_lock);
  if (!CurrentLocked(run)) return false;
  settings.connections[run.index].state.store(state);
  return true;
}

char* SetAddressIfCurrent(const Run& run, const char* address) {
  std::lock_guard<SpinLock> hold(run_lock);
  if (!CurrentLocked(run)) return nullptr;
  CopyText(session.assigned_ip, address);
  return session.assigned_ip;
}

bool ReplaceStateIfCurrent(const Run& run, int32_t expected, int32_t state) {
  std::lock_guard<SpinLock> hold(run_lock);
  if (!CurrentLocked(run)) return false;
  return settings.connections[run.index].state.compare_exchange_strong(expected, state);
}

RunHandles CurrentRunHandles(int index) {
  std::lock_guard<SpinLock> hold(run_lock);
  const Run* run = current_run[index];
  if (run == nullptr) return RunHandles{nullptr, nullptr, nullptr, nullptr};
  return RunHandles{run->output_read, run->input_write, run->exit_signal, run->process};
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
  // Its end breaks its output pipe, so the monitor's read returns. A
  // write of an answer never waits on it: the monitor writes one only
  // when the engine has read the one before (engine/prompts.h).
  platform::terminate_process(run.process, 1);
}

void CloseRunPipes(Run& run) {
  Handle input_write = nullptr;
  Handle input_reader = nullptr;
  Handle output_read = nullptr;
  {
    std::lock_guard<SpinLock> hold(run_lock);
    input_write = run.input_write;
    input_reader = run.input_reader;
    output_read = run.output_read;
    run.input_write = run.input_reader = run.output_read = nullptr;
    run.exit_signal = platform::close_and_forget(run.exit_signal);
  }
  // A pipe end is closed outside the lock: its close may wait for a read
  // that is being cancelled.
  platform::close_and_forget(input_write);
  platform::close_and_forget(input_reader);
  platform::close_and_forget(output_read);
}

void ReleaseRun(Run& run) {
  if (run.holds.fetch_sub(1) != 1) return;
  std::lock_guard<SpinLock> hold(run_lock);
  run.process = platform::close_and_forget(run.process);
  run.monitor_ended = platform::close_and_forget(run.monitor_ended);
  if (CurrentLocked(run)) current_run[run.index] = nullptr;
  run.number = 0;
}

void EndMonitor(Run& run) {
  // The watcher holds the run until the monitor says it no longer runs, so
  // the monitor lets go first and says so last: from then on it touches
  // nothing of the run, and the watcher may close what is left.
  if (run.monitor_ended != nullptr) platform::set_event(run.monitor_ended);
  ReleaseRun(run);
  run.monitor_running.store(0);
}

void CloseEndedRun(Run& run) {
  std::lock_guard<SpinLock> hold(run_lock);
  run.process = platform::close_and_forget(run.process);
  run.monitor_ended = platform::close_and_forget(run.monitor_ended);
}

void BeginReconnect(Run& run) {
  run.unreachable_told = 0;
  run.reconnects.fetch_add(1);
}

bool TakeRefusalReport(Run& run) {
  if (run.refusal_told != 0) return false;
  run.refusal_told = 1;
  return true;
}

bool TakeUnreachableReport(Run& run) {
  if (run.refusal_told != 0 || run.unreachable_told != 0) return false;
  run.unreachable_told = 1;
  return true;
}

void MakeMonitorEndedSignal(Run& run) { run.monitor_ended = platform::create_event(true, false, nullptr); }

void AbandonRun(Run& run) {
  if (run.process != nullptr) platform::terminate_process(run.process, 1);
  CloseRunPipes(run);
  run.monitor_running.store(0);
  ReleaseRun(run);  // the monitor's hold
  ReleaseRun(run);  // the watcher's
}

int RunsInUse() {
  std::lock_guard<SpinLock> hold(run_lock);
  int in_use = 0;
  for (const Run& run : runs) in_use += run.number != 0 ? 1 : 0;
  return in_use;
}
