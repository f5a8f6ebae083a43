/*
 * Picks out running processes by the file name of their executable, waits for them to go, or kills
 * everything else in the PID namespace. Each look takes a fresh list of pids, so a process may end
 * between being listed and being examined; the search then passes over it.
 */
#include "tests/e2e/namespace_processes.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/process_table.h"

namespace {

// Every process but this one.
std::vector<pid_t> OtherPids() {
  std::vector<pid_t> pids = ProcessIds();
  pids.erase(std::remove(pids.begin(), pids.end(), getpid()), pids.end());
  return pids;
}

// A process whose stat can't be read counts as ended too.
bool IsZombie(pid_t pid) {
  ProcessStat stat;
  return !ReadProcessStat(pid, &stat) || stat.state == 'Z';
}

std::string ExecutableName(pid_t pid) {
  char target[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return "";
  std::string path(target, static_cast<size_t>(n));
  const std::string deleted = " (deleted)";
  // Linux marks the link of a removed executable this way: "/tmp/openvpn (deleted)" must still
  // give "openvpn".
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path.substr(path.rfind('/') + 1);
}

}  // namespace

std::vector<EngineProcess> EngineProcesses(pid_t except) {
  std::vector<EngineProcess> found;
  for (pid_t pid : OtherPids()) {
    if (pid == except || IsZombie(pid)) continue;
    std::string name = ExecutableName(pid);
    if (name == "openvpn.exe" || name == "openvpn") found.push_back({pid, name});
  }
  return found;
}

bool WaitUntilNoEngineProcesses(pid_t except, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Looking comes before the deadline check, so a timeout of 0 still looks once.
    if (EngineProcesses(except).empty()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void KillEveryOtherProcess() {
  // Only as the init of a PID namespace of its own (run_in_netns.sh).
  if (getpid() != 1) return;
  for (pid_t pid : OtherPids()) kill(pid, SIGKILL);
  // Orphans pass to PID 1 and stay zombies until it reaps them, hence the waitpid in each round.
  // Gives up after 200 rounds of 10 ms, about 2 s.
  for (int i = 0; i < 200 && !OtherPids().empty(); ++i) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ProcessesText(const std::vector<EngineProcess>& processes) {
  std::string text;
  for (const EngineProcess& p : processes) text += (text.empty() ? "" : ", ") + p.name + " " + std::to_string(p.pid);
  return text.empty() ? "none" : text;
}
