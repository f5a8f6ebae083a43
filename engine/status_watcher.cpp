#include "engine/status_watcher.h"

#include <cstdint>

#include "core/records.h"
#include "engine/run.h"

namespace {

constexpr uint32_t kStartWaitMs = 3000;
constexpr uint32_t kPollIntervalMs = 1000;
constexpr int kDialPollLimit = 20;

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

void Add(PollReport* report, int32_t code, int32_t error_number = 0) {
  report->codes[report->count] = code;
  report->error_numbers[report->count] = error_number;
  ++report->count;
}

// A superseded run reports nothing more (its stop thread ends its engine,
// and its last holder closes it), but for the end of a session that the
// host replaced or reset, told where it was dialed from as a hang-up of the
// host's would end it.
PollReport Superseded(const RunView& view, const Told& told) {
  PollReport report;
  if (view.session_ending) {
    if (!told.hang_up) Add(&report, EV_HANGING_UP);
    Add(&report, EV_IDLE);
  }
  report.after = view.session_ending ? PollAct::kTellEnd : PollAct::kLetGo;
  return report;
}

// The first look of a poll: the tunnel online, or still dialing. Done when
// the poll has nothing more to look at.
PollReport LookAtTheTunnel(const RunView& view, Told* told, bool* done) {
  // The host hears of a reconnect that began since the last poll even when
  // it came back online before this poll.
  const bool reconnect_begun = view.reconnects != told->reconnects;
  told->reconnects = view.reconnects;
  *done = true;
  if (!view.current) return Superseded(view, *told);

  PollReport report;
  // An engine that has said it ends is reported at its end only.
  if (view.state == STATE_ONLINE && view.engine_says_it_ends) return report;
  if (view.state == STATE_ONLINE) {
    if (reconnect_begun && told->online) {
      Add(&report, EV_DIALING);
      told->online = false;
    }
    if (told->online) {
      Add(&report, EV_STILL_ONLINE);
    } else {
      Add(&report, EV_ONLINE);
      told->dial_polls = 0;
    }
    told->online = true;
    // Something of the tunnel could not be applied: told once a run, right
    // after the online event that it concerns.
    if (!told->online_with_errors && view.applied_with_errors) {
      told->online_with_errors = true;
      Add(&report, EV_ERROR, ERR_ONLINE_WITH_ERRORS);
    }
    return report;
  }

  *done = false;
  // A reconnect is reported as the dial-up is; a run that its monitor is
  // hanging up is not dialing any more.
  const bool dialing = view.state == STATE_DIALING || view.state == STATE_REDIALING;
  if (dialing && !view.hang_up_coming && !view.engine_says_it_ends) {
    ++told->dial_polls;
    Add(&report, EV_DIALING);
    told->online = false;
    // The dial limit: the plug-in's own hang-up, of this run only (the
    // host may have dialed again during the call).
    if (told->dial_polls >= kDialPollLimit) {
      Add(&report, EV_ERROR, ERR_DIAL_TIMEOUT);
      report.after = PollAct::kHangUpAtDialLimit;
    }
  }
  return report;
}

// The second look, after the calls of the first (in which the host or the
// dial limit may have hung up): the hang-up, or the run's end.
PollReport LookAtTheEnd(const RunView& view, Told* told) {
  if (!view.current) return Superseded(view, *told);
  PollReport report;
  if (view.state == STATE_HANGING_UP) {
    if (!told->hang_up) Add(&report, EV_HANGING_UP);
    told->hang_up = true;
    report.after = PollAct::kIdleAfterHangUp;
    return report;
  }
  // Idle is reported once the run's monitor has ended and sends nothing
  // more.
  if (view.state != STATE_IDLE || view.monitor_running) return report;
  // Nothing of the run stays open once the host hears idle.
  report.before = PollAct::kCloseRun;
  // A hang-up whose engine ended before a poll saw it hanging up is
  // reported all the same.
  if (!told->hang_up && view.stop_asked) Add(&report, EV_HANGING_UP);
  Add(&report, EV_IDLE);
  report.after = PollAct::kTellEnd;
  return report;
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
    // Each look reads the run afresh; the codes sent are those of the
    // state that the look found.
    bool done = false;
    for (int look = 0; look < 2 && !done; ++look) {
      const RunView view = ViewRun(run);
      const PollReport report = look == 0 ? LookAtTheTunnel(view, &told, &done) : LookAtTheEnd(view, &told);
      if (!ApplyPollReport(run, report)) return;
    }
  }
}
