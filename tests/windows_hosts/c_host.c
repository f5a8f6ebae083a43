/* A host written in C and built as Visual Studio builds an x86 host: MSVC
 * ABI, /W4 /WX, linked with /SAFESEH against kavo_openvpn.lib. It dials
 * with whatever engine is in ./bin (the stand-in in the test), waits for
 * the address and online events, hangs up and waits for EV_IDLE. Every
 * export call is checked to leave the stack pointer where it was: the
 * package test builds it with each of the compiler's default calling
 * conventions (/Gd, /Gz, /Gv), which the header's declarations override. */
#include "kavo_openvpn.h"
#include "host_runtime.h"

static int host_context;
static long volatile events[KAVO_EV_STILL_ONLINE + 1];
static long volatile other_events;
static long volatile wrong_context;
static char address[32];

static int KAVO_STDCALL OnEvent(void *context, int event, void *data) {
  if (context != &host_context) InterlockedIncrement(&wrong_context);
  if (event == KAVO_EV_ADDRESS && data != 0) {
    const char *text = (const char *)data;
    int i = 0;
    for (; text[i] != '\0' && i < (int)sizeof address - 1; ++i) address[i] = text[i];
    address[i] = '\0';
  }
  if (event >= 0 && event <= KAVO_EV_STILL_ONLINE)
    InterlockedIncrement(&events[event]);
  else
    InterlockedIncrement(&other_events);
  return 0;
}

static int failures;

static void Check(int ok, const char *what) {
  if (ok) return;
  HostPrint("FAIL: ");
  HostPrint(what);
  HostPrint("\n");
  ++failures;
}

static void StackCheck(unsigned long before, unsigned long after, const char *call) {
  if (before == after) return;
  HostPrint(call);
  HostPrintNumber(" moved the stack pointer by ", (long)(after - before));
  ++failures;
}

void __cdecl HostMain(void) {
  unsigned long before, after;
  int result;

  before = HostCallerStack();
  result = init_mode3(&host_context, OnEvent);
  after = HostCallerStack();
  StackCheck(before, after, "init_mode3");
  Check(result == 0, "init_mode3 returns 0");

  /* No engine runs yet: the sweep finds none and returns 1. */
  before = HostCallerStack();
  result = check_and_end_openvpn();
  after = HostCallerStack();
  StackCheck(before, after, "check_and_end_openvpn");
  Check(result == 1, "check_and_end_openvpn returns 1");

  before = HostCallerStack();
  result = get_tap_reg();
  after = HostCallerStack();
  StackCheck(before, after, "get_tap_reg");
  Check(result == 0 || result == 1, "get_tap_reg returns 0 or 1");

  before = HostCallerStack();
  result = dial_up_mode3("alice", "secret", "127.0.0.1", 1194);
  after = HostCallerStack();
  StackCheck(before, after, "dial_up_mode3");
  HostPrintNumber("c host: dial_up_mode3 returned ", result);
  Check(result == KAVO_DIAL_OK, "dial_up_mode3 returns KAVO_DIAL_OK");

  if (result == KAVO_DIAL_OK) {
    Check(HostWaitFor(&events[KAVO_EV_ADDRESS], 1, 20000), "EV_ADDRESS within 20 s");
    Check(HostWaitFor(&events[KAVO_EV_ONLINE], 1, 20000), "EV_ONLINE within 20 s");
    HostPrint("c host: address ");
    HostPrint(address);
    HostPrint("\n");
    Check(address[0] == '1' && address[1] == '0' && address[2] == '.', "a 10.x address");

    before = HostCallerStack();
    dial_down_mode3();
    after = HostCallerStack();
    StackCheck(before, after, "dial_down_mode3");
    Check(HostWaitFor(&events[KAVO_EV_IDLE], 1, 30000), "EV_IDLE within 30 s of the hang-up");
  }
  Check(wrong_context == 0, "every event carries the host's context");
  Check(other_events == 0, "no unknown event code");
  HostPrintNumber("c host: events seen: online ", events[KAVO_EV_ONLINE]);
  HostPrint(failures == 0 ? "PASS\n" : "FAIL\n");
  ExitProcess(failures == 0 ? 0 : 1);
}
