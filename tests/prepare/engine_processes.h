// Stand-in engines that a test starts and watches by process id, for the
// tests that end engines by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/work_folder.h"

// Copies the stand-in engine to `exe` with a version script that sleeps for
// a minute, so that a start of it keeps running.
void PlaceSleepingEngine(const fs::path& exe);

// Starts `exe` with "openvpn --version" and waits until the process
// snapshot lists it under its file name. The handles stay in `info`.
bool StartEngine(const fs::path& exe, platform::ProcessInfo* info);

// True while the process runs (an ended process that nobody has reaped yet
// counts as ended).
bool ProcessRunning(const platform::ProcessInfo& info);
// Waits up to `timeout_ms` for the process to end.
bool WaitUntilEnded(const platform::ProcessInfo& info, int timeout_ms);

// Ends the process and closes the handles in `info`.
void EndAndClose(platform::ProcessInfo* info);

// The ids of the running processes whose file name is `name`.
std::vector<uint32_t> ProcessesNamed(const char* name);
// Waits up to `timeout_ms` until no process of that name runs.
bool NoneNamed(const char* name, int timeout_ms);

// Ends every engine left by earlier tests (of any case of the name), and
// on Linux reaps ended children, so that a sweep finds only what the test
// starts. False when one keeps running.
bool NoEngineRunning();
