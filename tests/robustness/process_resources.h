// What this process holds of the operating system and of its heap, counted
// before and after a stretch of dial-ups to show that nothing grows.
#pragma once

#include <cstdint>
#include <string>

struct ProcessResources {
  uint32_t platform_handles = 0;  // the platform layer's open handles
  uint32_t system_handles = 0;    // Windows: kernel handles; Linux: descriptors
  uint32_t threads = 0;
  uint32_t child_processes = 0;   // Linux: children, zombies included
  uint64_t heap_bytes = 0;        // bytes allocated and not freed
};

ProcessResources CountProcessResources();

// Waits up to timeout_ms for the thread count to come down to `threads`
// (the plug-in's threads end shortly after their last event). Returns the
// count at the end.
ProcessResources WaitForThreadsToSettle(uint32_t threads, int timeout_ms);

std::string ResourcesText(const ProcessResources& r);
