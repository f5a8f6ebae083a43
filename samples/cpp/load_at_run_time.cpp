// A host in C++ that loads kavo_openvpn.dll at run time (no import
// library): LoadLibraryA, then GetProcAddress with the plain export names,
// through the function pointer types of kavo_openvpn.h. It dials, waits
// for the tunnel, hangs up and waits for KAVO_EV_IDLE before it unloads
// the library.
//
//   load_at_run_time.exe USER SERVER PORT [SECONDS]
//
// The password is read from the first line of standard input. Run it from
// a folder that holds bin\openvpn.exe, config\ovpn.ovpn and log\ (the
// package's try\ folder is one).
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "kavo_openvpn.h"

namespace {

// The five exports, looked up once.
struct KavoOpenVpn {
  HMODULE module = nullptr;
  kavo_init_mode3_fn init_mode3 = nullptr;
  kavo_dial_up_mode3_fn dial_up_mode3 = nullptr;
  kavo_dial_down_mode3_fn dial_down_mode3 = nullptr;
  kavo_check_and_end_openvpn_fn check_and_end_openvpn = nullptr;
  kavo_get_tap_reg_fn get_tap_reg = nullptr;

  bool Load(const char* file) {
    module = LoadLibraryA(file);
    if (module == nullptr) return false;
    init_mode3 = reinterpret_cast<kavo_init_mode3_fn>(GetProcAddress(module, "init_mode3"));
    dial_up_mode3 = reinterpret_cast<kavo_dial_up_mode3_fn>(GetProcAddress(module, "dial_up_mode3"));
    dial_down_mode3 = reinterpret_cast<kavo_dial_down_mode3_fn>(GetProcAddress(module, "dial_down_mode3"));
    check_and_end_openvpn =
        reinterpret_cast<kavo_check_and_end_openvpn_fn>(GetProcAddress(module, "check_and_end_openvpn"));
    get_tap_reg = reinterpret_cast<kavo_get_tap_reg_fn>(GetProcAddress(module, "get_tap_reg"));
    return init_mode3 && dial_up_mode3 && dial_down_mode3 && check_and_end_openvpn && get_tap_reg;
  }
};

// What the plug-in's threads report, for the host's thread to wait on.
class Session {
 public:
  static int KAVO_STDCALL OnEvent(void* context, int event, void* data) {
    // KAVO_ERR_NO_ADAPTER comes with a NULL context.
    Session* self = context != nullptr ? static_cast<Session*>(context) : instance_;
    self->Record(event, data);
    return 0;
  }

  Session() { instance_ = this; }

  bool WaitOnlineOrEnd(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return online_ || ended_; }) && online_;
  }
  bool WaitEnd(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return ended_; });
  }
  std::string address() {
    std::lock_guard<std::mutex> lock(mutex_);
    return address_;
  }
  int error_number() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_number_;
  }

 private:
  void Record(int event, void* data) {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (event) {
      case KAVO_EV_DIALING: std::printf("EV_DIALING\n"); break;
      case KAVO_EV_ONLINE: std::printf("EV_ONLINE\n"); online_ = true; break;
      case KAVO_EV_STILL_ONLINE: std::printf("EV_STILL_ONLINE\n"); break;
      case KAVO_EV_HANGING_UP: std::printf("EV_HANGING_UP\n"); break;
      case KAVO_EV_IDLE: std::printf("EV_IDLE\n"); ended_ = true; break;
      case KAVO_EV_ADDRESS:
        address_ = static_cast<const char*>(data);  // valid only during the call
        std::printf("EV_ADDRESS %s\n", address_.c_str());
        break;
      case KAVO_EV_ERROR:
        error_number_ = *static_cast<const int*>(data);
        std::printf("EV_ERROR %d\n", error_number_);
        break;
      default: std::printf("event %d\n", event); break;
    }
    std::fflush(stdout);
    changed_.notify_all();
  }

  static Session* instance_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool online_ = false;
  bool ended_ = false;
  int error_number_ = 0;
  std::string address_;
};

Session* Session::instance_ = nullptr;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: load_at_run_time USER SERVER PORT [SECONDS] (the password on standard input)\n");
    return 2;
  }
  int seconds = argc > 4 ? std::atoi(argv[4]) : 5;
  char password[50] = {};
  if (std::fgets(password, sizeof password, stdin) == nullptr) return 2;
  password[std::strcspn(password, "\r\n")] = '\0';

  KavoOpenVpn kavo;
  if (!kavo.Load("kavo_openvpn.dll")) {
    std::fprintf(stderr, "load_at_run_time: kavo_openvpn.dll or one of its exports not found (%lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  std::printf("TAP adapter installed: %s\n", kavo.get_tap_reg() ? "yes" : "no");

  // The session outlives every callback: it is destroyed after EV_IDLE.
  static Session session;
  kavo.init_mode3(&session, &Session::OnEvent);
  int result = kavo.dial_up_mode3(argv[1], password, argv[2], std::atoi(argv[3]));
  SecureZeroMemory(password, sizeof password);
  std::printf("dial_up_mode3 returned %d\n", result);
  if (result != KAVO_DIAL_OK) return 1;

  bool online = session.WaitOnlineOrEnd(std::chrono::seconds(60));
  if (online) {
    std::printf("online as %s for %d s\n", session.address().c_str(), seconds);
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(seconds) * 1000);
  }
  kavo.dial_down_mode3();
  if (!session.WaitEnd(std::chrono::seconds(30))) {
    std::printf("no EV_IDLE within 30 s\n");
    return 1;
  }
  // After EV_IDLE the library may go.
  FreeLibrary(kavo.module);
  std::printf("session ended%s\n", online ? "" : " before it came up");
  return online && session.error_number() == 0 ? 0 : 1;
}
