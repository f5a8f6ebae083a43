// The few platform services that the line reader and the prompt handlers
// use, served from scripts instead of real pipes, so that every read ends
// exactly where the script says and a fuzz input replays the same way.
#pragma once

#include <cstdint>
#include <vector>

#include "fuzz/read_script.h"
#include "platform/platform.h"

// The output pipe of one scripted engine: the handle the reader is given.
struct ScriptedOutput {
  ReadQueue queue;
  std::vector<uint32_t> read_sizes;  // the size of every read asked for
};

// Starts a run: no write made yet, the writes failing by `write_fail_mask`.
void ResetScriptedInputs(uint8_t write_fail_mask);
// The handle of connection `index`'s scripted engine input.
platform::Handle ScriptedInputHandle(int index);
// Every write made since the last call, then forgotten.
std::vector<WriteAttempt> TakeScriptedWrites();
// True once a read or a write was given a handle that no script serves.
bool ScriptedHandleMisused();
