// The names of the host events, for hosts and tests that print what they
// heard.
#pragma once

// "EV_IDLE" for KAVO_EV_IDLE and so on; "EV_UNKNOWN" for any other code.
const char* KavoEventName(int code);
