// Starting a run: the dial-up's launch of the engine, the restart that a
// run asks for at its end, and each run's watcher and monitor threads.
// This is the one place where a run begins.
#pragma once

#include <cstdint>

#include "core/engine_class.h"

struct Run;

// Starts the engine for connection `index` with its standard input, output
// and error on anonymous pipes and its named exit event, as a new run that
// supersedes the connection's run before, and starts its status watcher.
// The engine is of the class `engine` (the version probe's). Returns 1, or
// 0 after printing why (everything it
// opened is closed). This is the dial-up's launch; a run that its monitor
// ends with a restart request is launched again the same way, with the
// class it was launched with.
int StartOpenVPN(int index, const EngineClass& engine);

// The launch's last step: starts the run's watcher thread, which starts
// its monitor thread. Returns 1, or 0 when the thread cannot be created
// (the run is left to the caller).
int StartRunThreads(Run& run);

// Creates (or opens) the connection's exit event, named by the engine
// class (`legacy_engine`), not signalled, and stores its name in the
// connection. Returns the event, or null after printing its message.
void* MakeExitEvent(int index, int32_t legacy_engine);

// Stores the priority class that priority_string names (NORMAL when it
// names none). Returns 1 for a known name, 0 after printing its message.
int PriorityClassFromSetting(uint32_t* priority);
