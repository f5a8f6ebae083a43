#include "engine/launch.h"

#include <cstring>

#include "engine/run_handles.h"
#include "engine/status_watcher.h"
#include "core/bounded_text.h"
#include "core/print_message.h"
#include "core/records.h"

using platform::Handle;

const char kEngineServiceCommandLine[] =
    "openvpn --service openvpngui_exit_event_0 0 --config \"ovpn.ovpn\"";

namespace {

// Set by the host's hang-up, cleared by the next dial-up's launch: while
// set, the monitor starts no new engine for the connection.
std::atomic<int32_t> host_hung_up[MAX_CONNECTIONS];

int LaunchEngine(int index);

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

// The handles of one launch, closed on the failure exit.
struct LaunchHandles {
  Handle hOutputReadTmp = nullptr;
  Handle hOutputRead = nullptr;
  Handle hOutputWrite = nullptr;
  Handle hErrorWrite = nullptr;
  Handle hInputRead = nullptr;
  Handle hInputWriteTmp = nullptr;
  Handle hInputWrite = nullptr;
};

void StoreExitEvent(Connection& c, Handle event) {
  std::lock_guard<SpinLock> hold(run_handles_lock);
  c.exit_signal.store(event);
}

void CloseExitEvent(Connection& c) {
  std::lock_guard<SpinLock> hold(run_handles_lock);
  platform::close_and_forget(c.exit_signal.exchange(nullptr));
}

// The failure exit: the exit event and every pipe handle still open. Every
// failure after the event exists ends here, so that a failed launch leaves
// nothing open.
int FailLaunch(Connection& c, LaunchHandles& h, const char* message) {
  if (message != nullptr) PrintMessage(message);
  CloseExitEvent(c);
  h.hOutputWrite = platform::close_and_forget(h.hOutputWrite);
  h.hOutputRead = platform::close_and_forget(h.hOutputRead);
  h.hInputWrite = platform::close_and_forget(h.hInputWrite);
  h.hInputRead = platform::close_and_forget(h.hInputRead);
  h.hErrorWrite = platform::close_and_forget(h.hErrorWrite);
  h.hOutputReadTmp = platform::close_and_forget(h.hOutputReadTmp);
  h.hInputWriteTmp = platform::close_and_forget(h.hInputWriteTmp);
  return 0;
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

int MakeExitEvent(int index) {
  Connection& c = settings.connections[index];
  StoreExitEvent(c, nullptr);
  CopyText(c.event_name, settings.legacy_engine == 1 ? "openvpn_exit" : "openvpngui_exit_event_0");
  Handle event = platform::create_event(true, false, c.event_name);
  if (event == nullptr) {
    PrintMessage("error creating exit event");
    return 0;
  }
  // An event of this name may still exist, signalled by the last run's
  // hang-up; a new engine that found it signalled would exit at once.
  platform::reset_event(event);
  StoreExitEvent(c, event);
  return 1;
}

void NoteHostHangUp(int index) { host_hung_up[index].store(1); }

void ClearHostHangUp(int index) { host_hung_up[index].store(0); }

bool HostHungUp(int index) { return host_hung_up[index].load() != 0; }

int StartOpenVPN(int index) {
  // A new dial-up: the host's last hang-up is behind it.
  ClearHostHangUp(index);
  return LaunchEngine(index);
}

int RestartOpenVPN(int index) { return LaunchEngine(index); }

namespace {

int LaunchEngine(int index) {
  Connection& c = settings.connections[index];

  if (settings.legacy_engine == 1 && OtherConnectionBusy(index)) {
    PrintMessage("only one simultanious connection on old version!");
    return 0;
  }
  if (!MakeExitEvent(index)) return 0;

  LaunchHandles h;
  uint32_t priority = 0;
  if (!PriorityClassFromSetting(&priority)) return FailLaunch(c, h, nullptr);

  if (!platform::create_pipe(&h.hOutputReadTmp, &h.hOutputWrite, true))
    return FailLaunch(c, h, "CreatePipe failed.!");
  if (!platform::duplicate_handle(h.hOutputWrite, &h.hErrorWrite, true))
    return FailLaunch(c, h, "DuplicateHandle failed.!");
  if (!platform::create_pipe(&h.hInputRead, &h.hInputWriteTmp, true))
    return FailLaunch(c, h, "CreatePipe failed.!");
  if (!platform::duplicate_handle(h.hOutputReadTmp, &h.hOutputRead, false))
    return FailLaunch(c, h, "Duplicate Handle failed.!");
  if (!platform::duplicate_handle(h.hInputWriteTmp, &h.hInputWrite, false))
    return FailLaunch(c, h, "DuplicateHandle failed!");
  // The user name and the password go out in two writes with no line end
  // between them; the engine must see them apart. Where the pipe cannot
  // keep them apart, the answers still go out as written.
  platform::keep_write_boundaries(h.hInputWrite);

  bool closed = platform::close_handle(h.hOutputReadTmp);
  h.hOutputReadTmp = nullptr;
  if (closed) {
    closed = platform::close_handle(h.hInputWriteTmp);
    h.hInputWriteTmp = nullptr;
  }
  if (!closed) return FailLaunch(c, h, "Close Handle failed!");

  platform::StartupInfo start_info;
  platform::get_startup_info(&start_info);
  start_info.size = 68;
  start_info.flags = platform::kStartfUseStdHandles;
  start_info.std_input = h.hInputRead;
  start_info.std_output = h.hOutputWrite;
  start_info.std_error = h.hErrorWrite;

  char command_line[256];
  CopyText(command_line, kEngineServiceCommandLine);

  platform::ProcessInfo proc_info = {};
  if (!platform::create_process(settings.exe_path, command_line, true,
                                priority | platform::kCreateNoWindow, c.folder, &start_info,
                                &proc_info))
    return FailLaunch(c, h, "CreateProcess failed !");

  platform::sleep_ms(250);

  // The engine's ends, closed in this order, stopping at the first failure.
  Handle* engine_side[] = {&proc_info.thread, &h.hOutputWrite, &h.hInputRead, &h.hErrorWrite};
  for (Handle* end : engine_side) {
    bool ok = platform::close_handle(*end);
    *end = nullptr;
    if (!ok) {
      platform::close_and_forget(proc_info.process);
      return FailLaunch(c, h, "CloseHandle failed !");
    }
  }

  PublishRun(index, h.hOutputRead, h.hInputWrite);
  // The previous run's process handle is not used after its launch.
  platform::close_and_forget(c.engine_process);
  c.engine_process = proc_info.process;

  if (!StartStatusWatcher(index)) {
    PrintMessage("Error: Failed to create the thread!");
    return 0;
  }
  PrintFormatted("Success !\n");
  return 1;
}

}  // namespace

void SignalOpenVPNExit(int index) {
  Connection& c = settings.connections[index];
  c.state.store(STATE_HANGING_UP);
  std::lock_guard<SpinLock> hold(run_handles_lock);
  Handle event = c.exit_signal.load();
  if (event != nullptr) platform::set_event(event);
}
