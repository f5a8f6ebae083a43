#include "engine/run.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "core/bounded_text.h"
#include "core/print_message.h"
#include "core/records.h"

using platform::Handle;

namespace {

// Enough for a session and the runs still ending behind it: a superseded
// or stopped run ends within the bounds of its declared stop.
constexpr int kRunPool = 16;

// Guards the pool, the current runs, the connections' state writes of the
// runs and the exit events (the lock order is in run.h).
SpinLock run_lock;
Run runs[kRunPool];
Run* current_run[MAX_CONNECTIONS];
uint32_t last_run_number = 0;
std::atomic<uint32_t> host_hang_ups{0};
// The run whose watcher or monitor this thread is, if any.
thread_local const Run* own_run = nullptr;
// The host's hang-up count when the current dial-up began.
std::atomic<uint32_t> dial_up_hang_ups{0};

// Under run_lock.
void RequestStop(Run& run) {
  uint64_t none = 0;
  uint64_t now = platform::monotonic_ms();
  run.stop_requested_ms.compare_exchange_strong(none, now == 0 ? 1 : now);
  if (run.stop_news != nullptr) platform::set_event(run.stop_news);
}

// Under run_lock.
bool CurrentLocked(const Run& run) { return current_run[run.index] == &run; }

bool HostHungUp(const Run& run) { return host_hang_ups.load() != run.host_hang_ups_seen; }

}  // namespace

void NoteHostHangUp() { host_hang_ups.fetch_add(1); }

uint32_t HostHangUpCount() { return host_hang_ups.load(); }

void NoteDialUpStart() { dial_up_hang_ups.store(host_hang_ups.load()); }

uint32_t DialUpHangUpCount() { return dial_up_hang_ups.load(); }

RunHost SessionHost() { return RunHost{session.host_callback.load(), session.host_context.load()}; }

Run* OpenRun(int index, const LaunchRecipe& recipe, uint32_t host_hang_ups_seen, const RunHost& host) {
  std::lock_guard<SpinLock> hold(run_lock);
  Run* before = current_run[index];
  current_run[index] = nullptr;
  if (before != nullptr) RequestStop(*before);
  for (Run& run : runs) {
    if (run.number != 0) continue;
    run.number = ++last_run_number == 0 ? ++last_run_number : last_run_number;
    run.index = index;
    run.host_hang_ups_seen = host_hang_ups_seen;
    run.output_read = run.input_write = run.input_reader = run.exit_signal = run.process = nullptr;
    run.monitor_thread.store(nullptr);
    run.stop_thread = run.stop_news = nullptr;
    run.carry.pending = 0;
    run.carry.text[0] = '\0';
    run.recipe = recipe;
    run.host = host;
    run.hang_up_told = 0;
    run.refusal_told = 0;
    run.unreachable_told = 0;
    run.stop_requested_ms.store(0);
    run.reconnects.store(0);
    run.monitor_running.store(1);
    // The run's flags and counts, all clear at its start.
    std::atomic<int32_t>* const cleared[] = {
        &run.calls_in_flight,   &run.session_ending,        &run.end_told,           &run.older_ends_awaited,
        &run.output_ended,      &run.exit_asked,            &run.engine_ended_by_plugin, &run.monitor_in_pipe_io,
        &run.hang_up_coming,    &run.credentials_refused,   &run.engine_says_it_ends, &run.applied_with_errors};
    for (std::atomic<int32_t>* flag : cleared) flag->store(0);
    run.watcher_wake = run.end_told_news = nullptr;
    run.holds.store(2);  // its watcher's and its monitor's
    return &run;
  }
  return nullptr;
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

RunHandles CurrentRunHandles(int index) {
  std::lock_guard<SpinLock> hold(run_lock);
  const Run* run = current_run[index];
  if (run == nullptr) return RunHandles{nullptr, nullptr, nullptr, nullptr};
  return RunHandles{run->output_read, run->input_write, run->exit_signal, run->process};
}

namespace {

// Record writes of a run's threads: made only while the run is current.
// False (nothing written) when it is not.
bool SetStateIfCurrent(const Run& run, int32_t state) {
  std::lock_guard<SpinLock> hold(run_lock);
  if (!CurrentLocked(run)) return false;
  settings.connections[run.index].state.store(state);
  return true;
}

// Stores the tunnel address and returns the text that the host is given
// (it stays where it is until the next address or init_mode3); null when
// the run is not current.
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

// Under run_lock, while the run is current.
void HangUpLocked(Run& run) {
  settings.connections[run.index].state.store(STATE_HANGING_UP);
  RequestStop(run);
  if (run.exit_signal != nullptr) platform::set_event(run.exit_signal);
  run.exit_asked.store(1);
}

// The plug-in's own hang-up of a run (dial timeout, certificate errors):
// a current run is hung up as SignalOpenVPNExit does; a superseded one,
// whose exit event's name belongs to the newer run, has its engine ended
// by its stop thread at once.
void StopRun(Run& run) {
  std::lock_guard<SpinLock> hold(run_lock);
  if (CurrentLocked(run)) {
    HangUpLocked(run);
  } else {
    RequestStop(run);  // its stop thread ends its engine
  }
}

// One real millisecond between two looks at what another of the run's
// threads is about to do (a test's faster clock would make it a spin).
void PauseForHandOver() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

}  // namespace

void SignalOpenVPNExit(int index) {
  std::lock_guard<SpinLock> hold(run_lock);
  settings.connections[index].state.store(STATE_HANGING_UP);
  if (current_run[index] != nullptr) HangUpLocked(*current_run[index]);
}

bool StopWasAsked(const Run& run) { return run.stop_requested_ms.load() != 0; }

bool OutputHasEnded(const Run& run) { return run.output_ended.load() != 0; }

void WaitForStopNews(Run& run, uint32_t ms) { platform::wait_event(run.stop_news, ms); }

bool AskEngineToExit(Run& run) {
  std::lock_guard<SpinLock> hold(run_lock);
  // A signal that fails is not reported: the stop's next step ends the
  // engine after its wait, and says so.
  // Asked already while it was current: the engine has its time to obey.
  if (run.exit_asked.load() != 0) return true;
  if (!CurrentLocked(run)) return false;
  if (run.exit_signal != nullptr) platform::set_event(run.exit_signal);
  run.exit_asked.store(1);
  return true;
}

bool EndEngineProcess(Run& run) {
  if (run.engine_ended_by_plugin.exchange(1) != 0) return false;
  if (run.exit_asked.load() != 0)
    PrintMessage("Error: the engine did not end within 10 seconds of its exit event; it was ended");
  // Its end breaks its output pipe, so the monitor's read returns. A
  // write of an answer never waits on it: the monitor writes one only
  // when the engine has read the one before (engine/prompts.h). An end
  // that fails is not reported: it fails for an engine that has ended by
  // now, and one that still held its pipes would have its blocked read
  // cancelled by the stop's next step.
  platform::terminate_process(run.process, 1);
  return true;
}

// Nothing to cancel is the rule, not a fault: the result is not asked.
void CancelBlockedIo(Run& run) {
  if (run.monitor_in_pipe_io.load() != 0) platform::cancel_blocking_io(run.monitor_thread.load());
}

namespace {

// The engine's output has ended: the stop thread is woken.
void NoteOutputEnded(Run& run) {
  run.output_ended.store(1);
  if (run.stop_news != nullptr) platform::set_event(run.stop_news);
}

// The one close of a run, by the last of its holders (or by the holder of
// the one hold left, before it tells the host the run's end): nothing else
// of the run runs by now but SignalOpenVPNExit, which finds it no longer
// current. With `give_back`, the run goes back to the pool.
void CloseRun(Run& run, bool give_back) {
  Handle held[] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  {
    std::lock_guard<SpinLock> hold(run_lock);
    if (CurrentLocked(run)) current_run[run.index] = nullptr;
    Handle* fields[] = {&run.input_write,  &run.input_reader, &run.output_read,   &run.exit_signal,
                        &run.process,      &run.watcher_wake, &run.end_told_news, &run.stop_news,
                        &run.stop_thread};
    constexpr size_t kFields = sizeof fields / sizeof fields[0];
    static_assert(kFields + 1 == sizeof held / sizeof held[0], "one place for each handle and the monitor's");
    for (size_t i = 0; i < kFields; ++i) {
      held[i] = *fields[i];
      *fields[i] = nullptr;
    }
    held[kFields] = run.monitor_thread.exchange(nullptr);
  }
  // Outside the lock: a close is a system call.
  for (Handle handle : held)
    if (handle != nullptr) platform::close_handle(handle);
  if (!give_back) return;
  std::lock_guard<SpinLock> hold(run_lock);
  run.number = 0;
}

// The watcher at the run's end, while its hold is the only one left:
// closes everything as the last release would, so that nothing of the run
// is open when the host hears EV_IDLE; the run stays the watcher's until
// it lets go (after that call has returned). False, closing nothing, while
// another holder remains.
bool CloseRunIfOnlyHolder(Run& run) {
  if (run.holds.load() != 1) return false;
  CloseRun(run, false);
  return true;
}

}  // namespace

void ReleaseRun(Run& run) {
  if (run.holds.fetch_sub(1) == 1) CloseRun(run, true);
}

void AbandonRun(Run& run) {
  if (run.process != nullptr) EndEngineProcess(run);
  run.monitor_running.store(0);
  NoteOutputEnded(run);  // a stop thread that was started ends
  ReleaseRun(run);  // the monitor's hold
  ReleaseRun(run);  // the watcher's
}

int MakeRunSignals(Run& run) {
  Handle wake = platform::create_event(true, false, nullptr);
  Handle end_told = platform::create_event(true, false, nullptr);
  Handle news = platform::create_event(false, false, nullptr);
  {
    // The run is published already: a hang-up may read them now. Those
    // that were made stay in the run, whose abandonment closes them.
    std::lock_guard<SpinLock> hold(run_lock);
    run.watcher_wake = wake;
    run.end_told_news = end_told;
    run.stop_news = news;
  }
  if (end_told != nullptr && news != nullptr) return 1;
  PrintMessage("Error: Failed to create an event!");
  return 0;
}

namespace {

// The end-told signal of a session of the connection, older than `run`,
// that the host replaced and whose end its watcher has not told yet: a
// second handle of it, which the caller closes, since the older run may be
// closed while it is waited on. Null when there is none to wait for.
Handle OlderEndToAwait(const Run& run) {
  std::lock_guard<SpinLock> hold(run_lock);
  for (const Run& other : runs) {
    if (&other == &run || other.number == 0 || other.index != run.index || other.end_told_news == nullptr) continue;
    if (other.number > run.number || other.session_ending.load() == 0 || other.end_told.load() != 0) continue;
    Handle told = nullptr;
    if (platform::duplicate_handle(other.end_told_news, &told, false)) return told;
  }
  return nullptr;
}

// A dial-up made inside a callback of the session it replaces returns before
// that session's end can be told (it is told once the callback returns):
// the new session's first call waits for it, so that the host hears the old
// end before anything of the new session. Bounded, once per run.
void AwaitOlderEnds(Run& run) {
  if (run.older_ends_awaited.load() != 0) return;
  const uint64_t deadline = platform::monotonic_ms() + kSessionEndTellMs;
  for (Handle told = OlderEndToAwait(run); told != nullptr; told = OlderEndToAwait(run)) {
    const uint64_t now = platform::monotonic_ms();
    const bool in_time = now < deadline && platform::wait_event(told, static_cast<uint32_t>(deadline - now));
    platform::close_handle(told);
    if (!in_time) break;
  }
  run.older_ends_awaited.store(1);
}

void CallThroughGate(Run& run, void* context, int32_t code, void* data) {
  if (run.host.callback == nullptr) return;
  AwaitOlderEnds(run);
  {
    std::lock_guard<SpinLock> hold(run_lock);
    if (run.hang_up_told != 0 && code != EV_IDLE) return;
    if (code == EV_HANGING_UP) run.hang_up_told = 1;
    run.calls_in_flight.fetch_add(1);
  }
  // The calls of the run's other thread that went out before the hang-up
  // return first: none of them is heard after it.
  while (code == EV_HANGING_UP && run.calls_in_flight.load() > 1) PauseForHandOver();
  run.host.callback(context, code, data);
  run.calls_in_flight.fetch_sub(1);
}

// Calls the run's host with an event, on the run's own threads: with its
// context, or (the adapter error) with a null one. After EV_HANGING_UP
// nothing but EV_IDLE goes out, and EV_HANGING_UP waits for the run's
// other calls under way to return, so that none comes after it.
void TellHost(Run& run, int32_t code, void* data) { CallThroughGate(run, run.host.context, code, data); }

void TellHostWithoutContext(Run& run, int32_t code, void* data) { CallThroughGate(run, nullptr, code, data); }

// The watcher has told the ended session's end.
void NoteEndTold(Run& run) {
  std::lock_guard<SpinLock> hold(run_lock);
  run.end_told.store(1);
  if (run.end_told_news != nullptr) platform::set_event(run.end_told_news);
}

}  // namespace

void NoteOwnThread(const Run& run) { own_run = &run; }

bool EndSession(int index) {
  Run* run = nullptr;
  {
    std::lock_guard<SpinLock> hold(run_lock);
    run = current_run[index];
    if (run == nullptr) return false;
    // Held while the end is waited for; a run whose last hold has gone is
    // being closed already and has told its end.
    int32_t holds = run->holds.load();
    while (holds > 0 && !run->holds.compare_exchange_weak(holds, holds + 1)) {
    }
    if (holds == 0) return false;
    HangUpLocked(*run);
    run->session_ending.store(1);
    current_run[index] = nullptr;
    settings.connections[index].state.store(STATE_IDLE);
  }
  if (run->watcher_wake != nullptr) platform::set_event(run->watcher_wake);
  if (own_run != run) {
    uint64_t deadline = platform::monotonic_ms() + kSessionEndTellMs;
    while (run->end_told.load() == 0 && platform::monotonic_ms() < deadline) PauseForHandOver();
  }
  ReleaseRun(*run);
  return true;
}

// ---- the monitor ------------------------------------------------------------

void BeginMonitor(Run& run) {
  own_run = &run;
  SetStateIfCurrent(run, STATE_DIALING);
  if (HostHungUp(run)) StopRun(run);
}

namespace {

// A reconnect of the run begins: a server out of reach is told again in it.
void BeginReconnect(Run& run) {
  run.unreachable_told = 0;
  run.reconnects.fetch_add(1);
}

// True for the first refusal of the run, which is to be told; false for
// every later one. Only the monitor's thread uses these two.
bool TakeRefusalReport(Run& run) {
  if (run.refusal_told != 0) return false;
  run.refusal_told = 1;
  return true;
}

// True for the first report of a server out of reach in this dial-up or
// reconnect, unless the run was refused.
bool TakeUnreachableReport(Run& run) {
  if (run.refusal_told != 0 || run.unreachable_told != 0) return false;
  run.unreachable_told = 1;
  return true;
}

void TellErrorReport(Run& run, ErrorReport report, int32_t number) {
  int error_number = number;
  bool tell = false;
  switch (report) {
    case ErrorReport::kNone:
      return;
    case ErrorReport::kFirstRefusal:
      tell = TakeRefusalReport(run);
      break;
    case ErrorReport::kFirstUnreachable:
      tell = TakeUnreachableReport(run);
      break;
    case ErrorReport::kGaveUp:
      tell = TakeUnreachableReport(run);
      TakeRefusalReport(run);
      break;
    case ErrorReport::kEveryLine:
      TellHostWithoutContext(run, EV_ERROR, &error_number);
      return;
  }
  if (tell && IsCurrent(run)) TellHost(run, EV_ERROR, &error_number);
}

}  // namespace

void ApplyOutputEffect(Run& run, const OutputEffect& effect) {
  // From a refusal on no prompt of the run is answered: the refused
  // credentials are never sent again.
  if (effect.credentials_refused) run.credentials_refused.store(1);
  // Set before the error is told, so that the hang-up follows the error
  // with no dialing between.
  if (effect.hangs_up) run.hang_up_coming.store(1);
  if (effect.engine_says_it_ends) run.engine_says_it_ends.store(1);
  if (effect.applied_with_errors) run.applied_with_errors.store(1);
  if (effect.state != OutputEffect::kKeepState && SetStateIfCurrent(run, effect.state) && effect.begins_reconnect)
    BeginReconnect(run);
  if (effect.tells_address) {
    char* address = SetAddressIfCurrent(run, effect.address);
    if (address != nullptr) TellHost(run, EV_ADDRESS, address);
  }
  TellErrorReport(run, effect.report, effect.error_number);
  if (effect.hangs_up) StopRun(run);
}

void EndMonitor(Run& run, int32_t error_number) {
  int told_number = error_number;
  if (error_number != 0 && IsCurrent(run)) TellHost(run, EV_ERROR, &told_number);
  NoteOutputEnded(run);
  // Only the run that is still the connection's current one settles it.
  SetStateIfCurrent(run, STATE_IDLE);
  if (own_run == &run) own_run = nullptr;
  // Said before its hold goes: the holder that closes the run may be the
  // watcher, which waits for this.
  run.monitor_running.store(0);
  if (run.watcher_wake != nullptr) platform::set_event(run.watcher_wake);
  ReleaseRun(run);
}

// ---- the watcher ------------------------------------------------------------

RunView ViewRun(const Run& run) {
  std::lock_guard<SpinLock> hold(run_lock);
  RunView view;
  view.current = CurrentLocked(run);
  view.state = settings.connections[0].state.load();
  view.reconnects = run.reconnects.load();
  view.engine_says_it_ends = run.engine_says_it_ends.load() != 0;
  view.hang_up_coming = run.hang_up_coming.load() != 0;
  view.applied_with_errors = run.applied_with_errors.load() != 0;
  view.monitor_running = run.monitor_running.load() != 0;
  view.stop_asked = run.stop_requested_ms.load() != 0;
  view.session_ending = run.session_ending.load() != 0;
  return view;
}

namespace {

// How long the watcher waits, at the run's end, for the run's other
// threads to have let go of it (they do so at once once the output ends).
constexpr uint32_t kOtherThreadsEndMs = 1000;

// The session has ended for good: nothing needs the credentials any more.
// A dial-up under way stores its own, so they are left to it.
void WipeCredentialsAtTheEnd(const Run& run) {
  if (!dial_lock.try_lock()) return;
  if (IsCurrent(run)) WipeCredentials();
  dial_lock.unlock();
}

// The run's other threads are given the moment they take to end (a poll
// that comes at the monitor's end may find it ending); then the watcher,
// the last holder, closes the run.
void CloseAsTheLastHolder(Run& run) {
  platform::wait_for_thread_end(run.monitor_thread.load(), kOtherThreadsEndMs);
  platform::wait_for_thread_end(run.stop_thread, kOtherThreadsEndMs);
  const uint64_t deadline = platform::monotonic_ms() + kOtherThreadsEndMs;
  while (run.holds.load() > 1 && platform::monotonic_ms() < deadline) PauseForHandOver();
  CloseRunIfOnlyHolder(run);
}

}  // namespace

bool ApplyPollReport(Run& run, const PollReport& report) {
  if (report.before == PollAct::kCloseRun) {
    WipeCredentialsAtTheEnd(run);
    CloseAsTheLastHolder(run);
  }
  for (int i = 0; i < report.count; ++i) {
    int error_number = report.error_numbers[i];
    TellHost(run, report.codes[i], report.codes[i] == EV_ERROR ? &error_number : nullptr);
  }
  switch (report.after) {
    case PollAct::kNone:
    case PollAct::kCloseRun:
      return true;
    case PollAct::kHangUpAtDialLimit:
      if (IsCurrent(run)) ReleaseRichEdit();
      StopRun(run);
      return true;
    case PollAct::kIdleAfterHangUp:
      ReplaceStateIfCurrent(run, STATE_HANGING_UP, STATE_IDLE);
      return true;
    case PollAct::kTellEnd:
      NoteEndTold(run);
      ReleaseRun(run);
      return false;
    case PollAct::kLetGo:
      ReleaseRun(run);
      return false;
  }
  return true;
}

int RunsInUse() {
  std::lock_guard<SpinLock> hold(run_lock);
  int in_use = 0;
  for (const Run& run : runs) in_use += run.number != 0 ? 1 : 0;
  return in_use;
}
