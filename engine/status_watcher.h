// The status watcher: reports the connection's state to the host once a
// second, owns the dial timeout, and ends an engine that outstays its stop.
#pragma once

struct Run;

// The body of a run's watcher thread, once its monitor runs: waits 3 s,
// then polls connection 0's state once a second and reports it, until the
// run has ended and idle has been reported, or until the run, superseded,
// has ended its monitor.
void WatchRun(Run& run);
