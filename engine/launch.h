// Starting the engine for a connection, and asking it to stop.
#pragma once

#include <cstdint>

struct Run;

// A dial-up begins: the host's hang-ups from here on apply to the run that
// it launches. Called by the dial-up, under dial_lock.
void NoteDialUpStart();

// Starts the engine for connection `index` with its standard input, output
// and error on anonymous pipes and its named exit event, as a new run that
// supersedes the connection's run before, and starts its status watcher.
// Connection 0's run begins with the text that the version probe read
// behind its version line. Returns 1, or 0 after printing why (everything
// it opened is closed). This is the dial-up's launch.
int StartOpenVPN(int index);

// The output monitor's launch of a new engine after `ended`, a run that
// ended with a restart pending. A host hang-up that reached `ended` reaches
// the new run too.
int RestartOpenVPN(const Run& ended);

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
