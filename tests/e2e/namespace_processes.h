// The engine processes in the test's own PID namespace: bridges (whose
// executable is named "openvpn.exe") and real engines ("openvpn"). The
// test program is the namespace's init, so ended ones become its zombies;
// they count as gone.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct EngineProcess {
  pid_t pid;
  std::string name;  // "openvpn.exe" or "openvpn"
};

// Every live engine process but the one given (the test's server).
std::vector<EngineProcess> EngineProcesses(pid_t except);
// Waits up to timeout_ms until there is none; true when there is none.
bool WaitUntilNoEngineProcesses(pid_t except, int timeout_ms);
// Kills every other process of the namespace and reaps every child; does
// nothing unless the program is the init of its own PID namespace.
void KillEveryOtherProcess();
std::string ProcessesText(const std::vector<EngineProcess>& processes);
