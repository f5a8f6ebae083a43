// Starting the engine for a connection, and asking it to stop.
#pragma once

#include <cstdint>

// Starts the engine for connection `index` with its standard input, output
// and error on anonymous pipes and its named exit event, keeps the
// plug-in's pipe ends in the connection and starts the status watcher.
// Returns 1, or 0 after printing why (everything it opened is closed).
int StartOpenVPN(int index);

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
