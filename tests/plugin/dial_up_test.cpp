#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "engine/launch.h"
#include "kavo_openvpn.h"
#include "plugin/dial_up.h"
#include "core/records.h"
#include "engine/run.h"
#include "tests/prepare/engine_processes.h"
#include "tests/prepare/sweep_messages.h"
#include "tests/support/host_recorder.h"
#include "tests/support/launch_helpers.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

namespace {

#if defined(_WIN32)
const char kLibrarySuffix[] = ".dll";
#else
const char kLibrarySuffix[] = ".so";
#endif

// The version probe's part of a stand-in script: a 2.6 engine.
const char kVersionSection[] = "[version]\nout OpenVPN 2.6.14 x86_64-standin\n";

// The test libraries are expected in the test program's own folder, so the path does not depend on
// the current folder.
std::string TestLibrary(const char* name) {
  return (ProgramFolder() / (std::string(name) + kLibrarySuffix)).string();
}

// The major number goes into the upper 16 bits and the minor into the lower: 5.0 is 0x50000, and
// 4.72 is 0x40048, since 72 is 0x48. A library that tells no version and one that cannot be loaded
// both give 0.
TEST(GetShellVersion, CombinesMajorAndMinorOrGivesZero) {
  struct Case {
    std::string library;
    uint32_t version;
  } cases[] = {
      {TestLibrary("shell_v500"), 0x50000},
      {TestLibrary("shell_v472"), 0x40048},
      {TestLibrary("shell_none"), 0},
      {TestLibrary("no_such_library"), 0},
      {"shell32.dll", 0x60000},
  };
  for (const Case& c : cases) EXPECT_EQ(GetShellVersion(c.library.c_str()), c.version) << c.library;
}

// A working folder with one config file, the records reset, nothing refused.
class DialUpTest : public testing::Test {
 protected:
  void SetUp() override {
    // The sweep would end (and report) an earlier test's engine that is
    // still on its way out.
    ASSERT_TRUE(NoEngineRunning());
    // The old remote line serves as a marker: a refused dial must leave this text unchanged.
    work.Write("config/ovpn.ovpn", "client\nremote old.example 1194\n");
    // The watcher's polls run fast, so that a hang-up settles at once.
    platform::set_clock_divisor_for_tests(50);
    init_mode3(host.context(), HostRecorder::Callback);
  }
  void TearDown() override {
    // Lifted first, and here as well as in the tests, so that a test that stopped at a failed
    // assertion does not pass its forced failure on to the next one.
    platform::refuse_library_for_tests(nullptr);
    platform::fail_call_for_tests(platform::Fault::ProcessCreate, 0);
    // A launched engine is hung up, and the test ends once the watcher has
    // reported idle (the monitor has closed the connection's handles).
    if (launched) {
      // Captured and dropped, so that the hang-up's output does not mix with the test's own.
      CaptureStdout();
      dial_down_mode3();
      EXPECT_TRUE(host.WaitFor(KAVO_EV_IDLE, 1, 20000)) << CodesText(host.Codes());
      CapturedStdout();
    }
    // A dial that failed after the rich edit library was loaded leaves it loaded although nothing
    // was launched. Freeing it here gives the next test a null module again.
    if (session.richedit_module.load() != nullptr) DialDown();
    // Put back last, since the wait for idle above relies on the fast clock.
    platform::set_clock_divisor_for_tests(1);
  }

  // Returns the printed text and gives the dial's result through the pointer, so that a test can
  // check both.
  std::string Dial(const char* user, const char* password, const char* server, int port,
                   int* result) {
    CaptureStdout();
    *result = dial_up_mode3(user, password, server, port);
    // Stays true once set: a later failed dial in the same test must not hide an engine that still
    // has to be hung up.
    launched = launched || *result == KAVO_DIAL_OK;
    return CapturedStdout();
  }

  HostRecorder host;
  bool launched = false;
  WorkFolder work;
};

TEST_F(DialUpTest, RefusesNullTextsAndPortZeroBeforeDoingAnything) {
  struct Case {
    const char* user;
    const char* password;
    const char* server;
    int port;
  } cases[] = {
      {nullptr, "p", "s", 443}, {"u", nullptr, "s", 443}, {"u", "p", nullptr, 443}, {"u", "p", "s", 0}};
  // A marker that shows whether a refused dial touched the stored credentials.
  std::strcpy(session.auth_username, "before");
  for (const Case& c : cases) {
    int result = 0;
    std::string printed = Dial(c.user, c.password, c.server, c.port, &result);
    EXPECT_EQ(result, KAVO_DIAL_BAD_PARAM);
    EXPECT_EQ(printed, ConsoleText("Error: PARAM, in dial_up_mode3()\n\n"));
    EXPECT_EQ(session.richedit_module.load(), nullptr) << "no library loaded";
    EXPECT_STREQ(session.auth_username, "before");
    EXPECT_STREQ(settings.exe_path, "") << "no settings loaded";
    EXPECT_EQ(work.Read("config/ovpn.ovpn"), "client\nremote old.example 1194\n");
  }
}

TEST_F(DialUpTest, RefusesPortsOutsideOneTo65535BeforeDoingAnything) {
  // Some of these would pass if the port were cut to 16 bits before the check: 70000 would become
  // 4464 and -65535 would become 1.
  for (int port : {-1, -65535, 65536, 70000, 100000, INT32_MIN, INT32_MAX}) {
    int result = 0;
    std::string printed = Dial("u", "p", "s", port, &result);
    EXPECT_EQ(result, KAVO_DIAL_BAD_PARAM) << port;
    EXPECT_EQ(printed, ConsoleText("Error: the port must be 1 to 65535, in dial_up_mode3()\n")) << port;
    EXPECT_STREQ(settings.exe_path, "") << "no settings loaded for " << port;
    EXPECT_EQ(work.Read("config/ovpn.ovpn"), "client\nremote old.example 1194\n") << port;
  }
}

TEST_F(DialUpTest, AMissingLibraryFailsWithItsStagesResult) {
  struct Case {
    const char* refused;
    int result;
    const char* message;
    bool rich_edit_loaded;  // the library of the stage before stays loaded
  } cases[] = {
      {"riched20.dll", KAVO_DIAL_NO_RICHEDIT, "Error: can't load riched20.dll in dial_up_mode3()\n", false},
      {"shell32.dll", KAVO_DIAL_OLD_SHELL, "Error: shell32.dll version to low in dial_up_mode3()\n", true},
  };
  for (const Case& c : cases) {
    platform::refuse_library_for_tests(c.refused);
    int result = 0;
    std::string printed = Dial("u", "p", "s", 443, &result);
    // Lifted before the checks and DialDown, so that only the dial itself meets the missing
    // library.
    platform::refuse_library_for_tests(nullptr);
    EXPECT_EQ(result, c.result) << c.refused;
    // The sweep's message comes first in both cases, so the sweep has run before either library is
    // needed.
    EXPECT_EQ(printed, ConsoleText(kSweepNoneRunning + c.message)) << c.refused;
    EXPECT_EQ(session.richedit_module.load() != nullptr, c.rich_edit_loaded) << c.refused;
    EXPECT_STREQ(settings.exe_path, "") << "no settings loaded after " << c.refused;
    // Frees what the case left loaded; the next case needs to start without the rich edit library.
    DialDown();
  }
}

TEST_F(DialUpTest, AFailedLaunchFailsWith603AfterTheEarlierStages) {
  // The version probe's start succeeds; the launch's fails.
  platform::fail_call_for_tests(platform::Fault::ProcessCreate, 2);
  int result = 0;
  std::string printed = Dial("user", "pass", "s", 443, &result);
  EXPECT_EQ(result, KAVO_DIAL_START_FAILED);
  EXPECT_EQ(printed, ConsoleText(kSweepNoneRunning) + "filename ovpn.ovpn" +
                         ConsoleText("CreateProcess failed !\nError: Failed to call StartOpenVPN!\n"));
  // A failed launch must not leave an exit signal behind for a run that does not exist.
  EXPECT_EQ(CurrentRunHandles(0).exit_signal, nullptr);
}

// Takes the array by reference, so it accepts only fields of the password's size, and compares
// every byte. Looking for an empty string would miss text left behind the first null.
bool Wiped(const char (&field)[sizeof Session::auth_password]) {
  const char zeros[sizeof field] = {};
  return std::memcmp(field, zeros, sizeof field) == 0;
}

// Every failure after the credentials were stored wipes them: no engine of
// that dial-up will ask for them.
TEST_F(DialUpTest, ADialUpThatFailsAfterStoringTheCredentialsWipesThem) {
  // The first two cases fail in the version probe, one with no output and one with a version text
  // that has no line end; the third passes the probe and fails at the second process start, the
  // launch.
  struct Case {
    const char* script;
    uint32_t failing_process_start;  // 0: none fails
    int result;
  } cases[] = {
      {"[version]\nexit 0\n", 0, KAVO_DIAL_VERSION_PROBE_FAILED},
      {"[version]\nwrite OpenVPN 2.6\n", 0, KAVO_DIAL_VERSION_PROBE_FAILED},
      {kVersionSection, 2, KAVO_DIAL_START_FAILED},
  };
  for (const Case& c : cases) {
    work.WriteScript(c.script);
    platform::fail_call_for_tests(platform::Fault::ProcessCreate, c.failing_process_start);
    int result = 0;
    std::string printed = Dial("user", "password", "s", 443, &result);
    // Lifted at once, so that the count does not carry over into the next case.
    platform::fail_call_for_tests(platform::Fault::ProcessCreate, 0);
    EXPECT_EQ(result, c.result) << c.script << printed;
    EXPECT_TRUE(Wiped(session.auth_username)) << c.script;
    EXPECT_TRUE(Wiped(session.auth_password)) << c.script;
  }
}

TEST_F(DialUpTest, ADialUpStoresTheCredentialsCutTo49AndLaunches) {
  std::string long_user(60, 'u');
  // 49 characters are kept, so the X at place 50 is the first to go. A cut one place too late
  // would show it.
  std::string long_password = std::string(49, 'p') + "XYZ";
  work.WriteScript(kVersionSection + std::string("[service]\nwait_exit 20000\n"));
  int result = -1;
  std::string printed = Dial(long_user.c_str(), long_password.c_str(), "vpn.example", 443, &result);
  EXPECT_EQ(result, KAVO_DIAL_OK) << printed;
  EXPECT_EQ(printed, ConsoleText(kSweepNoneRunning) + "filename ovpn.ovpn" + ConsoleText("Success !\n"));
  EXPECT_EQ(std::string(session.auth_username), std::string(49, 'u'));
  EXPECT_EQ(std::string(session.auth_password), std::string(49, 'p'));
  EXPECT_STREQ(settings.exe_path, "./bin\\openvpn.exe");
  EXPECT_EQ(settings.config_count, 1);
  EXPECT_NE(session.richedit_module.load(), nullptr);

  CaptureStdout();
  dial_down_mode3();
  EXPECT_EQ(CapturedStdout(), "");
  EXPECT_EQ(session.richedit_module.load(), nullptr) << "freed and forgotten";
  // The record comes from the engine's side: it shows that the hang-up's signal reached the
  // process, not just that it was sent.
  EXPECT_TRUE(work.WaitForRecord("event openvpngui_exit_event_0 signalled", 10000));
  // A second hang-up frees nothing and still only signals.
  dial_down_mode3();
  EXPECT_EQ(session.richedit_module.load(), nullptr);
}

// The version output comes in one write, so that the probe's one read
// takes the lines behind the version line with it and ends in the middle
// of the last one. None of it is the session's.
TEST_F(DialUpTest, TheSessionLogHoldsOnlyTheSessionEnginesLines) {
  work.WriteScript(
      "[version]\n"
      "write OpenVPN 2.6.14 x86_64-standin\\nlibrary versions: OpenSSL 3.0, LZO 2.10\\nCompile time defines: cut\n"
      "[service]\n"
      "out first line of the session\n"
      "out last line of the session\n"
      "wait_exit 20000\n");
  int result = -1;
  std::string printed = Dial("u", "p", "s", 443, &result);
  ASSERT_EQ(result, KAVO_DIAL_OK) << printed;
  std::string log;
  // Real milliseconds: the fixture's clock runs 50 times faster, and 10 s
  // of it (0.2 s) were seen too short for the engine's start under Wine.
  for (int waited_ms = 0; waited_ms < 10000; waited_ms += 20) {
    // The engine writes the log while the test runs, so it is read afresh every 20 ms until the
    // last line is there. After 10 s the loop gives up and the comparison below shows what was
    // found.
    log = work.Read("log/ovpn.log");
    if (log.find("last line of the session") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // An exact comparison, so a single line of the version probe in the log would fail it.
  EXPECT_EQ(log, ConsoleText("first line of the session\nlast line of the session\n"));
}

TEST_F(DialUpTest, EmptyCredentialsPassTheArgumentCheck) {
  work.WriteScript(kVersionSection + std::string("[service]\nexit 0\n"));
  // An old value that the dial must overwrite, so that the empty name below is one it stored.
  std::strcpy(session.auth_username, "old");
  int result = -1;
  std::string printed = Dial("", "", "s", 443, &result);
  EXPECT_EQ(result, KAVO_DIAL_OK) << printed;
  EXPECT_STREQ(session.auth_username, "");
  EXPECT_STREQ(session.auth_password, "");
}

TEST_F(DialUpTest, ARichEditLibraryTheHostLoadedIsNeitherLoadedNorFreed) {
  // Loaded before the dial, as a host would do. The dial then keeps no module of its own, which is
  // why the hang-up has nothing to free.
  platform::Handle host_copy = platform::load_library("RICHED20.DLL");
  ASSERT_NE(host_copy, nullptr);
  work.WriteScript(kVersionSection + std::string("[service]\nexit 0\n"));
  int result = -1;
  std::string printed = Dial("u", "p", "s", 443, &result);
  EXPECT_EQ(result, KAVO_DIAL_OK) << printed;
  EXPECT_EQ(session.richedit_module.load(), nullptr);
  dial_down_mode3();
  EXPECT_NE(platform::get_module_handle("RICHED20.DLL"), nullptr) << "still loaded for the host";
  // Gives back the test's own reference, so that later tests do not find the library already
  // loaded.
  platform::free_library(host_copy);
}

TEST_F(DialUpTest, HangingUpWithoutAnEngineOnlyMarksTheHangUp) {
  dial_down_mode3();
  // The state changes although no engine was started, and the exit signal stays null. As launched
  // is false too, TearDown does not wait for an idle event that would not come.
  EXPECT_EQ(settings.connections[0].state.load(), STATE_HANGING_UP);
  EXPECT_EQ(CurrentRunHandles(0).exit_signal, nullptr);
}

}  // namespace
