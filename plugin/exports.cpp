// The five functions that the library exports to its host.
#include "kavo_openvpn.h"
#include "engine/launch.h"
#include "plugin/dial_up.h"
#include "plugin/records.h"
#include "prepare/adapter_probe.h"
#include "prepare/stale_engine_sweep.h"

#if defined(_WIN32)
#define KAVO_EXPORT  // exported by name through kavo_openvpn.def
#else
#define KAVO_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

KAVO_EXPORT int KAVO_STDCALL init_mode3(void* context, kavo_host_callback callback) {
  ResetRecords(context, callback);
  return 0;
}

KAVO_EXPORT int KAVO_STDCALL dial_up_mode3(const char* user_name, const char* password,
                                           const char* server, int port) {
  return DialUp(user_name, password, server, port);
}

KAVO_EXPORT void dial_down_mode3(void) {
  // The host's hang-up is final: no restart follows it, whatever the
  // engine wrote before it ended.
  NoteHostHangUp(0);
  DialDown();
}

KAVO_EXPORT int check_and_end_openvpn(void) { return SweepStaleEngines(); }

KAVO_EXPORT int get_tap_reg(void) { return FindTapAdapter(); }

}  // extern "C"
