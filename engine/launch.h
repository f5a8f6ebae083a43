// Starting a run: the dial-up's launch of the engine, the restart that a
// run asks for at its end, and each run's watcher and monitor threads.
// This is the one place where a run begins.
#pragma once

#include <cstdint>

struct Run;

// Starts the engine for connection `index` with its standard input, output
// and error on anonymous pipes and its named exit event, as a new run that
// supersedes the connection's run before, and starts its status watcher.
// Connection 0's run begins with the text that the version probe read
// behind its version line. Returns 1, or 0 after printing why (everything
// it opened is closed). This is the dial-up's launch; a run that its
// monitor ends with a restart request is launched again the same way.
int StartOpenVPN(int index);

// The launch's last step: starts the run's watcher thread, which starts
// its monitor thread, and keeps the watcher's handle in the run. Returns 1,
// or 0 when the thread cannot be created (the run is left to the caller).
int StartRunThreads(Run& run);

// Creates (or opens) the connection's exit event, named by the engine
// class, not signalled, and stores its name in the connection. Returns the
// event, or null after printing its message.
void* MakeExitEvent(int index);

// Stores the priority class that priority_string names (NORMAL when it
// names none). Returns 1 for a known name, 0 after printing its message.
int PriorityClassFromSetting(uint32_t* priority);

// The command line of every launch: the engine reads "ovpn.ovpn" in its
// working folder and exits when the named event is signalled.
extern const char kEngineServiceCommandLine[];
