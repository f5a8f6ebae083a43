// A dial-up through the exports runs its stages in order: the stale engine
// sweep, the config rewrite, the library checks and settings, the version
// probe, the config list and the launch.
#include <gtest/gtest.h>

#include <mutex>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kavo_openvpn.h"
#include "platform/platform.h"
#include "tests/prepare/engine_processes.h"
#include "tests/prepare/sweep_messages.h"
#include "tests/support/library_memory.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"
#include "tools/host_loader.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

// The events the host received, in order.
std::mutex events_lock;
std::vector<int> events;

int KAVO_STDCALL RecordEvent(void*, int event, void*) {
  std::lock_guard<std::mutex> hold(events_lock);
  events.push_back(event);
  return 0;
}

// Waits for an `event` at or after position `from` of the events.
bool WaitForEvent(int event, size_t from, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(events_lock);
      for (size_t i = from; i < events.size(); ++i)
        if (events[i] == event) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

size_t EventCount() {
  std::lock_guard<std::mutex> hold(events_lock);
  return events.size();
}

// The mode of each "start PID MODE" line of the stand-in's record, in order.
std::vector<std::string> StartModes(const WorkFolder& work) {
  std::vector<std::string> modes;
  for (const std::string& line : work.Record()) {
    if (line.rfind("start ", 0) != 0) continue;
    modes.push_back(line.substr(line.rfind(' ') + 1));
  }
  return modes;
}

// The stand-in's record, for failure messages.
std::string RecordText(const WorkFolder& work) {
  std::string text = "\nstand-in record:\n";
  for (const std::string& line : work.Record()) text += line + "\n";
  return text;
}

class DialUpStagesTest : public testing::Test {
 protected:
  void SetUp() override {
    char error[512];
    ASSERT_TRUE(LoadKavoLibrary(kKavoLibraryName, &kavo, error, sizeof error)) << error;
    ASSERT_TRUE(NoEngineRunning());
    std::lock_guard<std::mutex> hold(events_lock);
    events.clear();
    work.Write("config/ovpn.ovpn", "client\nremote old.example 1194\ndev tun\n");
  }
  // The library stays loaded: its threads may still be running.

  // Starts an engine named openvpn.exe that an earlier dial-up left behind.
  void StartStaleEngine() {
    fs::path stale = work.root / "stale" / "openvpn.exe";
    PlaceSleepingEngine(stale);
    ASSERT_TRUE(StartEngine(stale, &stale_engine));
  }

  int Dial(std::string* printed) {
    kavo.init_mode3(nullptr, RecordEvent);
    CaptureStdout();
    int result = kavo.dial_up_mode3("alice", "secret", "vpn.example", 443);
    *printed = CapturedStdout();
    return result;
  }

  KavoLibrary kavo{};
  WorkFolder work;
  platform::ProcessInfo stale_engine{};
};

TEST_F(DialUpStagesTest, ANewEngineEndsTheStaleOneAndComesOnlineByTheNewMarker) {
  StartStaleEngine();
  work.WriteScript(
      "[version]\nout OpenVPN 2.6.14 x86_64-standin [SSL (OpenSSL)]\n"
      "[service]\nout Initialization Sequence Completed\nwait_exit 30000\n");
  std::string printed;
  int result = Dial(&printed);
  EXPECT_EQ(result, KAVO_DIAL_OK) << printed;
  EXPECT_EQ(printed, ConsoleText(kSweepFound + kSweepEnded + kSweepNoneRunning) + "filename ovpn.ovpn" +
                         ConsoleText("Success !\n"));
  EXPECT_TRUE(WaitUntilEnded(stale_engine, 10000)) << "the stale engine is ended first";
  EXPECT_EQ(work.Read("config/ovpn.ovpn"), "client\nremote vpn.example 443\ndev tun\n");  // byte for byte
  EXPECT_EQ(StartModes(work), (std::vector<std::string>{"version", "service"}))
      << "the version probe runs before the launch";
  EXPECT_TRUE(WaitForEvent(KAVO_EV_ONLINE, 0, 20000))
      << "\"Initialization Sequence Completed\" is this engine's marker";

  size_t before_hang_up = EventCount();
  kavo.dial_down_mode3();
  EXPECT_TRUE(work.WaitForRecord("event openvpngui_exit_event_0 signalled", 10000)) << RecordText(work);
  // The run has settled before the next test resets the records.
  EXPECT_TRUE(WaitForEvent(KAVO_EV_IDLE, before_hang_up, 20000));
  EndAndClose(&stale_engine);
}

TEST_F(DialUpStagesTest, ALegacyEngineGetsTheOldMarkerAndTheLegacyExitEvent) {
  work.WriteScript(
      "[version]\nout OpenVPN 2.0_beta5 Win32-MinGW [SSL] [LZO]\n"
      "[service]\nout Successful ARP Flush\nsleep 30000\n");
  std::string printed;
  int result = Dial(&printed);
  EXPECT_EQ(result, KAVO_DIAL_OK) << printed;
  EXPECT_EQ(printed, ConsoleText(kSweepNoneRunning) + "filename ovpn.ovpn" + ConsoleText("Success !\n"));
  platform::Handle legacy_event = platform::open_event("openvpn_exit");
  EXPECT_NE(legacy_event, nullptr) << "a legacy engine's exit event is openvpn_exit";
  EXPECT_TRUE(WaitForEvent(KAVO_EV_ONLINE, 0, 20000)) << "\"Successful ARP Flush\" is a legacy engine's marker";

  size_t before_hang_up = EventCount();
  kavo.dial_down_mode3();
  if (legacy_event != nullptr) {
    EXPECT_TRUE(platform::wait_event(legacy_event, 10000)) << "the hang-up signals openvpn_exit";
    platform::close_handle(legacy_event);
  }
  // This stand-in does not wait for that event: the export ends it.
  CaptureStdout();
  int swept = kavo.check_and_end_openvpn();
  printed = CapturedStdout();
  EXPECT_EQ(swept, 1);
  EXPECT_EQ(printed, ConsoleText(kSweepFound + kSweepEnded + kSweepNoneRunning));
  EXPECT_TRUE(WaitForEvent(KAVO_EV_IDLE, before_hang_up, 20000)) << "the run settles once its engine is gone";
}

TEST_F(DialUpStagesTest, AConfigFileWithoutRemoteStopsTheDialUpBeforeAnyEngineStarts) {
  work.Write("config/ovpn.ovpn", "client\n");
  std::string printed;
  EXPECT_EQ(Dial(&printed), KAVO_DIAL_CONFIG_REWRITE_FAILED);
  EXPECT_EQ(printed, ConsoleText(kSweepNoneRunning + "Error: NO such string\nError: Failed to set config file!\n"));
  EXPECT_TRUE(StartModes(work).empty());
}

TEST_F(DialUpStagesTest, AnEngineWithoutAVersionLineFailsWith607AndIsNotLaunched) {
  work.WriteScript("[version]\nexit 0\n[service]\nwait_exit 30000\n");
  std::string printed;
  EXPECT_EQ(Dial(&printed), KAVO_DIAL_VERSION_PROBE_FAILED);
  EXPECT_EQ(printed, ConsoleText(kSweepNoneRunning + "Error: Failed to call CheckVersion() in dial_up_mode3()\n"));
  EXPECT_EQ(StartModes(work), (std::vector<std::string>{"version"}));
}

// The library's static memory holds the password while a session may need
// it, and no copy of it once init_mode3 has reset the plug-in or a dial-up
// has failed after storing it.
TEST_F(DialUpStagesTest, NoCopyOfThePasswordStaysAfterInitMode3OrAFailedDialUp) {
  const std::string kept = "pw-of-the-open-session";
  const std::string refused = "pw-of-the-607-dial-up";
  work.WriteScript("[version]\nout OpenVPN 2.6.14 x86_64-standin\n[service]\nwait_exit 30000\n");
  kavo.init_mode3(nullptr, RecordEvent);
  CaptureStdout();
  int result = kavo.dial_up_mode3("alice", kept.c_str(), "vpn.example", 443);
  std::string printed = CapturedStdout();
  ASSERT_EQ(result, KAVO_DIAL_OK) << printed;
  size_t scanned = 0;
  EXPECT_TRUE(LibraryMemoryHolds(kavo.module, kept, &scanned)) << "kept while the session may need it";
  EXPECT_GT(scanned, 0u);

  // Hangs the open session up and resets the records.
  CaptureStdout();
  kavo.init_mode3(nullptr, RecordEvent);
  CapturedStdout();
  EXPECT_FALSE(LibraryMemoryHolds(kavo.module, kept, &scanned)) << "after init_mode3";
  ASSERT_TRUE(WaitForEvent(KAVO_EV_IDLE, 0, 20000));

  work.WriteScript("[version]\nexit 0\n");
  CaptureStdout();
  result = kavo.dial_up_mode3("alice", refused.c_str(), "vpn.example", 443);
  printed = CapturedStdout();
  ASSERT_EQ(result, KAVO_DIAL_VERSION_PROBE_FAILED) << printed;
  EXPECT_FALSE(LibraryMemoryHolds(kavo.module, refused, &scanned)) << "after the failed dial-up";
  EXPECT_GT(scanned, 0u);
}

TEST_F(DialUpStagesTest, TheAdapterProbeAnswersForThisSystem) {
  CaptureStdout();
  int found = kavo.get_tap_reg();
  std::string printed = CapturedStdout();
#if defined(_WIN32)
  // The tests' Wine prefix has no network adapter class key.
  EXPECT_EQ(found, 0);
  EXPECT_EQ(printed, ConsoleText("Error opening registry key: SYSTEM\\CurrentControlSet\\Control\\Class\\"
                                 "{4D36E972-E325-11CE-BFC1-08002BE10318}\n"));
#else
  struct stat st;
  EXPECT_EQ(found, stat("/dev/net/tun", &st) == 0 && S_ISCHR(st.st_mode) ? 1 : 0);
  EXPECT_EQ(printed, "");
#endif
}

}  // namespace
