// The output monitor: follows one run of a connection's engine through its
// output, logs it, moves the connection's state, reports the tunnel
// address and errors, and closes the run's handles when the output ends.
#pragma once

struct Run;

// The body of a run's monitor thread: reads the engine's output to its
// end, logs each line, applies what each line does to the run, settles
// the run's final state and lets go of the monitor's hold.
void FollowEngineOutput(Run& run);
