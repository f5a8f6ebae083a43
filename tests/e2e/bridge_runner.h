// Starting the bridge for its tests: as the plug-in starts its engine
// (platform pipes, platform::create_process), or as a child of the test,
// whose exit status the test can wait for. Either way the bridge finds the
// fake engine as "openvpn" on PATH (UseFakeEngine).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fs = std::filesystem;

// Puts a folder holding the fake engine, named "openvpn", first on PATH.
void UseFakeEngine(const fs::path& folder);

// The bridge program beside the test program.
fs::path BridgeProgram();

// Started through the platform layer, as StartOpenVPN starts an engine:
// standard output and standard error on one pipe, standard input on another.
struct PluginSideBridge {
  platform::Handle input = nullptr;   // the plug-in's write end
  platform::Handle output = nullptr;  // the plug-in's read end
  uint32_t pid = 0;
};
bool StartBridgeAsPlugin(const fs::path& working_folder, const char* event_name, PluginSideBridge* bridge);
void CloseBridgeHandles(PluginSideBridge* bridge);

// Started as the test's child, with these arguments.
struct ChildBridge {
  pid_t pid = -1;
  int input = -1;   // its standard input
  int output = -1;  // its standard output and standard error
};
bool StartBridgeAsChild(const fs::path& working_folder, const std::vector<std::string>& args, ChildBridge* bridge);

// The lines of a record file (the fake engine's).
std::vector<std::string> RecordLines(const fs::path& file);
// Waits until a line of the record begins with `prefix`; the line, or "".
std::string WaitForRecordLine(const fs::path& file, const std::string& prefix, int timeout_ms);
