// One engine run: one engine process from its launch to its last event.
// Everything a run owns is here: its handles, its watcher and monitor
// threads, the text its reader carries over, its launch recipe, and the
// only writes of the connection's state and the tunnel address that the
// host sees.
//
// The rules of a run:
// - The launch takes a run from a fixed pool (OpenRun), which supersedes
//   the connection's run before; the run becomes its connection's current
//   run when it is published (PublishRun).
// - Only the current run's threads write the connection's state and the
//   tunnel address and call the host; each write checks and stores under
//   the run lock, here: the monitor classifies a line and the watcher
//   decides what a poll tells, and this file applies both to the record
//   (ApplyOutputEffect, ApplyPollReport). A superseded run's threads finish
//   their own run quietly.
// - The handles are the run's own and are used only by its own threads.
//   The exit event is signalled only under the run lock.
// - Every run ends: once its stop is asked for (its exit event signalled,
//   or the run superseded), its stop thread runs the declared stop of
//   engine/stop_sequence.h, whose bounds no call of the host can stretch.
// - A run is held by its watcher, its monitor and its stop thread; each
//   lets go of its own hold (ReleaseRun, EndMonitor, AbandonRun for the
//   threads that never started), and the last one closes the whole run
//   and gives it back to the pool (the watcher, alone at the run's end,
//   closes it before EV_IDLE and gives it back after that call).
//
// Locks, always taken in this order and never the other way:
//   dial_lock (core/records.h: a whole dial-up or init_mode3's reset; the
//   end-of-session wipe only tries it). It is the one lock held across
//   slow work: the dial-up's stages read the version probe's output (up
//   to 10 s), wait the launch's 250 ms and start threads under it, so that
//   two dial-ups never interleave. Nothing that holds a lock below waits
//   for it.
//   -> the run lock (this file: a few loads, stores and handle calls)
//   -> the credentials lock (core/records.cpp: one copy of the two texts)
//   -> the platform layer's own locks.
// No lock but dial_lock is held across a read, a write, a sleep or a
// thread's start, and none at all across a call of the host.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/line_reader.h"
#include "core/records.h"
#include "platform/platform.h"

// What a run's engine is started with: made once by the dial-up's launch
// from the settings and the version probe's finding, and kept by the run:
// the launch starts the engine from it, and the run's monitor reads its
// log file and online marker from it, while the next dial-up may already
// change the settings.
struct LaunchRecipe {
  char engine_path[sizeof Settings::exe_path];
  // The engine's working folder: the connection's configuration folder.
  char folder[sizeof Connection::folder];
  uint32_t priority;  // the process priority class
  // The engine's class (EngineClass): an engine older than 2.0 beta 6 runs
  // alone and has an exit event of another name.
  int32_t legacy_engine;
  char online_marker[100];
  char log_file_path[sizeof Connection::log_file_path];
  char event_name[50];
};

// Whom a run reports to: the host's callback and context as they stood
// when the dial-up that began it launched, so that a session's events all
// go where it was dialed from.
struct RunHost {
  HostCallback callback;
  void* context;
};

struct Run {
  int index = 0;
  uint32_t number = 0;  // 0: the pool slot is free
  // The host's hang-up count when the dial-up that began this run began: a
  // later hang-up of the host applies to it.
  uint32_t host_hang_ups_seen = 0;
  // The pipe ends are written by the launch before the run's threads start
  // and cleared by its monitor under the run lock.
  platform::Handle output_read = nullptr;
  platform::Handle input_write = nullptr;
  // A handle on the engine's end of its input, never read from: the prompt
  // answers ask it whether the engine has read the last answer.
  platform::Handle input_reader = nullptr;
  platform::Handle exit_signal = nullptr;
  platform::Handle process = nullptr;
  // The monitor's thread: its blocked read is cancelled through it, and the
  // watcher waits for its end. Set by the watcher, read by the stop thread.
  std::atomic<platform::Handle> monitor_thread{nullptr};
  // The run's stop thread (engine/stop_sequence.h), and the auto-reset
  // event that wakes it: a stop request, or the end of the output.
  platform::Handle stop_thread = nullptr;
  platform::Handle stop_news = nullptr;
  // What the line reader read beyond the last line of this run.
  CarryOver carry = {};
  // What its engine was started with. The next dial-up may find another
  // engine class, and init_mode3 may empty the records, while this run
  // still reads.
  LaunchRecipe recipe = {};
  RunHost host = {};
  // Monotonic milliseconds of the first stop request; 0: none yet.
  std::atomic<uint64_t> stop_requested_ms{0};
  std::atomic<int32_t> monitor_running{0};
  // 1 once the engine's output has ended (its pipe broke or failed).
  std::atomic<int32_t> output_ended{0};
  // 1 once the stop signalled the exit event of the current run.
  std::atomic<int32_t> exit_asked{0};
  std::atomic<int32_t> engine_ended_by_plugin{0};
  // 1 while the monitor reads the engine's output or writes an answer.
  std::atomic<int32_t> monitor_in_pipe_io{0};
  // Reconnects begun (the engine restarted its tunnel while online): the
  // monitor counts them, the watcher reports each.
  std::atomic<uint32_t> reconnects{0};
  // Set by the monitor once it has told the host that the run was refused
  // (614, 615, 617), or that the server is out of reach (616) in this
  // dial-up or reconnect. Only the monitor's thread uses them.
  int32_t refusal_told = 0;
  int32_t unreachable_told = 0;
  // Set by the monitor before it tells the host of an error on which it
  // hangs up: the watcher's polls report no more dialing from then on, so
  // that the hang-up follows the error directly.
  std::atomic<int32_t> hang_up_coming{0};
  // Set by the monitor when the server refused the run's login: no prompt
  // of the run is answered from then on.
  std::atomic<int32_t> credentials_refused{0};
  // Set by the monitor when the engine has said that it ends by itself
  // (the server ended the session, it gave up reaching the server, it
  // refused its configuration): the watcher's polls report nothing but the
  // end from then on, neither online nor dialing.
  std::atomic<int32_t> engine_says_it_ends{0};
  // Set by the monitor when a route or a pushed setting could not be
  // applied; the watcher tells the host once, with the tunnel online.
  std::atomic<int32_t> applied_with_errors{0};
  // Signalled once the monitor has ended, or the host has ended the
  // session, so that the watcher reports it at once rather than at its
  // next poll. Null when it could not be made; the watcher then keeps to
  // its polls.
  platform::Handle watcher_wake = nullptr;
  // The host's calls of the run: EV_HANGING_UP told (from then on only
  // EV_IDLE goes out; under the run lock), and the calls under way.
  int32_t hang_up_told = 0;
  std::atomic<int32_t> calls_in_flight{0};
  // 1: the host ended the session (dial_up_mode3 or init_mode3 replaced
  // it); the watcher tells its end, then sets end_told and signals
  // end_told_news (manual reset, never reset), on which the next session's
  // first call of the host waits. Null when it could not be made.
  std::atomic<int32_t> session_ending{0};
  std::atomic<int32_t> end_told{0};
  platform::Handle end_told_news = nullptr;
  // 1 once the run's first call of the host has waited for the end of the
  // sessions it replaced (a bounded wait, made once).
  std::atomic<int32_t> older_ends_awaited{0};
  std::atomic<int32_t> holds{0};
};

// The host's hang-ups, counted: a dial-up or a run that began before the
// latest one has been hung up by the host.
void NoteHostHangUp();
uint32_t HostHangUpCount();
// A dial-up begins: the host's hang-ups from here on apply to the run that
// it launches. Called by the dial-up, under dial_lock.
void NoteDialUpStart();
// The host's hang-up count when the current dial-up began.
uint32_t DialUpHangUpCount();

// A free run of the pool for connection `index` with `recipe`, held by its
// watcher and its monitor (StartRunThreads adds the stop thread's hold);
// null when every run of the pool is still ending. From here on the
// connection has no current run until the next PublishRun: the run before
// is asked to stop (a superseded run's engine is ended at once), and its
// hang-ups no longer reach the exit event, whose name the new engine
// shares.
Run* OpenRun(int index, const LaunchRecipe& recipe, uint32_t host_hang_ups_seen, const RunHost& host);

// The host as it stands now, for the dial-up's launch.
RunHost SessionHost();

// The thread that calls it is one of the run's own (watcher, monitor):
// the session's end is not waited for there.
void NoteOwnThread(const Run& run);

// The host replaces or resets the session (dial_up_mode3, init_mode3): the
// connection's current run is hung up and superseded, and its watcher
// tells its end (EV_HANGING_UP, EV_IDLE) to the host it was dialed with.
// Returns once that is told, or after kSessionEndTellMs when a call of the
// host holds the watcher (or at once on one of the run's own threads,
// where the end follows the call's return). False when there was no
// session.
bool EndSession(int index);
constexpr uint32_t kSessionEndTellMs = 2000;

// Makes the run its connection's current run.
void PublishRun(Run& run);

bool IsCurrent(const Run& run);

// The connection's state as the host sees it. Every engine thread reads it
// here; the run's writes below are its only writers besides init_mode3.
int32_t ConnectionState(int index);

// ---- the monitor (engine/output_monitor.cpp) -----------------------------
// It reads and classifies the engine's lines; what a line does to the run
// is applied here, under the run lock, and told to the host from here.

// The monitor's first act, on its own thread: the state becomes dialing,
// and a host hang-up made while the engine was being started (which found
// no run to signal yet) ends the run.
void BeginMonitor(Run& run);

// How an error that a line shows is told to the host.
enum class ErrorReport {
  kNone,
  // The run's first refusal only (614, 615, 617, 618, 619).
  kFirstRefusal,
  // The server out of reach (616): once per dial-up or reconnect, unless
  // the run was refused.
  kFirstUnreachable,
  // As kFirstUnreachable, and the run's end is explained by it: no refusal
  // is told after it.
  kGaveUp,
  // At every such line, with a null context (the adapter).
  kEveryLine,
};

// What one line of the engine's output (or a prompt that the engine
// repeats unread) does to its run, in this order: the run's flags, its
// state, the tunnel address, the error report, the hang-up.
struct OutputEffect {
  static constexpr int32_t kKeepState = -1;
  int32_t state = kKeepState;  // written while the run is current
  bool begins_reconnect = false;  // once that state is written
  bool credentials_refused = false;
  bool engine_says_it_ends = false;
  bool applied_with_errors = false;
  bool tells_address = false;
  char address[16] = {};  // the tunnel address, cut to its 15 characters
  ErrorReport report = ErrorReport::kNone;
  int32_t error_number = 0;
  // The plug-in's own hang-up: the watcher reports no more dialing, and
  // the run is stopped after the error is told.
  bool hangs_up = false;
};
void ApplyOutputEffect(Run& run, const OutputEffect& effect);

// The monitor's last act, once the engine's output has ended: the error
// `error_number` (0: none) is told while the run is current, the stop
// thread hears of the end, the state settles idle, and the monitor lets
// go of its hold, waking the watcher.
void EndMonitor(Run& run, int32_t error_number);

// ---- the watcher (engine/status_watcher.cpp) -----------------------------
// Each poll reads the run at once (ViewRun), decides what the host hears,
// and has it told and done here (ApplyPollReport).

// What a look of the watcher's poll sees of its run, read at once under the
// run lock.
struct RunView {
  bool current;  // the connection's current run
  int32_t state;  // connection 0's, which every poll watches
  uint32_t reconnects;
  bool engine_says_it_ends;
  bool hang_up_coming;
  bool applied_with_errors;
  bool monitor_running;
  bool stop_asked;
  bool session_ending;  // the host ended the session (EndSession)
};
RunView ViewRun(const Run& run);

enum class PollAct {
  kNone,
  // Before the calls, at the run's end: the credentials are wiped (unless a
  // dial-up under way has stored its own), and the run is closed once its
  // other threads have let go, so that nothing of it is open when the host
  // hears EV_IDLE.
  kCloseRun,
  // After the calls: the plug-in's own hang-up of the run at the dial
  // limit.
  kHangUpAtDialLimit,
  // After the calls: the told hang-up becomes idle; a state that another
  // thread wrote during the call stays.
  kIdleAfterHangUp,
  // After the calls: the watcher has told its run's end, and lets go of
  // the run.
  kTellEnd,
  // After the calls (none): the watcher lets go of its superseded run.
  kLetGo,
};

// What one look of a poll tells the host, and what it does around that.
struct PollReport {
  PollAct before = PollAct::kNone;
  int32_t codes[4] = {};
  int32_t error_numbers[4] = {};  // EV_ERROR's number; 0 for the others
  int count = 0;
  PollAct after = PollAct::kNone;
};
// False once the watcher has let go of the run: it ends.
bool ApplyPollReport(Run& run, const PollReport& report);

// ---- the launch and the host's entry points ------------------------------

// The launch, before the run's threads start: makes the event that the
// monitor's end signals (the watcher keeps to its polls without it), the
// one that its told end signals and the stop thread's news. Returns 1, or
// 0 after printing "Error: Failed to create an event!" when one of the
// last two cannot be made.
int MakeRunSignals(Run& run);

// What the connection's current run holds open, all null when it has none
// or its monitor has closed them: for the host's entry points and tests.
struct RunHandles {
  platform::Handle output_read;
  platform::Handle input_write;
  platform::Handle exit_signal;
  platform::Handle process;
};
RunHandles CurrentRunHandles(int index);

// Marks the connection as hanging up and signals its current run's exit
// event, if any.
void SignalOpenVPNExit(int index);

// ---- the stop thread (engine/stop_sequence.cpp) --------------------------

bool StopWasAsked(const Run& run);
bool OutputHasEnded(const Run& run);
// Waits up to `ms` real milliseconds for news for the stop thread: a stop
// request or the end of the output.
void WaitForStopNews(Run& run, uint32_t ms);
// The two acts of the stop answer whether they acted, so that the stop
// waits only after an act; neither reports a failure of its own (each
// says why).
// Signals the exit event while the run is current. False when a newer run
// has the connection (and the event's name): nothing was signalled.
bool AskEngineToExit(Run& run);
// Ends the engine's process, once; says so when the engine was asked to
// exit first and did not. False when it had been ended already.
bool EndEngineProcess(Run& run);
// Cancels the pipe read or write that the monitor waits in, if any.
void CancelBlockedIo(Run& run);

// ---- the end of a run ----------------------------------------------------

// Lets go of one hold. The last closes everything the run holds (its pipe
// ends, exit event, process, signals and thread handles) and returns it to
// the pool: this is the one place where a run is closed.
void ReleaseRun(Run& run);

// The end of a run whose monitor never started: its engine, if one was
// started, is ended, and the monitor's and the watcher's holds are let go.
void AbandonRun(Run& run);

// Runs of the pool that are in use (for tests and benchmarks).
int RunsInUse();
