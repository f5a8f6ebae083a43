// The engine version probe: runs the engine once with "openvpn --version"
// and classifies it by the first line it writes.
#pragma once

#include <cstdint>

#include "core/engine_class.h"

// The two online markers: the text whose appearance in an engine output
// line marks the connection online.
extern const char kOldOnlineMarker[];  // "Successful ARP Flush"
extern const char kNewOnlineMarker[];  // "Initialization Sequence Completed"

// How long the probe waits for the engine's first line before it ends the
// engine and fails.
constexpr uint32_t kVersionLineBoundMs = 10000;

// The class of an engine by its version line ("OpenVPN 2.6.14 ..."):
// position 8 the major digit, 10 the minor digit, and the two characters
// behind the first "beta" for 2.0 betas. Positions past the line's end
// count as NUL.
EngineClass ClassifyVersionLine(const char* line);

// Cuts `path` at its last backslash after the first character (the first
// is never tested): "./bin\\openvpn.exe" becomes "./bin", a path without
// such a backslash becomes "".
void CutAtLastBackslash(char* path);

// What the probe found.
struct EngineVersion {
  EngineClass engine_class;
};

// Starts exe_path with "openvpn --version" in its folder, reads its first
// line through a carry-over of its own and classifies the engine by it.
// What the engine wrote behind that line is dropped: the session's engine
// writes its version and library lines again at its own start, and the
// rest of one read may end in the middle of a line.
// Returns 1 with *found filled, or 0 after printing why; an engine that
// writes no line within kVersionLineBoundMs is ended. Every handle the
// probe opens is closed before it returns. The class goes only to
// *found: the dial-up hands it to the launch, whose recipe keeps it.
int CheckVersion(EngineVersion* found);
