// A host written in C++ and built as Visual Studio builds an x86 host:
// MSVC ABI, /W4 /WX, no exceptions or RTTI, linked with /SAFESEH against
// kavo_openvpn.lib. The header's extern "C" declarations must keep the
// undecorated C names and the stdcall convention in C++. A dial-up object
// counts the events it is given through its context pointer.
#include "kavo_openvpn.h"
#include "host_runtime.h"

namespace {

class Dial {
 public:
  static int KAVO_STDCALL OnEvent(void* context, int event, void* data) {
    Dial* self = static_cast<Dial*>(context);
    if (event < 0 || event > KAVO_EV_STILL_ONLINE) {
      InterlockedIncrement(&self->unknown_);
      return 0;
    }
    if (event == KAVO_EV_ADDRESS && data != nullptr) self->CopyAddress(static_cast<const char*>(data));
    InterlockedIncrement(&self->count_[event]);
    return 0;
  }

  bool WaitFor(int event, unsigned long milliseconds) {
    return HostWaitFor(&count_[event], 1, milliseconds) != 0;
  }
  const char* address() const { return address_; }
  long unknown() const { return unknown_; }

 private:
  void CopyAddress(const char* text) {
    unsigned i = 0;
    for (; text[i] != '\0' && i + 1 < sizeof address_; ++i) address_[i] = text[i];
    address_[i] = '\0';
  }

  long volatile count_[KAVO_EV_STILL_ONLINE + 1] = {};
  long volatile unknown_ = 0;
  char address_[32] = {};
};

int failures = 0;

void Expect(bool ok, const char* what) {
  if (ok) return;
  HostPrint("FAIL: ");
  HostPrint(what);
  HostPrint("\n");
  ++failures;
}

// Runs `call` and reports whether it left the stack pointer unchanged.
template <typename Call>
bool StackKept(const char* name, Call call) {
  unsigned long before = HostCallerStack();
  call();
  unsigned long after = HostCallerStack();
  if (before == after) return true;
  HostPrint(name);
  HostPrintNumber(" moved the stack pointer by ", static_cast<long>(after - before));
  return false;
}

Dial dial;

}  // namespace

extern "C" void __cdecl HostMain() {
  // Through the header's callback type, as a host that stores it would.
  kavo_host_callback callback = &Dial::OnEvent;
  int result = -1;
  Expect(StackKept("init_mode3", [&] { result = init_mode3(&dial, callback); }), "init_mode3 keeps the stack");
  Expect(result == 0, "init_mode3 returns 0");
  Expect(StackKept("check_and_end_openvpn", [&] { result = check_and_end_openvpn(); }),
         "check_and_end_openvpn keeps the stack");
  Expect(result == 1, "check_and_end_openvpn finds nothing it cannot end");
  Expect(StackKept("dial_up_mode3", [&] { result = dial_up_mode3("alice", "secret", "127.0.0.1", 1194); }),
         "dial_up_mode3 keeps the stack");
  HostPrintNumber("c++ host: dial_up_mode3 returned ", result);
  Expect(result == KAVO_DIAL_OK, "dial_up_mode3 returns KAVO_DIAL_OK");
  if (result == KAVO_DIAL_OK) {
    Expect(dial.WaitFor(KAVO_EV_ADDRESS, 20000), "EV_ADDRESS within 20 s");
    Expect(dial.WaitFor(KAVO_EV_ONLINE, 20000), "EV_ONLINE within 20 s");
    HostPrint("c++ host: address ");
    HostPrint(dial.address());
    HostPrint("\n");
    const char* a = dial.address();
    Expect(a[0] == '1' && a[1] == '0' && a[2] == '.', "a 10.x address");
    Expect(StackKept("dial_down_mode3", [] { dial_down_mode3(); }), "dial_down_mode3 keeps the stack");
    Expect(dial.WaitFor(KAVO_EV_IDLE, 30000), "EV_IDLE within 30 s of the hang-up");
  }
  Expect(dial.unknown() == 0, "no unknown event code");
  HostPrint(failures == 0 ? "PASS\n" : "FAIL\n");
  ExitProcess(failures == 0 ? 0 : 1);
}
