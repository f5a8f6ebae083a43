// The status watcher: reports the connection's state to the host once a
// second, owns the dial timeout, and ends an engine that outstays its stop.
#pragma once

struct Run;

// The launch's last step: starts the watcher of `run` (which starts the
// run's output monitor) and keeps its thread handle in watcher_thread,
// closing the one before. Returns 1, or 0 when the thread cannot be
// created.
int StartStatusWatcher(Run& run);
