#include "engine/status_watcher.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/host_events.h"
#include "engine/output_monitor.h"
#include "plugin/dial_up.h"
#include "core/print_message.h"
#include "core/records.h"
#include "core/spin_lock.h"

namespace {

constexpr uint32_t kStartWaitMs = 3000;
constexpr uint32_t kPollIntervalMs = 1000;
constexpr int kDialPollLimit = 20;

// A watcher is told its connection index and its run number in one thread
// parameter: the index in the low bits, the run number above them.
constexpr uintptr_t kIndexBits = 6;
static_assert(MAX_CONNECTIONS <= (1 << kIndexBits), "the index fits its bits");
constexpr uint32_t kRunMask = 0x03FFFFFFu;  // what is left of a 32-bit parameter

// The run number of each connection's latest watcher. A watcher whose
// number is no longer the latest (a restart started another) stops.
std::atomic<uint32_t> latest_run[MAX_CONNECTIONS];

// Held while a watcher is started and watcher_thread replaced: a restart
// starts one on a monitor's thread, a dial-up on the host's.
SpinLock watcher_thread_lock;

// Runs of each connection whose output monitor has not ended yet. A run is
// counted from its launch, before its watcher starts, so that a restart's
// new run is counted before the monitor that launched it ends.
std::atomic<int32_t> open_runs[MAX_CONNECTIONS];

struct Watch {
  int index;
  uint32_t run;
};

void* WatchParameter(const Watch& watch) {
  return reinterpret_cast<void*>((static_cast<uintptr_t>(watch.run) << kIndexBits) |
                                 static_cast<uintptr_t>(watch.index));
}

Watch WatchFromParameter(void* parameter) {
  uintptr_t value = reinterpret_cast<uintptr_t>(parameter);
  Watch watch;
  watch.index = static_cast<int>(value & ((uintptr_t{1} << kIndexBits) - 1));
  watch.run = static_cast<uint32_t>(value >> kIndexBits) & kRunMask;
  return watch;
}

bool Superseded(const Watch& watch) { return (latest_run[watch.index].load() & kRunMask) != watch.run; }

// Reads the state that every poll watches (connection 0's) into *state.
// False when this watcher has been superseded: a state written by a newer
// run is then never reported by this one, since the newer run's number
// was published before its monitor wrote any state.
bool ReadState(const Watch& watch, int32_t* state) {
  *state = settings.connections[0].state.load();
  return !Superseded(watch);
}

void* IndexParameter(int index) { return reinterpret_cast<void*>(static_cast<intptr_t>(index)); }

unsigned long PLATFORM_THREAD_CALL StatusWatchThread(void* parameter) {
  const Watch watch = WatchFromParameter(parameter);
  Connection& watched = settings.connections[watch.index];

  // The flag on which a monitor restarted the engine is used up here.
  if (watched.restart_pending.load() != 0) watched.restart_pending.store(0);

  uint32_t monitor_id = 0;
  platform::Handle monitor = platform::create_thread(OutputMonitorThread, IndexParameter(watch.index), &monitor_id);
  if (monitor == nullptr) {
    PrintMessage("Error: CreateThread failed!\n");
    NoteMonitorEnded(watch.index);  // no monitor will end this run
    return 0;
  }
  platform::close_handle(monitor);  // the watcher never waits for it

  platform::sleep_ms(kStartWaitMs);

  int dial_polls = 0;
  bool online_reported = false;
  Connection& polled = settings.connections[0];
  // Each test reads the state afresh. The code sent is that of the state
  // the test found (the numbers are the same), not a second read, which
  // could find a state that names another event.
  for (;;) {
    platform::sleep_ms(kPollIntervalMs);
    int32_t state = STATE_IDLE;

    if (!ReadState(watch, &state)) return 0;
    if (state == STATE_ONLINE) {
      TellHost(online_reported ? EV_STILL_ONLINE : EV_ONLINE, nullptr);
      online_reported = true;
      continue;
    }

    if (!ReadState(watch, &state)) return 0;
    if (state == STATE_DIALING) {
      ++dial_polls;
      TellHost(EV_DIALING, nullptr);
      if (dial_polls >= kDialPollLimit) {
        int error_number = ERR_DIAL_TIMEOUT;
        TellHost(EV_ERROR, &error_number);
        // The plug-in's own hang-up: a pending restart still applies.
        DialDown();
      }
    }

    if (!ReadState(watch, &state)) return 0;
    if (state == STATE_HANGING_UP) {
      TellHost(EV_HANGING_UP, nullptr);
      // Only the hang-up becomes idle: a state that another thread wrote
      // during the call stays.
      int32_t hanging_up = STATE_HANGING_UP;
      polled.state.compare_exchange_strong(hanging_up, STATE_IDLE);
      continue;
    }

    if (!ReadState(watch, &state)) return 0;
    if (state == STATE_IDLE) {
      // Idle is reported once the run's monitor has closed its handles and
      // sends nothing more; a monitor that launches a restart ends after
      // the new run is counted, and this watcher is then superseded.
      if (open_runs[watch.index].load() != 0) continue;
      if (Superseded(watch)) return 0;
      TellHost(EV_IDLE, nullptr);
      return 0;
    }
  }
}

}  // namespace

int StartStatusWatcher(int index) {
  std::lock_guard<SpinLock> hold(watcher_thread_lock);
  open_runs[index].fetch_add(1);
  Watch watch;
  watch.index = index;
  watch.run = (latest_run[index].fetch_add(1) + 1) & kRunMask;
  uint32_t thread_id = 0;
  platform::Handle thread = platform::create_thread(StatusWatchThread, WatchParameter(watch), &thread_id);
  if (thread == nullptr) {
    latest_run[index].fetch_sub(1);  // the older watcher goes on
    open_runs[index].fetch_sub(1);
    return 0;
  }
  platform::close_and_forget(session.watcher_thread);
  session.watcher_thread = thread;
  return 1;
}

void NoteMonitorEnded(int index) { open_runs[index].fetch_sub(1); }
