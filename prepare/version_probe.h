// The engine version probe: runs the engine once with "openvpn --version"
// and classifies it by the first line it writes.
#pragma once

#include <cstdint>

// The two online markers: the text whose appearance in an engine output
// line marks the connection online.
extern const char kOldOnlineMarker[];  // "Successful ARP Flush"
extern const char kNewOnlineMarker[];  // "Initialization Sequence Completed"

// How long the probe waits for the engine's first line before it ends the
// engine and fails.
constexpr uint32_t kVersionLineBoundMs = 10000;

struct EngineClass {
  int32_t legacy_engine;
  const char* online_marker;
};

// The class of an engine by its version line ("OpenVPN 2.6.14 ..."):
// position 8 the major digit, 10 the minor digit, and the two characters
// behind the first "beta" for 2.0 betas. Positions past the line's end
// count as NUL.
EngineClass ClassifyVersionLine(const char* line);

// Cuts `path` at its last backslash after the first character (the first
// is never tested): "./bin\\openvpn.exe" becomes "./bin", a path without
// such a backslash becomes "".
void CutAtLastBackslash(char* path);

// Starts exe_path with "openvpn --version" in its folder, reads its first
// line through carry-over slot 0 and sets legacy_engine and online_marker
// by it. Returns 1, or 0 after printing why; an engine that writes no line
// within kVersionLineBoundMs is ended. Every handle the probe opens is
// closed before it returns.
int CheckVersion();
