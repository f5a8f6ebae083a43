// Helpers for the robustness tests that dial through the exports with the
// stand-in engine: scripts, the engines' process ids, ending an engine
// hard, and the checks that a dial-up has settled.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/host_recorder.h"
#include "tests/support/work_folder.h"

// The version section that every script begins with: a 2.6 engine, whose
// online marker is "Initialization Sequence Completed".
extern const char kVersionSection[];
// A service run that comes online and waits for the exit event.
extern const char kOnlineScript[];

// The config file that StartSession writes, before a dial-up rewrites it.
extern const char kSessionConfig[];

// Readies a session as the robustness suites start one: kSessionConfig, the plug-in's clock ten times faster, init_mode3 with
// the recording host.
void StartSession(const WorkFolder& work, HostRecorder& host);

// The process ids of the service engines the stand-in has started, in
// order.
std::vector<unsigned long> ServiceEnginePids(const WorkFolder& work);
// Waits until `count` service engines have started; their ids, or fewer.
std::vector<unsigned long> WaitForServiceEngines(const WorkFolder& work, size_t count, int timeout_ms);

// Ends a process at once, as a crash or a task manager would.
bool KillProcessHard(unsigned long pid);
// Running processes named "openvpn.exe".
int RunningEngines();
// Waits up to timeout_ms for RunningEngines() to be `count`.
bool WaitForRunningEngines(int count, int timeout_ms);

// Connection 0 holds none of a run's handles any more.
void ExpectConnectionHoldsNoRunHandle();

// How many events of `code` the host has received.
size_t CountOf(const HostRecorder& host, int code);

// Waits for the idle that ends a dial-up and then for ten more polls: true
// when idle came `idle_count` times in all, is the last event, and the
// host's action in the last call (on_event) has returned.
::testing::AssertionResult EndsInIdle(const HostRecorder& host, size_t idle_count);

// A dial-up with the stand-in running `script`, its messages captured:
// success when it returns KAVO_DIAL_OK, else what it returned and printed.
::testing::AssertionResult DialsUp(const WorkFolder& work, const std::string& script);

// A dial-up with the stand-in running `script` that comes online, hangs
// up and ends in idle: the dial-up that must work after every fault.
// Returns false (with a failure reported) when it does not.
bool DialUpOnlineAndHangUp(const WorkFolder& work, HostRecorder& host, const std::string& script);
