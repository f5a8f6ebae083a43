// Starting a run: the dial-up's launch of the engine, and each run's
// watcher, monitor and stop threads. This is the one place where a run
// begins.
#pragma once

#include <cstdint>

#include "core/engine_class.h"

struct Run;
struct LaunchRecipe;

// Starts the engine for connection `index` with its standard input, output
// and error on anonymous pipes and its named exit event, as a new run that
// supersedes the connection's run before, and starts its status watcher.
// The engine is of the class `engine` (the version probe's). It makes the
// run's launch recipe from the settings; the run keeps it for its monitor
// and its stop. Returns 1, or 0 after printing why (everything it opened
// is closed).
int StartOpenVPN(int index, const EngineClass& engine);

// The recipe of connection `index`'s launch: the engine program, the
// connection's folder and log file, the priority class that priority_string
// names, the engine's class and the exit event's name that goes with it.
// Returns 1, or 0 after printing "unknown priority!".
int MakeLaunchRecipe(int index, const EngineClass& engine, LaunchRecipe* recipe);

// The launch's last step: starts the run's stop thread and its watcher
// thread, which starts its monitor thread. Returns 1, or 0 after printing
// why, when a thread or the run's signals cannot be made (the run is left
// to the caller, who abandons it).
int StartRunThreads(Run& run);

// Creates (or opens) the recipe's exit event, not signalled, into *event.
// Returns 1, or 0 after printing its message (*event is null then).
int MakeExitEvent(const LaunchRecipe& recipe, void** event);

// Stores the priority class that priority_string names (NORMAL when it
// names none). Returns 1 for a known name, 0 after printing its message.
int PriorityClassFromSetting(uint32_t* priority);
