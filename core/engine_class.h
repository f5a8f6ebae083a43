// What the version probe finds out about the engine: the dial-up hands it
// to the launch, and each run keeps it for a restart.
#pragma once

#include <cstdint>

struct EngineClass {
  // 1 for an engine older than 2.0 beta 6: one connection at a time, and
  // its exit event has another name.
  int32_t legacy_engine;
  // The text whose appearance in an output line marks the tunnel online.
  const char* online_marker;
};
