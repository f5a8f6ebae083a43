#include "tests/prepare/engine_processes.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

#if !defined(_WIN32)
// Engines started through the platform layer are nobody's children: in a
// PID namespace of its own the test program is the init that inherits
// them, and like an init it has them reaped as they end, so that an ended
// engine does not linger as a zombie in the process list.
const bool reaps_as_init = [] {
  if (getpid() == 1) signal(SIGCHLD, SIG_IGN);
  return true;
}();

void ReapEndedChildren() {
  // Stops at 0, when the remaining children still run, and at -1, when there are none. Exit
  // statuses are discarded.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}
#endif

template <typename Condition>
bool WaitFor(Condition condition, int timeout_ms) {
  // The condition is tested before the clock, so even a timeout of 0 tests it once. The steady
  // clock keeps the deadline unaffected by changes to the system time.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    Pause();
  }
}

bool Listed(uint32_t pid, const char* name) {
  for (uint32_t p : ProcessesNamed(name))
    if (p == pid) return true;
  return false;
}

}  // namespace

void PlaceSleepingEngine(const fs::path& exe) {
  fs::create_directories(exe.parent_path());
  // An executable already in place is kept, while the script beside it is rewritten on every call.
  if (!fs::exists(exe)) fs::copy_file(StandinEnginePath(), exe);
  std::ofstream(exe.parent_path() / "standin.script", std::ios::binary) << "[version]\nsleep 60000\n";
}

bool StartEngine(const fs::path& exe, platform::ProcessInfo* info) {
  platform::StartupInfo start = {};
  start.size = 68;
  *info = {};
  if (!platform::create_process(exe.string().c_str(), "openvpn --version", false, 0, nullptr, &start, info))
    return false;
  std::string name = exe.filename().string();
  return WaitFor([&] { return Listed(info->process_id, name.c_str()); }, 10000);
}

bool ProcessRunning(const platform::ProcessInfo& info) {
#if defined(_WIN32)
  // A wait of zero milliseconds only polls: WAIT_TIMEOUT means the process handle is not signalled
  // yet.
  return WaitForSingleObject(static_cast<HANDLE>(info.process), 0) == WAIT_TIMEOUT;
#else
  ReapEndedChildren();
  std::ifstream stat("/proc/" + std::to_string(info.process_id) + "/stat");
  std::string pid, name, state;
  // Fields are split at blanks: "1234 (openvpn.exe) S" gives state S, which counts as running.
  // This needs a process name without spaces. A stat file that cannot be read means the process is
  // gone.
  if (!(stat >> pid >> name >> state)) return false;
  return state != "Z" && state != "X";
#endif
}

bool WaitUntilEnded(const platform::ProcessInfo& info, int timeout_ms) {
  return WaitFor([&] { return !ProcessRunning(info); }, timeout_ms);
}

void EndAndClose(platform::ProcessInfo* info) {
  if (info->process != nullptr && ProcessRunning(*info)) {
    // Termination needs the handle, so it comes before the closing below.
    platform::terminate_process(info->process, 0);
    WaitUntilEnded(*info, 10000);
  }
  info->process = platform::close_and_forget(info->process);
  info->thread = platform::close_and_forget(info->thread);
}

std::vector<uint32_t> ProcessesNamed(const char* name) {
  std::vector<uint32_t> pids;
  platform::Handle snapshot = platform::snapshot_processes();
  // A failed snapshot gives the same empty list as no match.
  if (snapshot == platform::kInvalidHandle) return pids;
  platform::ProcessEntry entry;
  std::memset(&entry, 0, sizeof entry);
  entry.size = sizeof entry;
  for (bool more = platform::process_first(snapshot, &entry); more;
       more = platform::process_next(snapshot, &entry)) {
    // The comparison is case-sensitive, so openvpn.exe does not match OPENVPN.EXE.
    if (std::strcmp(entry.exe_file, name) != 0) continue;
#if !defined(_WIN32)
    platform::ProcessInfo info = {};
    info.process_id = entry.process_id;
    if (!ProcessRunning(info)) continue;  // ended, not yet reaped
#endif
    pids.push_back(entry.process_id);
  }
  platform::close_handle(snapshot);
  return pids;
}

bool NoneNamed(const char* name, int timeout_ms) {
  return WaitFor([&] { return ProcessesNamed(name).empty(); }, timeout_ms);
}

bool NoEngineRunning() {
  return WaitFor(
      [] {
        bool none = true;
        for (const char* name : {"openvpn.exe", "OPENVPN.EXE"}) {
          for (uint32_t pid : ProcessesNamed(name)) {
            // A pass that finds an engine reports false even after ending it, so only a later pass
            // that finds neither spelling lets the wait succeed.
            none = false;
            platform::Handle process = platform::open_process_for_termination(pid);
            if (process != nullptr) {
              platform::terminate_process(process, 0);
              platform::close_handle(process);
            }
          }
        }
#if !defined(_WIN32)
        ReapEndedChildren();
#endif
        return none;
      },
      10000);
}
