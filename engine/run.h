// One engine run: one engine process from its launch to the end of its
// output, with everything it owns beyond the connection's record fields.
//
// The rules of a run:
// - The launch takes a run from a fixed pool (OpenRun). It becomes its
//   connection's current run when it is published (PublishRun); the launch
//   supersedes the connection's run before (SupersedeCurrentRun) before it
//   makes the new engine's exit event.
// - Only the current run's threads write the connection's record fields
//   (state, restart_pending, the handle fields) and call the host; each
//   write checks and stores under run_lock (the *IfCurrent calls). A
//   superseded run's threads finish their own run quietly.
// - The handles are the run's own and are used only by its own threads:
//   the monitor closes the pipe ends and the exit event at its end
//   (CloseRunPipes); the process handle is closed when the run goes back to
//   the pool. The exit event is signalled and closed only under run_lock.
// - Every run ends: a run whose stop was asked for (its exit event
//   signalled, or superseded) and whose engine has not ended 10 s later has
//   its engine ended by its watcher (EndOverdueEngine); a pipe read or
//   write of its monitor that still waits once that engine has ended is
//   cancelled (another process may hold the engine's pipe ends).
// - The run goes back to the pool once its watcher and its monitor have
//   both let it go (ReleaseRun).
// - run_lock is held only for a few loads, stores and handle calls, never
//   across a read, a write, a sleep or a call of the host.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/line_reader.h"
#include "core/records.h"
#include "platform/platform.h"

struct Run {
  int index = 0;
  uint32_t number = 0;  // 0: the pool slot is free
  // The host's hang-up count when the dial-up that began this run (or the
  // run it restarts) began: a later hang-up of the host applies to it.
  uint32_t host_hang_ups_seen = 0;
  platform::Handle output_read = nullptr;
  platform::Handle input_write = nullptr;
  platform::Handle exit_signal = nullptr;
  platform::Handle process = nullptr;
  // The monitor's thread, held by the watcher, which outlives the monitor.
  platform::Handle monitor_thread = nullptr;
  // What the line reader read beyond the last line of this run.
  CarryOver carry = {};
  // The online marker of the engine at its launch: the next dial-up's
  // version probe sets the settings' own while this run still reads.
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
  std::atomic<int32_t> holds{0};
};

// How long an engine may take to end after its stop was asked for.
constexpr uint64_t kEngineEndGraceMs = 10000;

// The host's hang-ups, counted: a dial-up or a run that began before the
// latest one has been hung up by the host.
void NoteHostHangUp();
uint32_t HostHangUpCount();
bool HostHungUp(const Run& run);

// A free run of the pool for connection `index`, held by its watcher and
// its monitor, with the online marker and the connection's log file as they
// stand; null when every run of the pool is still ending.
Run* OpenRun(int index, uint32_t host_hang_ups_seen);

// From here on the connection has no current run until the next
// PublishRun; the run before is asked to stop (its engine ends at the
// latest kEngineEndGraceMs later).
void SupersedeCurrentRun(int index);

// Makes the run its connection's current run and stores its handles in the
// connection's record.
void PublishRun(Run& run);

bool IsCurrent(const Run& run);

// Record writes of a run's threads: made only while the run is current.
// False (nothing written) when it is not.
bool SetStateIfCurrent(const Run& run, int32_t state);
bool ReplaceStateIfCurrent(const Run& run, int32_t expected, int32_t state);
bool SetRestartPendingIfCurrent(const Run& run, int32_t value);
bool SetAddressIfCurrent(const Run& run, const char* address);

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

// The monitor's end: the run's pipe ends and exit event are closed and
// cleared from the record where it still holds them.
void CloseRunPipes(Run& run);

// Lets go of one hold; the last returns the run to the pool.
void ReleaseRun(Run& run);

// Runs of the pool that are in use (for tests and benchmarks).
int RunsInUse();
