/*
 * Runs dial-ups against a scripted engine and checks how they end. StartSession prepares the
 * config file and the callback, DialsUp writes the script and dials, and EndsInIdle checks the
 * closing event; DialUpOnlineAndHangUp joins dialling, going online and hanging up. Engines are
 * seen in two ways: the work folder's record gives the process ids of service runs, ended ones
 * included, while the process list gives the number running now. Event counts are totals of the
 * recorder, so a caller takes them before it dials.
 */
#include "tests/robustness/session_helpers.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/run.h"
#include "kavo_openvpn.h"
#include "platform/platform.h"
#include "tests/support/stdout_capture.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/types.h>
#endif

const char kVersionSection[] = "[version]\nout OpenVPN 2.6.14 x86_64-standin\n";
// Repeats the text of kVersionSection, since an array cannot be joined to a literal at compile
// time: a change to one belongs in both.
const char kOnlineScript[] =
    "[version]\nout OpenVPN 2.6.14 x86_64-standin\n"
    "[service]\nout engine starting\nout Initialization Sequence Completed\nwait_exit\n";

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Ten polls of the watcher at the tests' clock (a tenth of real time), and
// some room.
constexpr int kTenPollsMs = 1200;

}  // namespace

const char kSessionConfig[] = "client\nremote old.example 1194\ndev tun\n";

// The clock divisor stays at 10 after the return; the caller sets it back to 1.
void StartSession(const WorkFolder& work, HostRecorder& host) {
  work.Write("config/ovpn.ovpn", kSessionConfig);
  platform::set_clock_divisor_for_tests(10);
  init_mode3(host.context(), HostRecorder::Callback);
}

// For "start 4711 service", strtoul stops behind 4711 and the rest must be exactly " service"; a
// start line with another ending is passed over.
std::vector<unsigned long> ServiceEnginePids(const WorkFolder& work) {
  std::vector<unsigned long> pids;
  for (const std::string& line : work.Record()) {
    const std::string prefix = "start ";
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    char* end = nullptr;
    unsigned long pid = std::strtoul(line.c_str() + prefix.size(), &end, 10);
    if (end != nullptr && std::strcmp(end, " service") == 0) pids.push_back(pid);
  }
  return pids;
}

// On a timeout this returns the shorter list instead of failing, so the caller checks the size.
std::vector<unsigned long> WaitForServiceEngines(const WorkFolder& work, size_t count, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<unsigned long> pids = ServiceEnginePids(work);
  while (pids.size() < count && std::chrono::steady_clock::now() < until) {
    SleepMs(10);
    pids = ServiceEnginePids(work);
  }
  return pids;
}

// True means that the request was accepted; the process may still be listed for a moment, which
// WaitForRunningEngines can wait out.
bool KillProcessHard(unsigned long pid) {
#if defined(_WIN32)
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  bool ended = TerminateProcess(process, 9) != 0;
  CloseHandle(process);
  return ended;
#else
  return kill(static_cast<pid_t>(pid), SIGKILL) == 0;
#endif
}

// Only the name decides, so an engine started by anyone else in the list counts too. The -1 keeps
// a failed snapshot apart from no engines, and WaitForRunningEngines polls on after it.
int RunningEngines() {
  platform::Handle snapshot = platform::snapshot_processes();
  if (snapshot == platform::kInvalidHandle) return -1;
  int count = 0;
  platform::ProcessEntry entry;
  entry.size = sizeof entry;
  for (bool more = platform::process_first(snapshot, &entry); more;
       more = platform::process_next(snapshot, &entry))
    if (std::strcmp(entry.exe_file, "openvpn.exe") == 0) ++count;
  platform::close_handle(snapshot);
  return count;
}

bool WaitForRunningEngines(int count, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (RunningEngines() != count) {
    if (std::chrono::steady_clock::now() >= until) return false;
    SleepMs(20);
  }
  return true;
}

void ExpectConnectionHoldsNoRunHandle() {
  RunHandles left = CurrentRunHandles(0);
  EXPECT_EQ(left.output_read, nullptr);
  EXPECT_EQ(left.input_write, nullptr);
  EXPECT_EQ(left.exit_signal, nullptr);
}

size_t CountOf(const HostRecorder& host, int code) {
  size_t n = 0;
  for (int c : host.Codes())
    if (c == code) ++n;
  return n;
}

::testing::AssertionResult EndsInIdle(const HostRecorder& host, size_t idle_count) {
  if (!host.WaitFor(KAVO_EV_IDLE, idle_count, 15000))
    return ::testing::AssertionFailure() << "no idle came: " << CodesText(host.Codes());
  SleepMs(kTenPollsMs);  // nothing may follow idle
  std::vector<int> codes = host.Codes();
  // idle_count is the expected total and must be at least 1, as back() needs a code to read. With
  // one idle before the dial-up the caller passes 2; a third idle, or another code behind the
  // second, fails here.
  if (CountOf(host, KAVO_EV_IDLE) != idle_count || codes.back() != KAVO_EV_IDLE)
    return ::testing::AssertionFailure() << "idle is not the last word: " << CodesText(codes);
  // The test may end once the last call's action has returned.
  if (!host.WaitForActionsToEnd(5000))
    return ::testing::AssertionFailure() << "a host action still runs 5 s after idle";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult DialsUp(const WorkFolder& work, const std::string& script) {
  work.WriteScript(script);
  // The output is held back so that it shows up only in the message of a failed dial-up.
  CaptureStdout();
  int result = dial_up_mode3("alice", "secret", "vpn.example", 443);
  std::string printed = CapturedStdout();
  if (result == KAVO_DIAL_OK) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the dial-up returned " << result << ":\n" << printed;
}

bool DialUpOnlineAndHangUp(const WorkFolder& work, HostRecorder& host, const std::string& script) {
  // Both totals are taken before dialling: taken later, they could already include the new run's
  // events, and the wait for one more would time out.
  const size_t idle = CountOf(host, KAVO_EV_IDLE);
  const size_t online = CountOf(host, KAVO_EV_ONLINE);
  ::testing::AssertionResult dialed = DialsUp(work, script);
  if (!dialed) {
    ADD_FAILURE() << dialed.message();
    return false;
  }
  // This return comes before dial_down_mode3, so after a false result the caller may still have a
  // connection to hang up.
  if (!host.WaitFor(KAVO_EV_ONLINE, online + 1, 15000)) {
    ADD_FAILURE() << "not online: " << CodesText(host.Codes());
    return false;
  }
  dial_down_mode3();
  ::testing::AssertionResult ended = EndsInIdle(host, idle + 1);
  if (!ended) ADD_FAILURE() << ended.message();
  return static_cast<bool>(ended);
}
