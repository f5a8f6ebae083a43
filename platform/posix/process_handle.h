// A process handle on Linux holds the process's pidfd beside its pid. The
// pidfd names that one process for as long as the handle is open, whereas
// the pid of an ended process may be given to another: so a late
// termination never reaches a stranger, and the end of a process is seen
// (the pidfd becomes readable) rather than inferred from its pid. A kernel
// without pidfds (before 5.3) leaves the pidfd at -1: the pid alone serves.
#pragma once

#include <sys/types.h>

#include "platform/posix/handle_table.h"

namespace platform {
namespace posix {

// Closes the pidfd when the handle goes; a duplicate gets a pidfd of its
// own.
extern const KindOps kProcessOps;

// The pidfd of `pid` (close-on-exec), or -1 when the kernel has none. Only
// sound while the pid cannot have been reused: the caller knows the
// process is alive or not yet reaped.
int open_pidfd(pid_t pid);

// A process handle for `pid` and its pidfd (which it then owns; -1: none).
// Null with kErrorNotEnoughMemory when the table is full (the pidfd is
// closed then).
Handle open_process_handle(pid_t pid, int pidfd);

// Sends `signal` to the process of the handle's resource. False with the
// last error set (errno translated) when it cannot, as for a process that
// has ended.
bool signal_process(const Resource& process, int signal);

// True once the process has ended.
bool process_ended(const Resource& process);

}  // namespace posix
}  // namespace platform
