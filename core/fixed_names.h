// The fixed folders and files that the plug-in works with, relative to the
// host's current folder (the public header tells hosts the same). Each name
// is written here once; the longer names are built from the shorter ones.
// A backslash is a path separator on both targets (the POSIX layer turns it
// into '/'). The system's own names (libraries, registry key, adapter id)
// stand in platform/system_names.h and are listed here beside ours.
#pragma once

#include "platform/system_names.h"

#define KAVO_CONFIG_FOLDER "./config"
#define KAVO_ENGINE_CONFIG_FILE "ovpn.ovpn"
#define KAVO_ENGINE_FILE "openvpn.exe"

// The engine's configuration files; their extension.
constexpr char kConfigFolder[] = KAVO_CONFIG_FOLDER;
constexpr char kConfigExtension[] = "ovpn";
// The configuration that the dial-up points at the host's server, and
// that every launch names on the engine's command line (the engine reads
// it in its working folder).
constexpr char kEngineConfigFile[] = KAVO_ENGINE_CONFIG_FILE;
constexpr char kEngineConfigPath[] = KAVO_CONFIG_FOLDER "/" KAVO_ENGINE_CONFIG_FILE;
// The engine program, and its file name as the process list shows it.
constexpr char kEngineProgram[] = "./bin\\" KAVO_ENGINE_FILE;
constexpr char kEngineFileName[] = KAVO_ENGINE_FILE;
// One engine log per connection: the configuration's name with this
// extension, in this folder.
constexpr char kLogFolder[] = "./log";
constexpr char kLogExtension[] = "log";
// The exit event that every launch names on the engine's command line,
// and the name an engine older than 2.0 beta 6 is given for its event
// (it is told the first all the same).
#define KAVO_EXIT_EVENT "openvpngui_exit_event_0"
constexpr char kExitEventName[] = KAVO_EXIT_EVENT;
constexpr char kLegacyExitEventName[] = "openvpn_exit";
// The command line of every launch: the engine reads its configuration in
// its working folder and exits when the named event is signalled.
constexpr char kEngineServiceCommandLine[] =
    "openvpn --service " KAVO_EXIT_EVENT " 0 --config \"" KAVO_ENGINE_CONFIG_FILE "\"";
// The command line of the version probe.
constexpr char kEngineVersionCommandLine[] = "openvpn --version";
// The priority class of every launch, by its name.
constexpr char kEnginePriorityName[] = "ABOVE_NORMAL_PRIORITY_CLASS";

// The system's names that the dial-up and the adapter probe use.
using platform::kAdapterClassKey;
using platform::kRichEditLibraryName;
using platform::kShellLibraryName;
using platform::kTapComponentId;
