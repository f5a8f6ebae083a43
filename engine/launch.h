// Starting the engine for a connection, and asking it to stop.
#pragma once

#include <cstdint>

// Starts the engine for connection `index` with its standard input, output
// and error on anonymous pipes and its named exit event, keeps the
// plug-in's pipe ends in the connection and starts the status watcher.
// Returns 1, or 0 after printing why (everything it opened is closed).
// This is the dial-up's launch: it also ends the hold that the host's last
// hang-up put on restarts of the connection.
int StartOpenVPN(int index);

// The output monitor's launch of a new engine after a run that ended with
// a restart pending. The host's hang-up hold stays as it is.
int RestartOpenVPN(int index);

// The host's hang-up is final: restarts of the connection are held from
// here until the next dial-up's launch. The plug-in's own hang-ups (the
// watcher's dial timeout, certificate errors) leave restarts allowed.
void NoteHostHangUp(int index);
void ClearHostHangUp(int index);
bool HostHungUp(int index);

// Marks the connection as hanging up and signals its exit event, if any.
void SignalOpenVPNExit(int index);

// Creates (or opens) the connection's exit event, not signalled. Returns 1,
// or 0 after printing its message.
int MakeExitEvent(int index);

// Stores the priority class that priority_string names (NORMAL when it
// names none). Returns 1 for a known name, 0 after printing its message.
int PriorityClassFromSetting(uint32_t* priority);

// The command line of every launch: the engine reads "ovpn.ovpn" in its
// working folder and exits when the named event is signalled.
extern const char kEngineServiceCommandLine[];
