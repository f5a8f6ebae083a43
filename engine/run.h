// One engine run: one engine process from its launch to its last event.
// Everything a run owns is here: its handles, its watcher and monitor
// threads, the text its reader carries over, its restart request, and the
// only writes of the connection's state and the tunnel address that the
// host sees.
//
// The rules of a run:
// - The launch takes a run from a fixed pool (OpenRun). It becomes its
//   connection's current run when it is published (PublishRun); the launch
//   supersedes the connection's run before (SupersedeCurrentRun) before it
//   makes the new engine's exit event.
// - Only the current run's threads write the connection's state and the
//   tunnel address and call the host; each write checks and stores under
//   the run lock (the *IfCurrent calls). A superseded run's threads finish
//   their own run quietly.
// - The handles are the run's own and are used only by its own threads:
//   the monitor closes the pipe ends and the exit event at its end
//   (CloseRunPipes); the process handle is closed when the run goes back to
//   the pool. The exit event is signalled and closed only under the run
//   lock.
// - Every run ends: a run whose stop was asked for (its exit event
//   signalled, or superseded) and whose engine has not ended 10 s later has
//   its engine ended by its watcher (EndOverdueEngine); a pipe read or
//   write of its monitor that still waits once that engine has ended is
//   cancelled (another process may hold the engine's pipe ends).
// - The run goes back to the pool once its watcher and its monitor have
//   both let it go (ReleaseRun); a run whose monitor never started is ended
//   at once (AbandonRun).
//
// Locks, always taken in this order and never the other way:
//   dial_lock (core/records.h: a whole dial-up or init_mode3's reset; the
//   restart and the end-of-session wipe only try it)
//   -> the run lock (this file: a few loads, stores and handle calls)
//   -> the credentials lock (core/records.cpp: one copy of the two texts)
//   -> the platform layer's own locks.
// No lock is held across a read, a write, a sleep, a thread's start or a
// call of the host.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/engine_class.h"
#include "core/line_reader.h"
#include "core/records.h"
#include "platform/platform.h"

struct Run {
  int index = 0;
  uint32_t number = 0;  // 0: the pool slot is free
  // The host's hang-up count when the dial-up that began this run (or the
  // run it restarts) began: a later hang-up of the host applies to it.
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
  // The monitor's thread, held by the watcher, which outlives the monitor.
  platform::Handle monitor_thread = nullptr;
  // What the line reader read beyond the last line of this run.
  CarryOver carry = {};
  // The class of the engine it was launched with (a restart launches the
  // same class): the next dial-up's version probe may find another while
  // this run still reads.
  int32_t legacy_engine = 0;
  char online_marker[sizeof Settings::online_marker] = {};
  // The connection's log file at the launch: init_mode3 may empty the
  // record before the monitor opens it.
  char log_file_path[sizeof Connection::log_file_path] = {};
  // Monotonic milliseconds of the first stop request; 0: none yet.
  std::atomic<uint64_t> stop_requested_ms{0};
  std::atomic<int32_t> monitor_running{0};
  std::atomic<int32_t> engine_ended_by_plugin{0};
  // 1 while the monitor reads the engine's output or writes an answer.
  std::atomic<int32_t> monitor_in_pipe_io{0};
  // 1: the engine is to be started again once this run has been hung up
  // by the plug-in (a credential failure was seen while it dialed).
  std::atomic<int32_t> restart_pending{0};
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
  // Signalled once the monitor has ended, so that the watcher reports the
  // end at once rather than at its next poll. Null when it could not be
  // made; the watcher then keeps to its polls.
  platform::Handle monitor_ended = nullptr;
  std::atomic<int32_t> holds{0};
};

// How long an engine may take to end after its stop was asked for.
constexpr uint64_t kEngineEndGraceMs = 10000;

// The host's hang-ups, counted: a dial-up or a run that began before the
// latest one has been hung up by the host.
void NoteHostHangUp();
uint32_t HostHangUpCount();
bool HostHungUp(const Run& run);
// A dial-up begins: the host's hang-ups from here on apply to the run that
// it launches. Called by the dial-up, under dial_lock.
void NoteDialUpStart();
// The host's hang-up count when the current dial-up began.
uint32_t DialUpHangUpCount();

// A free run of the pool for connection `index` with an engine of class
// `engine`, held by its watcher and its monitor, with the
// connection's log file as it stands; null when every run of the pool is
// still ending.
Run* OpenRun(int index, const EngineClass& engine, uint32_t host_hang_ups_seen);

// From here on the connection has no current run until the next
// PublishRun; the run before is asked to stop (its engine ends at the
// latest kEngineEndGraceMs later).
void SupersedeCurrentRun(int index);

// Makes the run its connection's current run.
void PublishRun(Run& run);

bool IsCurrent(const Run& run);

// The connection's state as the host sees it. Every engine thread reads it
// here; the run's writes below are its only writers besides init_mode3.
int32_t ConnectionState(int index);

// Record writes of a run's threads: made only while the run is current.
// False (nothing written) when it is not.
bool SetStateIfCurrent(const Run& run, int32_t state);
bool ReplaceStateIfCurrent(const Run& run, int32_t expected, int32_t state);
// Stores the tunnel address and returns the text that the host is given
// (it stays where it is until the next address or init_mode3); null when
// the run is not current.
char* SetAddressIfCurrent(const Run& run, const char* address);

// The monitor's thread: a reconnect of the run begins; a server out of
// reach is told again in it.
void BeginReconnect(Run& run);
// The monitor's thread: true for the first refusal of the run (614, 615,
// 617), which is to be told; false for every later one.
bool TakeRefusalReport(Run& run);
// The monitor's thread: true for the first report of a server out of reach
// (616) in this dial-up or reconnect, unless the run was refused.
bool TakeUnreachableReport(Run& run);

// The launch, before the run's threads start: makes the event that the
// monitor's end signals (the run keeps working without it).
void MakeMonitorEndedSignal(Run& run);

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

// The plug-in's own hang-up of a run (dial timeout, certificate errors):
// a current run is hung up as SignalOpenVPNExit does; a superseded one,
// whose exit event's name belongs to the newer run, has its engine ended.
void StopRun(Run& run);

// Ends the run's engine when its stop was asked for kEngineEndGraceMs ago
// or more and its monitor still reads; at the polls after that, once the
// engine has ended, cancels the pipe read or write that its monitor still
// waits in. Called at every poll of its watcher.
void EndOverdueEngine(Run& run);

// The monitor's end: the run's pipe ends and exit event are closed.
void CloseRunPipes(Run& run);

// Lets go of one hold; the last returns the run to the pool.
void ReleaseRun(Run& run);

// The monitor's last act: it lets go of its hold and no longer runs.
void EndMonitor(Run& run);

// The watcher, once the run's monitor has ended: closes the engine's
// process handle and the monitor's end signal before the host hears idle.
void CloseEndedRun(Run& run);

// The end of a run whose monitor never started: its engine, if one was
// started, is ended, everything it holds is closed, and it goes back to
// the pool.
void AbandonRun(Run& run);

// Runs of the pool that are in use (for tests and benchmarks).
int RunsInUse();
