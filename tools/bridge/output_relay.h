// The engine's output on its way to the bridge's standard output. Every
// line passes as the engine wrote it, but one: the engine logs each
// management command it receives, and so the user name that the bridge
// sends it ("MANAGEMENT: CMD 'username "Auth" "NAME"'"). In that line the
// command's arguments are masked, as the engine masks a password
// ("MANAGEMENT: CMD 'username [...]'"), so that no credential reaches the
// output or the log.
#pragma once

#include <cstddef>

namespace bridge {

constexpr size_t kOutputLineSize = 4096;  // a longer line passes in pieces

using OutputSink = void (*)(void* context, const char* data, size_t size);

struct OutputRelay {
  char pending[kOutputLineSize];  // the start of a line without its end yet
  size_t used = 0;
};

// Passes the complete lines among `data` to `sink` and keeps the rest.
void RelayOutput(OutputRelay* relay, const char* data, size_t size, OutputSink sink, void* context);
// Passes what is kept (the engine's last text had no line end).
void FlushOutput(OutputRelay* relay, OutputSink sink, void* context);

}  // namespace bridge
