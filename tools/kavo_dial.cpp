// kavo-dial: a console host for the plug-in. It loads the library by name,
// dials, prints every event the plug-in reports with its time, and hangs
// up at Ctrl-C or after --seconds N, then waits for the idle event.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kavo_openvpn.h"
#include "tools/event_name.h"
#include "tools/host_loader.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

const char kUsage[] =
    "usage: kavo-dial [--seconds N] [--library FILE] USER PASSWORD SERVER PORT\n"
    "       kavo-dial --version | --help\n"
    "\n"
    "Dials SERVER:PORT through the kavo_openvpn plug-in with the engine in\n"
    "./bin, the configuration in ./config (./config/ovpn.ovpn is pointed at\n"
    "SERVER and PORT) and the logs in ./log, all relative to the current folder.\n"
    "Every event is printed with the seconds since the dial-up began.\n"
    "\n"
    "  --seconds N     hang up after N seconds online or dialing (default: at Ctrl-C);\n"
    "                  a run that ends by itself before (EV_IDLE) ends kavo-dial\n"
    "  --library FILE  load this library file instead of the default name\n"
    "  PASSWORD        the password; \"-\" reads it from the first line of standard input\n"
    "\n"
    "Exit status: 0 after a dial-up and hang-up, the dial-up's result when it fails,\n"
    "1 for a usage error or a library that cannot be loaded.\n";

// Written by the stop handler and the event callback, polled by main; atomic because the writers
// may interrupt main or run on another thread.
std::atomic<bool> stop_requested{false};
std::atomic<bool> idle_seen{false};
// Assigned just before the dial-up and not changed afterwards, since OnEvent reads it without a
// lock.
std::chrono::steady_clock::time_point started;

// The event decides what `data` points to: text for KAVO_EV_ADDRESS, an int for KAVO_EV_ERROR. For
// other events, or a null pointer, it is not read.
int KAVO_STDCALL OnEvent(void* /*context*/, int event, void* data) {
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (event == KAVO_EV_ADDRESS && data != nullptr)
    std::printf("[%8.3fs] %s %s\n", seconds, KavoEventName(event), static_cast<const char*>(data));
  else if (event == KAVO_EV_ERROR && data != nullptr)
    std::printf("[%8.3fs] %s %d\n", seconds, KavoEventName(event), *static_cast<int*>(data));
  else
    std::printf("[%8.3fs] %s\n", seconds, KavoEventName(event));
  // Output to a pipe or file is buffered in blocks; the flush lets a reader see each event when it
  // happens.
  std::fflush(stdout);
  // Stored after the print, so main cannot see the flag and exit before the EV_IDLE line is out.
  if (event == KAVO_EV_IDLE) idle_seen.store(true);
  return 0;
}

#if defined(_WIN32)
// Windows calls this on a thread of its own. TRUE marks Ctrl-C as handled; otherwise the default
// handler would end the process before the hang-up.
BOOL WINAPI OnConsoleSignal(DWORD) {
  stop_requested.store(true);
  return TRUE;
}
void InstallStopHandler() { SetConsoleCtrlHandler(OnConsoleSignal, TRUE); }
#else
// A signal handler may do very little, so it only stores the flag, and WaitUntil notices it at its
// next poll.
void OnSignal(int) { stop_requested.store(true); }
void InstallStopHandler() {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
}
#endif

// Cuts at the first CR or LF, so "abc\r\n" becomes "abc" and a last line without a newline stays
// whole. At most size - 1 characters are taken. An empty line gives an empty password, not a
// failure.
bool ReadPasswordLine(char* buffer, size_t size) {
  if (std::fgets(buffer, static_cast<int>(size), stdin) == nullptr) return false;
  buffer[std::strcspn(buffer, "\r\n")] = '\0';
  return true;
}

// Polls every 50 ms until either flag is set or the time is up. The deadline is kept in floating
// point: main passes 1e12 seconds for "no limit", which would overflow a 64-bit count of
// nanoseconds.
void WaitUntil(const std::atomic<bool>& flag, const std::atomic<bool>& other, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!flag.load() && !other.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

int main(int argc, char** argv) {
  // Negative means no limit; 0 hangs up as soon as the dial-up has returned.
  double seconds = -1;
  const char* library_name = kKavoLibraryName;
  int first = 1;
  // Options end at the first argument without a leading "--", so the password "-" is not taken for
  // one. With "--seconds 5 U P S 1194", argc is 7 and first stops at 3, leaving the four operands.
  // An option whose value is missing falls through to the unknown-option branch.
  for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
    if (std::strcmp(argv[first], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (std::strcmp(argv[first], "--version") == 0) {
      std::printf("kavo-dial %s\n", KAVO_VERSION);
      return 0;
    } else if (std::strcmp(argv[first], "--seconds") == 0 && first + 1 < argc) {
      seconds = std::atof(argv[++first]);
    } else if (std::strcmp(argv[first], "--library") == 0 && first + 1 < argc) {
      library_name = argv[++first];
    } else {
      std::fprintf(stderr, "kavo-dial: unknown option %s\n\n%s", argv[first], kUsage);
      return 1;
    }
  }
  if (argc - first != 4) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const char* user = argv[first];
  const char* password = argv[first + 1];
  const char* server = argv[first + 2];
  int port = std::atoi(argv[first + 3]);
  static char password_line[256];
  if (std::strcmp(password, "-") == 0) {
    if (!ReadPasswordLine(password_line, sizeof password_line)) {
      std::fputs("kavo-dial: no password on standard input\n", stderr);
      return 1;
    }
    password = password_line;
  }

  KavoLibrary kavo;
  char error[512];
  if (!LoadKavoLibrary(library_name, &kavo, error, sizeof error)) {
    std::fprintf(stderr, "kavo-dial: %s\n", error);
    return 1;
  }
  // From here on Ctrl-C no longer ends the process. Pressed during dial_up_mode3, it only sets the
  // flag, which is looked at once that call has returned.
  InstallStopHandler();

  kavo.init_mode3(nullptr, OnEvent);
  started = std::chrono::steady_clock::now();
  int result = kavo.dial_up_mode3(user, password, server, port);
  std::printf("kavo-dial: dial_up_mode3 returned %d\n", result);
  std::fflush(stdout);
  if (result != KAVO_DIAL_OK) {
    UnloadKavoLibrary(&kavo);
    return result;
  }

  // A run that ends by itself (a refused login, the dial time-out) ends
  // the wait too.
  WaitUntil(stop_requested, idle_seen, seconds < 0 ? 1e12 : seconds);
  // With the idle event already seen, the run has ended by itself and there is nothing to hang up.
  if (!idle_seen.load()) {
    std::printf("kavo-dial: hanging up\n");
    std::fflush(stdout);
    kavo.dial_down_mode3();
    // Passing the same flag twice waits for idle alone, so another Ctrl-C does not shorten these
    // 30 seconds.
    WaitUntil(idle_seen, idle_seen, 30);
  }
  if (!idle_seen.load()) std::printf("kavo-dial: no EV_IDLE within 30 s of the hang-up\n");
  std::fflush(stdout);
  // The plug-in's threads end by themselves after EV_IDLE; the library
  // stays loaded until the process exits so that none runs unmapped code.
  return idle_seen.load() ? 0 : 2;
}
