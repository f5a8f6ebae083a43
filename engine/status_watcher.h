// The status watcher: reports the connection's state to the host once a
// second and owns the dial timeout.
#pragma once

struct Run;

// The body of a run's watcher thread, once its monitor runs: waits 3 s,
// then polls connection 0's state once a second and reports it, until the
// run has ended and idle has been reported, or until the run is
// superseded. It lets go of the watcher's hold before it returns.
void WatchRun(Run& run);
