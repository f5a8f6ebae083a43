#include "engine/status_watcher.h"

#include <cstdint>

#include "core/records.h"
#include "engine/run.h"

namespace {

constexpr uint32_t kStartWaitMs = 3000;
constexpr uint32_t kPollIntervalMs = 1000;
constexpr int kDialPollLimit = 20;
// How long the watcher waits, at the run's end, for the run's other
// threads to have let go of it (they do so at once once the output ends).
constexpr uint32_t kOtherThreadsEndMs = 1000;

// Reads the state that every poll watches (connection 0's) into *state,
// and tells whether the run is still current: false when it is not, as a
// state written for a newer run is never reported by this one.
bool ReadStateWhileCurrent(const Run& run, int32_t* state) {
  *state = ConnectionState(0);
  return IsCurrent(run);
}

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

// What one poll did.
enum class Poll { kGoOn, kSuperseded, kEnd };

// What the watcher has told the host of its run so far.
struct Told {
  // Dialing polls since the last poll that told EV_ONLINE (or since the
  // start): an online moment that no poll saw does not start the count
  // again, so an engine that is never up for long still meets the limit.
  int dial_polls = 0;
  bool online = false;  // EV_ONLINE, and no EV_DIALING since
  bool hang_up = false;  // EV_HANGING_UP
  bool online_with_errors = false;  // 620
  uint32_t reconnects = 0;  // the run's reconnects that a poll has seen begin
};

// The tunnel is up but something of it could not be applied: told once a
// run, right after the online event that it concerns.
void TellOnlineErrors(Run& run, Told* told) {
  if (told->online_with_errors || run.applied_with_errors.load() == 0) return;
  told->online_with_errors = true;
  int error_number = ERR_ONLINE_WITH_ERRORS;
  TellHost(run, EV_ERROR, &error_number);
}

// The dial limit: the plug-in's own hang-up, of this run only (the host
// may have dialed again during the call).
void HangUpAtTheDialLimit(Run& run) {
  int error_number = ERR_DIAL_TIMEOUT;
  TellHost(run, EV_ERROR, &error_number);
  if (IsCurrent(run)) ReleaseRichEdit();
  StopRun(run);
}

Poll PollOnce(Run& run, Told* told) {
  // The host hears of a reconnect that began since the last poll even when
  // it came back online before this poll.
  uint32_t reconnects = run.reconnects.load();
  bool reconnect_begun = reconnects != told->reconnects;
  told->reconnects = reconnects;

  int32_t state = STATE_IDLE;
  // Each test reads the state afresh. The code sent is that of the state
  // the test found, not a second read, which could find a state that
  // names another event.
  // An engine that has said it ends is reported at its end only.
  const bool ending = run.engine_says_it_ends.load() != 0;
  if (!ReadStateWhileCurrent(run, &state)) return Poll::kSuperseded;
  if (state == STATE_ONLINE && ending) return Poll::kGoOn;
  if (state == STATE_ONLINE) {
    if (reconnect_begun && told->online) {
      TellHost(run, EV_DIALING, nullptr);
      told->online = false;
    }
    if (told->online) {
      TellHost(run, EV_STILL_ONLINE, nullptr);
    } else {
      TellHost(run, EV_ONLINE, nullptr);
      told->dial_polls = 0;
    }
    told->online = true;
    TellOnlineErrors(run, told);
    return Poll::kGoOn;
  }

  if (!ReadStateWhileCurrent(run, &state)) return Poll::kSuperseded;
  // A reconnect is reported as the dial-up is; a run that its monitor is
  // hanging up is not dialing any more.
  if ((state == STATE_DIALING || state == STATE_REDIALING) && run.hang_up_coming.load() == 0 && !ending) {
    ++told->dial_polls;
    TellHost(run, EV_DIALING, nullptr);
    told->online = false;
    if (told->dial_polls >= kDialPollLimit) HangUpAtTheDialLimit(run);
  }

  if (!ReadStateWhileCurrent(run, &state)) return Poll::kSuperseded;
  if (state == STATE_HANGING_UP) {
    if (!told->hang_up) TellHost(run, EV_HANGING_UP, nullptr);
    told->hang_up = true;
    // Only the hang-up becomes idle: a state that another thread wrote
    // during the call stays.
    ReplaceStateIfCurrent(run, STATE_HANGING_UP, STATE_IDLE);
    return Poll::kGoOn;
  }

  if (!ReadStateWhileCurrent(run, &state)) return Poll::kSuperseded;
  if (state == STATE_IDLE) {
    // Idle is reported once the run's monitor has ended and sends nothing
    // more.
    if (run.monitor_running.load() != 0) return Poll::kGoOn;
    if (!IsCurrent(run)) return Poll::kSuperseded;
    WipeCredentialsAtTheEnd(run);
    // A hang-up whose engine ended before a poll saw it hanging up is
    // reported all the same.
    bool hang_up_untold = !told->hang_up && StopWasAsked(run);
    // Nothing of the run stays open once the host hears idle; the run goes
    // back to the pool once the call has returned, so that whoever waits
    // for every run to end waits for the host's last call too.
    CloseAsTheLastHolder(run);
    if (hang_up_untold) TellHost(run, EV_HANGING_UP, nullptr);
    TellHost(run, EV_IDLE, nullptr);
    NoteEndTold(run);
    ReleaseRun(run);
    return Poll::kEnd;
  }
  return Poll::kGoOn;
}

// The session's end, as a hang-up of the host's would end it.
void TellSessionEnd(Run& run, const Told& told) {
  if (!told.hang_up) TellHost(run, EV_HANGING_UP, nullptr);
  TellHost(run, EV_IDLE, nullptr);
  NoteEndTold(run);
}

// Waits `ms` for the next poll. The monitor's end cuts short the wait
// that it comes in, so that the host hears of the run's end at once rather
// than at the next poll; true then. The event stays signalled: once seen,
// it is not waited on again.
bool WaitForThePoll(Run& run, uint32_t ms, bool* monitor_end_seen) {
  if (*monitor_end_seen || run.watcher_wake == nullptr) {
    platform::sleep_ms(ms);
    return false;
  }
  *monitor_end_seen = platform::sleep_ms_unless_signalled(run.watcher_wake, ms);
  return *monitor_end_seen;
}

}  // namespace

void WatchRun(Run& run) {
  bool monitor_end_seen = false;
  bool poll_now = WaitForThePoll(run, kStartWaitMs, &monitor_end_seen);

  Told told;
  for (;;) {
    if (!poll_now) WaitForThePoll(run, kPollIntervalMs, &monitor_end_seen);
    poll_now = false;
    Poll poll = PollOnce(run, &told);
    if (poll == Poll::kEnd) return;
    // A superseded run reports nothing more (its stop thread ends its
    // engine, and its last holder closes it), but for the end of a session
    // that the host replaced or reset, told where it was dialed from.
    if (poll == Poll::kSuperseded) {
      if (SessionEnding(run)) TellSessionEnd(run, told);
      ReleaseRun(run);
      return;
    }
  }
}
