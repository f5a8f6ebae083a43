#include "engine/launch.h"

#include <cstring>

#include "core/bounded_text.h"
#include "core/fixed_names.h"
#include "core/piped_child.h"
#include "core/print_message.h"
#include "core/records.h"
#include "engine/output_monitor.h"
#include "engine/run.h"
#include "engine/status_watcher.h"

using platform::Handle;

namespace {

struct PriorityName {
  const char* name;
  uint32_t value;
};

const PriorityName kPriorityNames[] = {
    {"IDLE_PRIORITY_CLASS", platform::kIdlePriorityClass},
    {"BELOW_NORMAL_PRIORITY_CLASS", platform::kBelowNormalPriorityClass},
    {"NORMAL_PRIORITY_CLASS", platform::kNormalPriorityClass},
    {"ABOVE_NORMAL_PRIORITY_CLASS", platform::kAboveNormalPriorityClass},
    {"HIGH_PRIORITY_CLASS", platform::kHighPriorityClass},
};

PipedChildRecipe EngineRecipe(uint32_t priority) {
  PipedChildRecipe r = {};
  r.input_pipe_first = false;
  r.separate_error_handle = true;
  r.keep_write_boundaries = true;
  r.keep_input_reader = true;
  r.settle_ms = 250;
  r.startup_flags = platform::kStartfUseStdHandles;
  r.creation_flags = priority | platform::kCreateNoWindow;
  r.first_pipe_failed = "CreatePipe failed.!";
  r.error_duplicate_failed = "DuplicateHandle failed.!";
  r.second_pipe_failed = "CreatePipe failed.!";
  r.output_duplicate_failed = "Duplicate Handle failed.!";
  r.input_duplicate_failed = "DuplicateHandle failed!";
  r.temporary_close_failed = "Close Handle failed!";
  r.start_failed = "CreateProcess failed !";
  r.child_end_close_failed = "CloseHandle failed !";
  return r;
}

// True when a connection other than `index`, among those the config list
// filled, has an engine that is not idle or hanging up. The connection
// being launched does not count: its own leftover state says nothing about
// a second engine.
bool OtherConnectionBusy(int index) {
  for (int i = 0; i < settings.config_count && i < MAX_CONNECTIONS; ++i) {
    if (i == index) continue;
    int32_t s = ConnectionState(i);
    if (s != STATE_IDLE && s != STATE_HANGING_UP) return true;
  }
  return false;
}

// A launch that failed after its run was taken: the run goes back to the
// pool with whatever it holds closed and its engine, if one started, ended.
int FailLaunch(Run& run) {
  AbandonRun(run);
  return 0;
}

int LaunchEngine(int index, const EngineClass& engine, uint32_t host_hang_ups_seen);

// A dial-up under way launches its own engine: the restart would take the
// connection from it.
void RestartUnlessDialing(const Run& ended) {
  if (!dial_lock.try_lock()) return;
  // A host hang-up that reached the ended run reaches the new one too.
  LaunchEngine(ended.index, EngineClass{ended.legacy_engine, ended.online_marker}, ended.host_hang_ups_seen);
  dial_lock.unlock();
}

// The monitor thread of a run. A run that asks to be started again is
// started here, before its monitor lets go of it: its watcher then finds
// it superseded and reports nothing more.
unsigned long PLATFORM_THREAD_CALL OutputMonitorThread(void* parameter) {
  Run& run = *static_cast<Run*>(parameter);
  if (FollowEngineOutput(run) == RunEnd::kRestart) RestartUnlessDialing(run);
  EndMonitor(run);
  return 0;
}

// The watcher thread of a run: it starts the run's monitor and watches the
// run to its end.
unsigned long PLATFORM_THREAD_CALL StatusWatchThread(void* parameter) {
  Run& run = *static_cast<Run*>(parameter);
  uint32_t monitor_id = 0;
  run.monitor_thread = platform::create_thread(OutputMonitorThread, &run, &monitor_id);
  if (run.monitor_thread == nullptr) {
    PrintMessage("Error: CreateThread failed!\n");
    // Nobody would read this engine's output: it is ended with its run.
    AbandonRun(run);
    return 0;
  }
  WatchRun(run);
  // The monitor has ended: its handle served only to end a blocked read
  // (a superseded run's watcher gets here with it still open).
  run.monitor_thread = platform::close_and_forget(run.monitor_thread);
  ReleaseRun(run);
  return 0;
}

int LaunchEngine(int index, const EngineClass& engine_class, uint32_t host_hang_ups_seen) {
  if (engine_class.legacy_engine == 1 && OtherConnectionBusy(index)) {
    PrintMessage("only one simultanious connection on old version!");
    return 0;
  }
  Run* run = OpenRun(index, engine_class, host_hang_ups_seen);
  if (run == nullptr) {
    PrintMessage("Error: every engine run is still ending; try again in a few seconds");
    return 0;
  }
  // The run before loses the connection first: from here on its own
  // hang-ups no longer reach the exit event, whose name the new engine
  // shares.
  SupersedeCurrentRun(index);
  run->exit_signal = MakeExitEvent(index, engine_class.legacy_engine);
  if (run->exit_signal == nullptr) return FailLaunch(*run);

  uint32_t priority = 0;
  if (!PriorityClassFromSetting(&priority)) return FailLaunch(*run);

  char command_line[256];
  CopyText(command_line, kEngineServiceCommandLine);
  PipedChild engine;
  if (!StartPipedChild(EngineRecipe(priority), settings.exe_path, command_line,
                       settings.connections[index].folder, &engine))
    return FailLaunch(*run);
  run->output_read = engine.output_read;
  run->input_write = engine.input_write;
  run->input_reader = engine.input_reader;
  run->process = engine.process;

  PublishRun(*run);
  if (!StartRunThreads(*run)) {
    PrintMessage("Error: Failed to create the thread!");
    // Nobody would read the engine's output or end it.
    return FailLaunch(*run);
  }
  PrintFormatted("Success !\n");
  return 1;
}

}  // namespace

int PriorityClassFromSetting(uint32_t* priority) {
  *priority = platform::kNormalPriorityClass;
  for (const PriorityName& p : kPriorityNames) {
    if (std::strcmp(settings.priority_string, p.name) == 0) {
      *priority = p.value;
      return 1;
    }
  }
  PrintMessage("unknown priority!");
  return 0;
}

void* MakeExitEvent(int index, int32_t legacy_engine) {
  Connection& c = settings.connections[index];
  CopyText(c.event_name, legacy_engine == 1 ? "openvpn_exit" : "openvpngui_exit_event_0");
  Handle event = platform::create_event(true, false, c.event_name);
  if (event == nullptr) {
    PrintMessage("error creating exit event");
    return nullptr;
  }
  // An event of this name may still exist, signalled by the last run's
  // hang-up; a new engine that found it signalled would exit at once.
  platform::reset_event(event);
  return event;
}

int StartRunThreads(Run& run) {
  MakeMonitorEndedSignal(run);
  uint32_t thread_id = 0;
  // Nothing waits on the watcher or signals it: its handle is closed at
  // once, and the thread runs on to the run's end.
  platform::Handle watcher = platform::create_thread(StatusWatchThread, &run, &thread_id);
  if (watcher == nullptr) return 0;
  platform::close_handle(watcher);
  return 1;
}

int StartOpenVPN(int index, const EngineClass& engine) {
  return LaunchEngine(index, engine, DialUpHangUpCount());
}
