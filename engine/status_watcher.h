// The status watcher: reports the connection's state to the host once a
// second and owns the dial timeout.
#pragma once

// Step 17 of the launch: starts a watcher for connection `index` (which
// starts the run's output monitor) and keeps its thread handle in
// watcher_thread, closing the one before. An older watcher of the
// connection stops at its next poll, so that the host hears one watcher.
// Returns 1, or 0 when the thread cannot be created.
int StartStatusWatcher(int index);

// The output monitor's last step, once it has closed the run's handles,
// settled the final state and launched a restart if one was due. Until the
// run's monitor has ended, the watcher does not report the connection idle.
void NoteMonitorEnded(int index);
