// Starts the real engine as the bridge's child, tied to the bridge's life:
// the kernel ends it (SIGKILL) when the bridge ends, however the bridge
// ends, so that no engine is left behind without its bridge. It keeps the
// bridge's working folder; its standard output and standard error go to
// `output_fd` (which the bridge reads), its standard input is /dev/null.
//
// The kernel forgets that tie when the engine changes its user or group
// ("user"/"group" in its configuration).
#pragma once

#include <sys/types.h>

namespace bridge {

// The engine's pid, or -1 when it could not be forked. An engine that
// cannot be executed exits with 127.
pid_t StartEngine(const char* path, char* const argv[], int output_fd);

}  // namespace bridge
