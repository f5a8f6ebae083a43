/*
 * Maps each known host event code to a string literal through one switch, so the result needs no
 * freeing and is never null.
 */
#include "tools/event_name.h"

#include "kavo_openvpn.h"

const char* KavoEventName(int code) {
  switch (code) {
    case KAVO_EV_IDLE: return "EV_IDLE";
    case KAVO_EV_DIALING: return "EV_DIALING";
    case KAVO_EV_ONLINE: return "EV_ONLINE";
    case KAVO_EV_HANGING_UP: return "EV_HANGING_UP";
    case KAVO_EV_ERROR: return "EV_ERROR";
    case KAVO_EV_ADDRESS: return "EV_ADDRESS";
    case KAVO_EV_STILL_ONLINE: return "EV_STILL_ONLINE";
    default: return "EV_UNKNOWN";
  }
}
