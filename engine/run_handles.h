// The handles of one engine run. The launch stores them in the
// connection's record, where the hang-up and the prompt answers find them,
// and hands them over to the run's output monitor, which closes them at its
// end. By then the record may hold a newer run's handles (a second dial-up
// without a hang-up) or none (init_mode3): those are left as they are.
#pragma once

#include "platform/platform.h"

struct RunHandles {
  platform::Handle output_read = nullptr;
  platform::Handle input_write = nullptr;
  platform::Handle exit_signal = nullptr;
};

// Stores the plug-in's pipe ends of a new run in connection `index`, beside
// the exit event already there, and hands all three over to the run's
// output monitor.
void PublishRun(int index, platform::Handle output_read, platform::Handle input_write);

// The handles handed over to the monitor of connection `index`'s newest
// run; the hand-over is emptied, so that each run's handles have one owner.
// A reset of the records between the launch and the monitor's start does
// not reach them.
RunHandles TakeRunHandles(int index);

// Closes the run's handles and clears from connection `index` those that it
// still holds. The exit event is cleared and closed under run_handles_lock,
// so that SignalOpenVPNExit never signals it once closed.
void CloseRunHandles(int index, RunHandles* run);
