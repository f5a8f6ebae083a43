#include "engine/launch.h"

#include <cstring>

#include "core/bounded_text.h"
#include "core/line_reader.h"
#include "core/piped_child.h"
#include "core/print_message.h"
#include "core/records.h"
#include "engine/run.h"
#include "engine/status_watcher.h"

using platform::Handle;

const char kEngineServiceCommandLine[] =
    "openvpn --service openvpngui_exit_event_0 0 --config \"ovpn.ovpn\"";

namespace {

// The host's hang-up count when the current dial-up began.
std::atomic<uint32_t> dial_up_hang_ups_seen{0};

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
    int32_t s = settings.connections[i].state.load();
    if (s != STATE_IDLE && s != STATE_HANGING_UP) return true;
  }
  return false;
}

// A launch that failed after its run was taken: the run goes back to the
// pool with whatever it holds closed.
int FailLaunch(Run& run, const char* message) {
  if (message != nullptr) PrintMessage(message);
  CloseRunPipes(run);
  run.monitor_running.store(0);
  ReleaseRun(run);
  ReleaseRun(run);
  return 0;
}

int LaunchEngine(int index, uint32_t host_hang_ups_seen, CarryOver* leftover) {
  if (settings.legacy_engine == 1 && OtherConnectionBusy(index)) {
    PrintMessage("only one simultanious connection on old version!");
    return 0;
  }
  Run* run = OpenRun(index, host_hang_ups_seen);
  if (run == nullptr) {
    PrintMessage("Error: every engine run is still ending; try again in a few seconds");
    return 0;
  }
  // The run before loses the connection first: from here on its own
  // hang-ups no longer reach the exit event, whose name the new engine
  // shares.
  SupersedeCurrentRun(index);
  run->exit_signal = MakeExitEvent(index);
  if (run->exit_signal == nullptr) return FailLaunch(*run, nullptr);

  uint32_t priority = 0;
  if (!PriorityClassFromSetting(&priority)) return FailLaunch(*run, nullptr);

  char command_line[256];
  CopyText(command_line, kEngineServiceCommandLine);
  PipedChild engine;
  if (!StartPipedChild(EngineRecipe(priority), settings.exe_path, command_line,
                       settings.connections[index].folder, &engine))
    return FailLaunch(*run, nullptr);
  run->output_read = engine.output_read;
  run->input_write = engine.input_write;
  run->process = engine.process;
  if (leftover != nullptr) MoveCarryOver(*leftover, run->carry);

  PublishRun(*run);
  if (!StartStatusWatcher(*run)) {
    PrintMessage("Error: Failed to create the thread!");
    // Nobody would read the engine's output or end it.
    platform::terminate_process(run->process, 1);
    return FailLaunch(*run, nullptr);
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

void* MakeExitEvent(int index) {
  Connection& c = settings.connections[index];
  CopyText(c.event_name, settings.legacy_engine == 1 ? "openvpn_exit" : "openvpngui_exit_event_0");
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

void NoteDialUpStart() { dial_up_hang_ups_seen.store(HostHangUpCount()); }

int StartOpenVPN(int index) {
  return LaunchEngine(index, dial_up_hang_ups_seen.load(), index == 0 ? &VersionLeftover() : nullptr);
}

int RestartOpenVPN(const Run& ended) { return LaunchEngine(ended.index, ended.host_hang_ups_seen, nullptr); }
