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
#include "engine/stop_sequence.h"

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

// The monitor thread of a run: it follows the engine's output to its end
// and lets go of the run.
unsigned long PLATFORM_THREAD_CALL OutputMonitorThread(void* parameter) {
  FollowEngineOutput(*static_cast<Run*>(parameter));
  return 0;
}

// The watcher thread of a run: it starts the run's monitor and watches the
// run to its end.
unsigned long PLATFORM_THREAD_CALL StatusWatchThread(void* parameter) {
  Run& run = *static_cast<Run*>(parameter);
  NoteOwnThread(run);
  uint32_t monitor_id = 0;
  run.monitor_thread.store(platform::create_thread(OutputMonitorThread, &run, &monitor_id));
  if (run.monitor_thread.load() == nullptr) {
    PrintMessage("Error: CreateThread failed!\n");
    // Nobody would read this engine's output: it is ended with its run.
    AbandonRun(run);
    return 0;
  }
  WatchRun(run);
  return 0;
}

// The stop thread of a run: the declared stop, then its hold let go.
unsigned long PLATFORM_THREAD_CALL EngineStopThread(void* parameter) {
  Run& run = *static_cast<Run*>(parameter);
  StopEngine(run);
  ReleaseRun(run);
  return 0;
}

// Starts the run's engine from its recipe: its exit event, then the
// process on its pipes. Returns 1, or 0 after printing why; what was
// opened stays in the run, whose abandonment closes it.
int StartEngine(Run& run) {
  if (!MakeExitEvent(run.recipe, &run.exit_signal)) return 0;
  char command_line[256];
  CopyText(command_line, kEngineServiceCommandLine);
  PipedChild engine;
  if (!StartPipedChild(EngineRecipe(run.recipe.priority), run.recipe.engine_path, command_line, run.recipe.folder,
                       &engine))
    return 0;
  run.output_read = engine.output_read;
  run.input_write = engine.input_write;
  run.input_reader = engine.input_reader;
  run.process = engine.process;
  return 1;
}

// A run of connection `index` from `recipe`: its engine, then its threads.
// The run before (if any) is superseded first. Returns 1, or 0 after
// printing why, with the run given back to the pool and its engine, if one
// started, ended.
int LaunchRun(int index, const LaunchRecipe& recipe, uint32_t host_hang_ups_seen, const RunHost& host) {
  Run* run = OpenRun(index, recipe, host_hang_ups_seen, host);
  if (run == nullptr) {
    PrintMessage("Error: every engine run is still ending; try again in a few seconds");
    return 0;
  }
  int started = StartEngine(*run);
  if (started) {
    PublishRun(*run);
    started = StartRunThreads(*run);
  }
  if (!started) {
    // Nobody would read the engine's output or end it.
    AbandonRun(*run);
    return 0;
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

int MakeExitEvent(const LaunchRecipe& recipe, Handle* event) {
  *event = platform::create_event(true, false, recipe.event_name);
  if (*event == nullptr) {
    PrintMessage("error creating exit event");
    return 0;
  }
  // An event of this name may still exist, signalled by the last run's
  // hang-up; a new engine that found it signalled would exit at once.
  platform::reset_event(*event);
  return 1;
}

int MakeLaunchRecipe(int index, const EngineClass& engine, LaunchRecipe* recipe) {
  *recipe = LaunchRecipe{};
  if (!PriorityClassFromSetting(&recipe->priority)) return 0;
  CopyText(recipe->engine_path, settings.exe_path);
  CopyText(recipe->folder, settings.connections[index].folder);
  recipe->legacy_engine = engine.legacy_engine;
  // An empty marker (no version probe has chosen one) matches no line.
  CopyText(recipe->online_marker, engine.online_marker != nullptr ? engine.online_marker : "");
  CopyText(recipe->log_file_path, settings.connections[index].log_file_path);
  CopyText(recipe->event_name, engine.legacy_engine == 1 ? kLegacyExitEventName : kExitEventName);
  return 1;
}

int StartRunThreads(Run& run) {
  if (!MakeRunSignals(run)) return 0;
  uint32_t thread_id = 0;
  // The stop thread first: from here on every stop of the run keeps its
  // bounds. Its hold is taken before it runs.
  run.holds.fetch_add(1);
  run.stop_thread = platform::create_thread(EngineStopThread, &run, &thread_id);
  if (run.stop_thread == nullptr) {
    run.holds.fetch_sub(1);
    PrintMessage("Error: Failed to create the thread!");
    return 0;
  }
  // Nothing waits on the watcher or signals it: its handle is closed at
  // once, and the thread runs on to the run's end. Should it fail, the
  // caller abandons the run, which ends the stop thread too.
  platform::Handle watcher = platform::create_thread(StatusWatchThread, &run, &thread_id);
  if (watcher == nullptr) {
    PrintMessage("Error: Failed to create the thread!");
    return 0;
  }
  platform::close_handle(watcher);
  return 1;
}

int StartOpenVPN(int index, const EngineClass& engine) {
  if (engine.legacy_engine == 1 && OtherConnectionBusy(index)) {
    PrintMessage("only one simultanious connection on old version!");
    return 0;
  }
  LaunchRecipe recipe;
  if (!MakeLaunchRecipe(index, engine, &recipe)) return 0;
  return LaunchRun(index, recipe, DialUpHangUpCount(), SessionHost());
}
