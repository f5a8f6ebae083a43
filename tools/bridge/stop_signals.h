// Stop signals read from a descriptor, not caught by a handler: a blocked
// signal stays pending in the kernel until it is read, so a stop is never
// lost to the moment it arrives or to a runtime that defers handlers
// (ThreadSanitizer's does). The blocked mask is inherited by children and
// kept across exec: a child unblocks the signals before it runs on.
#pragma once

#include <cstddef>

namespace bridge {

// Blocks `signals` and returns a descriptor (non-blocking, closed on exec)
// that reads them; -1 on failure.
int OpenStopSignals(const int* signals, size_t count);

// True when one of the signals has arrived since the last call (it is
// read, and so consumed).
bool StopSignalArrived(int fd);

// Unblocks `signals` again.
void UnblockSignals(const int* signals, size_t count);

}  // namespace bridge
