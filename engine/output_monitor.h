// The output monitor: follows one run of a connection's engine through its
// output, logs it, moves the connection's state, reports the tunnel
// address and errors, and closes the run's handles when the output ends.
#pragma once

struct Run;

// How a run's output ended: for good, or with the run asking to be
// started again (restart_pending was set when the plug-in hung it up).
enum class RunEnd { kEnded, kRestart };

// The body of a run's monitor thread: reads the engine's output to its
// end, logs each line, moves the state, closes the run's pipes and settles
// its final state. The caller starts the next run when it asks for one.
RunEnd FollowEngineOutput(Run& run);
