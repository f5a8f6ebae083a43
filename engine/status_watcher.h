// The status watcher: reports the connection's state to the host once a
// second and owns the dial timeout.
#pragma once

// Step 17 of the launch: starts the watcher for connection `index` and
// keeps its thread handle in watcher_thread. Returns 1, or 0 when the
// thread cannot be created.
int StartStatusWatcher(int index);
