// The five functions that the library exports to its host.
#include <mutex>

#include "kavo_openvpn.h"
#include "core/records.h"
#include "engine/run.h"
#include "plugin/dial_up.h"
#include "prepare/adapter_probe.h"
#include "prepare/stale_engine_sweep.h"

#if defined(_WIN32)
#define KAVO_EXPORT  // exported by name through kavo_openvpn.def
#else
#define KAVO_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

KAVO_EXPORT int KAVO_STDCALL init_mode3(void* context, kavo_host_callback callback) {
  // Never in the middle of a dial-up on another thread.
  std::lock_guard<WaitLock> hold(dial_lock);
  // A session still open is ended first, and told so where it was dialed
  // from: the reset that follows would leave its engine running with
  // nobody to end it.
  if (EndSession(0)) ReleaseRichEdit();
  ResetRecords(context, callback);
  return 0;
}

KAVO_EXPORT int KAVO_STDCALL dial_up_mode3(const char* user_name, const char* password,
                                           const char* server, int port) {
  return DialUp(user_name, password, server, port);
}

KAVO_EXPORT void dial_down_mode3(void) { HostHangUp(); }

KAVO_EXPORT int check_and_end_openvpn(void) { return SweepStaleEngines(); }

KAVO_EXPORT int get_tap_reg(void) { return FindTapAdapter(); }

}  // extern "C"
