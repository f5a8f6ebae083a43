/*
 * Moves whole byte strings through platform pipes, blocking as the platform calls do.
 */
#include "tests/support/launch_helpers.h"

std::string ReadPipeUntilBroken(platform::Handle pipe) {
  std::string text;
  char buffer[4096];
  uint32_t n = 0;
  while (platform::read_file(pipe, buffer, sizeof buffer, &n) && n > 0) text.append(buffer, n);
  return text;
}

// A partial write counts as failure; the remainder is not retried.
bool WriteAll(platform::Handle pipe, const std::string& bytes) {
  uint32_t written = 0;
  return platform::write_file(pipe, bytes.data(), static_cast<uint32_t>(bytes.size()), &written) &&
         written == bytes.size();
}
