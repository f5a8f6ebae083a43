#include "engine/status_watcher.h"

#include <cstdint>

#include "core/records.h"
#include "engine/host_events.h"
#include "engine/run.h"

namespace {

constexpr uint32_t kStartWaitMs = 3000;
constexpr uint32_t kPollIntervalMs = 1000;
constexpr int kDialPollLimit = 20;

// Reads the state that every poll watches (connection 0's) into *state.
// False when the run is no longer current: a state written for a newer run
// is never reported by this one.
bool ReadState(const Run& run, int32_t* state) {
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

// What one poll did.
enum class Poll { kGoOn, kSuperseded, kEnd };

Poll PollOnce(Run& run, int* dial_polls, bool* online_reported) {
  int32_t state = STATE_IDLE;
  // Each test reads the state afresh. The code sent is that of the state
  // the test found (the numbers are the same), not a second read, which
  // could find a state that names another event.
  if (!ReadState(run, &state)) return Poll::kSuperseded;
  if (state == STATE_ONLINE) {
    TellHost(*online_reported ? EV_STILL_ONLINE : EV_ONLINE, nullptr);
    *online_reported = true;
    return Poll::kGoOn;
  }

  if (!ReadState(run, &state)) return Poll::kSuperseded;
  if (state == STATE_DIALING) {
    ++*dial_polls;
    TellHost(EV_DIALING, nullptr);
    if (*dial_polls >= kDialPollLimit) {
      int error_number = ERR_DIAL_TIMEOUT;
      TellHost(EV_ERROR, &error_number);
      // The plug-in's own hang-up, of this run only (the host may have
      // dialed again during the call): a pending restart still applies.
      if (IsCurrent(run)) ReleaseRichEdit();
      StopRun(run);
    }
  }

  if (!ReadState(run, &state)) return Poll::kSuperseded;
  if (state == STATE_HANGING_UP) {
    TellHost(EV_HANGING_UP, nullptr);
    // Only the hang-up becomes idle: a state that another thread wrote
    // during the call stays.
    ReplaceStateIfCurrent(run, STATE_HANGING_UP, STATE_IDLE);
    return Poll::kGoOn;
  }

  if (!ReadState(run, &state)) return Poll::kSuperseded;
  if (state == STATE_IDLE) {
    // Idle is reported once the run's monitor has closed its handles and
    // sends nothing more; a monitor that launches a restart ends after the
    // new run is current, and this run is then superseded.
    if (run.monitor_running.load() != 0) return Poll::kGoOn;
    if (!IsCurrent(run)) return Poll::kSuperseded;
    WipeCredentialsAtTheEnd(run);
    // Nothing of the monitor stays open once the host hears idle.
    run.monitor_thread = platform::close_and_forget(run.monitor_thread);
    TellHost(EV_IDLE, nullptr);
    return Poll::kEnd;
  }
  return Poll::kGoOn;
}

}  // namespace

void WatchRun(Run& run) {
  platform::sleep_ms(kStartWaitMs);

  int dial_polls = 0;
  bool online_reported = false;
  bool superseded = false;
  for (;;) {
    platform::sleep_ms(kPollIntervalMs);
    EndOverdueEngine(run);
    // A superseded run reports nothing more; its watcher stays until the
    // run's monitor has ended, so that an engine that outstays its stop is
    // still ended.
    if (!superseded) {
      Poll poll = PollOnce(run, &dial_polls, &online_reported);
      if (poll == Poll::kEnd) return;
      superseded = poll == Poll::kSuperseded;
    }
    if (superseded && run.monitor_running.load() == 0) return;
  }
}
