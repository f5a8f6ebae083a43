// The fixed folders and files that the plug-in works with, relative to the
// host's current folder (the public header tells hosts the same). Each name
// is written here once; the longer names are built from the shorter ones.
// A backslash is a path separator on both targets (the POSIX layer turns it
// into '/').
#pragma once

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
// The command line of every launch: the engine reads its configuration in
// its working folder and exits when the named event is signalled.
constexpr char kEngineServiceCommandLine[] =
    "openvpn --service openvpngui_exit_event_0 0 --config \"" KAVO_ENGINE_CONFIG_FILE "\"";
