// The lightest host of the tests: its callback notes only that EV_IDLE
// came, so that a test can wait, within a bound, until a run's threads are
// done with the host.
#pragma once

#include "kavo_openvpn.h"

// The callback to register with init_mode3 (any context).
int KAVO_STDCALL NoteIdle(void* context, int event, void* data);
// Forgets an EV_IDLE noted before.
void ForgetIdle();
// Whether EV_IDLE has come, or comes within `ms`.
bool IdleNotedWithin(int ms);
