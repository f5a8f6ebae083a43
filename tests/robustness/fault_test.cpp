// Faults through the exports, as a host meets them: the engine ended hard
// at each stage of a session, folders and files that are missing or
// unusable, a log on a full disk, and a host that calls the exports out of
// order. After each, the host has heard the session end in idle, every
// handle and thread the session had is gone, and the next dial-up works.
// The plug-in's clock runs ten times faster than real time.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kavo_openvpn.h"
#include "platform/platform.h"
#include "core/records.h"
#include "engine/run.h"
#include "tests/robustness/process_resources.h"
#include "tests/robustness/session_helpers.h"
#include "tests/support/host_recorder.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mount.h>
#include <unistd.h>

#include "tests/support/file_size_limit.h"
#endif

namespace {

class FaultTest : public testing::Test {
 protected:
  void SetUp() override {
    StartSession(work, host);
    // One whole dial-up first: what it leaves is the measure for the end.
    ASSERT_TRUE(DialUpOnlineAndHangUp(work, host, kOnlineScript));
    baseline = CountProcessResources();
  }

  void TearDown() override {
    dial_down_mode3();
    WaitForRunningEngines(0, 5000);
    platform::set_clock_divisor_for_tests(1);
  }

  // A hang-up after the session has ended signals nothing: on Windows a
  // handle value is reused at once, so a new event would take the place of
  // a closed exit event that the plug-in still held.
  void ExpectLateHangUpSignalsNothing() {
    platform::Handle fresh = platform::create_event(true, false, nullptr);
    ASSERT_NE(fresh, nullptr);
    size_t events = host.Codes().size();
    dial_down_mode3();
    dial_down_mode3();
    EXPECT_FALSE(platform::wait_event(fresh, 0)) << "a hang-up signalled a handle it no longer owns";
    platform::close_handle(fresh);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(host.Codes().size(), events) << "events after the session ended: " << CodesText(host.Codes());
  }

  // The next dial-up works, and afterwards the process holds what it held
  // after the first one.
  void ExpectRecoveredWithNothingLeft() {
    ASSERT_TRUE(DialUpOnlineAndHangUp(work, host, kOnlineScript));
    ExpectConnectionHoldsNoRunHandle();
    ProcessResources after = WaitForThreadsToSettle(baseline.threads, 5000);
    EXPECT_EQ(after.threads, baseline.threads) << ResourcesText(after) << "\nbefore: " << ResourcesText(baseline);
    EXPECT_EQ(after.platform_handles, baseline.platform_handles) << ResourcesText(after);
    EXPECT_EQ(after.system_handles, baseline.system_handles) << ResourcesText(after);
    EXPECT_EQ(after.child_processes, baseline.child_processes) << ResourcesText(after);
    EXPECT_TRUE(WaitForRunningEngines(0, 5000));
  }

  struct DialUpOutcome {
    int result;
    bool came_online;
    std::string printed;
  };

  // Dials with `script` and waits up to 10 s for EV_ONLINE.
  DialUpOutcome DialUpUntilOnline(const std::string& script) {
    const size_t online = CountOf(host, KAVO_EV_ONLINE);
    work.WriteScript(script);
    CaptureStdout();
    DialUpOutcome out;
    out.result = dial_up_mode3("alice", "secret", "vpn.example", 443);
    out.came_online = host.WaitFor(KAVO_EV_ONLINE, online + 1, 10000);
    out.printed = CapturedStdout();
    return out;
  }

  // Dials with `script` and waits for the service engine to start.
  unsigned long DialUpAndWaitForEngine(const std::string& script) {
    size_t engines = ServiceEnginePids(work).size();
    EXPECT_TRUE(DialsUp(work, script));
    std::vector<unsigned long> pids = WaitForServiceEngines(work, engines + 1, 5000);
    return pids.size() > engines ? pids.back() : 0;
  }

  // A dial-up of the online script that the host hears come online.
  ::testing::AssertionResult DialsUpAndComesOnline() {
    const size_t online = CountOf(host, KAVO_EV_ONLINE);
    if (DialUpAndWaitForEngine(kOnlineScript) == 0) return ::testing::AssertionFailure() << "no engine started";
    if (host.WaitFor(KAVO_EV_ONLINE, online + 1, 10000)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not online: " << CodesText(host.Codes());
  }

  WorkFolder work;
  HostRecorder host;
  ProcessResources baseline;
};

// ---- the engine ended hard -------------------------------------------------

struct KillCase {
  const char* name;
  const char* service;  // the engine's service run
  int wait_for;         // the event before the engine is ended
  bool hang_up_first;   // the host hangs up, the engine lingers, then dies
};

const KillCase kKillCases[] = {
    {"while_dialing", "out dialing\nsleep 60000\n", KAVO_EV_DIALING, false},
    {"while_online", "out Initialization Sequence Completed\nsleep 60000\n", KAVO_EV_ONLINE, false},
    {"while_hanging_up", "out Initialization Sequence Completed\nwait_exit\nsleep 60000\n", KAVO_EV_ONLINE,
     true},
};

class EngineKilledHard : public FaultTest, public testing::WithParamInterface<KillCase> {};

TEST_P(EngineKilledHard, TheHostHearsIdleAndTheNextDialUpWorks) {
  const KillCase& k = GetParam();
  const size_t idle = CountOf(host, KAVO_EV_IDLE);
  const size_t before = CountOf(host, k.wait_for);
  unsigned long pid = DialUpAndWaitForEngine(std::string(kVersionSection) + "[service]\n" + k.service);
  ASSERT_NE(pid, 0u);
  ASSERT_TRUE(host.WaitFor(k.wait_for, before + 1, 10000)) << CodesText(host.Codes());
  if (k.hang_up_first) {
    dial_down_mode3();
    ASSERT_TRUE(work.WaitForRecord("event openvpngui_exit_event_0 signalled", 5000));
  }
  ASSERT_TRUE(KillProcessHard(pid));

  EXPECT_TRUE(EndsInIdle(host, idle + 1));
  ExpectConnectionHoldsNoRunHandle();
  EXPECT_TRUE(WaitForRunningEngines(0, 5000)) << "an engine was started again";
  ExpectLateHangUpSignalsNothing();
  ExpectRecoveredWithNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Each, EngineKilledHard, testing::ValuesIn(kKillCases),
                         [](const testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// ---- folders and files -------------------------------------------------------

TEST_F(FaultTest, WithoutALogFolderTheSessionRunsWithoutALog) {
  fs::remove_all(work.root / "log");
  const size_t idle = CountOf(host, KAVO_EV_IDLE);
  DialUpOutcome dial = DialUpUntilOnline(kOnlineScript);
  ASSERT_EQ(dial.result, KAVO_DIAL_OK) << dial.printed;
  EXPECT_TRUE(dial.came_online) << CodesText(host.Codes());
  EXPECT_NE(dial.printed.find(ConsoleText("Error: Failed to open the log file!\n")), std::string::npos)
      << dial.printed;
  dial_down_mode3();
  EXPECT_TRUE(EndsInIdle(host, idle + 1));
  EXPECT_FALSE(fs::exists(work.root / "log"));
  fs::create_directories(work.root / "log");
  ExpectRecoveredWithNothingLeft();
}

// A config file that cannot be used ends the dial-up at the rewrite, with
// the rewrite's words; nothing is started and nothing changed.
class ConfigFaultTest : public FaultTest {
 protected:
  void ExpectRefusedAtTheRewrite(const std::string& rewrite_message) {
    size_t engines = ServiceEnginePids(work).size();
    size_t events = host.Codes().size();
    CaptureStdout();
    int result = dial_up_mode3("alice", "secret", "vpn.example", 443);
    std::string printed = CapturedStdout();
    EXPECT_EQ(result, KAVO_DIAL_CONFIG_REWRITE_FAILED) << printed;
    const std::string tail = ConsoleText(rewrite_message + "Error: Failed to set config file!\n");
    ASSERT_GE(printed.size(), tail.size()) << printed;
    EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail) << printed;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ServiceEnginePids(work).size(), engines) << "an engine was started";
    EXPECT_EQ(host.Codes().size(), events);
  }
};

TEST_F(ConfigFaultTest, AMissingConfigFolder) {
  fs::remove_all(work.root / "config");
#if defined(_WIN32)
  const char* error = "3";  // ERROR_PATH_NOT_FOUND
#else
  const char* error = "2";  // the POSIX layer's number for ENOENT
#endif
  ExpectRefusedAtTheRewrite(std::string("Error: Failed to open the file\nlast error = ") + error + "\n");
  EXPECT_FALSE(fs::exists(work.root / "config"));
  fs::create_directories(work.root / "config");
  work.Write("config/ovpn.ovpn", kSessionConfig);
  ExpectRecoveredWithNothingLeft();
}

TEST_F(ConfigFaultTest, AConfigFileThatIsAFolder) {
  fs::remove(work.root / "config" / "ovpn.ovpn");
  fs::create_directories(work.root / "config" / "ovpn.ovpn" / "inside");
#if defined(_WIN32)
  // A folder does not open as a file stream.
  ExpectRefusedAtTheRewrite("Error: Failed to open the file\nlast error = 5\n");
#else
  // It opens, and its first read fails.
  ExpectRefusedAtTheRewrite("Error: Failed to read the file\n");
#endif
  EXPECT_TRUE(fs::is_directory(work.root / "config" / "ovpn.ovpn" / "inside"));
  fs::remove_all(work.root / "config" / "ovpn.ovpn");
  work.Write("config/ovpn.ovpn", kSessionConfig);
  ExpectRecoveredWithNothingLeft();
}

TEST_F(ConfigFaultTest, AConfigFileThatCannotBeRead) {
#if defined(_WIN32)
  // Another program holds the file open without sharing it.
  const std::string before = work.Read("config/ovpn.ovpn");
  std::string path = (work.root / "config" / "ovpn.ovpn").string();
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ExpectRefusedAtTheRewrite("Error: Failed to open the file\nlast error = 32\n");
  CloseHandle(held);
#else
  if (geteuid() == 0) GTEST_SKIP() << "run as root, which reads any file whatever its mode";
  const std::string before = work.Read("config/ovpn.ovpn");
  fs::permissions(work.root / "config" / "ovpn.ovpn", fs::perms::none);
  ExpectRefusedAtTheRewrite("Error: Failed to open the file\nlast error = 5\n");
  fs::permissions(work.root / "config" / "ovpn.ovpn", fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_EQ(work.Read("config/ovpn.ovpn"), before);
  ExpectRecoveredWithNothingLeft();
}

#if !defined(_WIN32)
// The config file on a disk that fills (a file size limit stands for the
// full disk or a quota): the dial-up fails at the rewrite, and the file
// keeps every byte it had, whether the rewrite makes it longer or shorter.
// The recovery record (the old bytes and the server) is longer than the new
// text, so it meets the limit first. Nothing is left beside the file.
TEST_F(ConfigFaultTest, AConfigFileOnAFullDisk) {
  struct Case {
    const char* what;
    std::string before;
    std::string server;
    std::string printed;
  } cases[] = {
      {"growing", "client\nremote a 1\n" + std::string(99, 'x') + "\n" + std::string(59, 'y') + "\n",
       std::string(150, 's'), "Error: Failed to write the recovery file ./config/ovpn.ovpn.recovery\nlast error = 112\n"},
      {"shrinking", "client\nremote " + std::string(150, 'a') + " 1194\n" + std::string(199, 'y') + "\n",
       std::string(60, 's'), "Error: Failed to write the recovery file ./config/ovpn.ovpn.recovery\nlast error = 112\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    work.Write("config/ovpn.ovpn", c.before);
    int result;
    std::string printed;
    {
      FileSizeLimit full(200);
      ASSERT_TRUE(full.set());
      CaptureStdout();
      result = dial_up_mode3("alice", "secret", c.server.c_str(), 443);
      printed = CapturedStdout();
    }

    EXPECT_EQ(result, KAVO_DIAL_CONFIG_REWRITE_FAILED) << printed;
    EXPECT_NE(printed.find(c.printed + "Error: Failed to set config file!\n"), std::string::npos)
        << printed;
    EXPECT_TRUE(work.Read("config/ovpn.ovpn") == c.before) << "the config file was left half written";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(work.root / "config")) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"ovpn.ovpn"});
  }
  work.Write("config/ovpn.ovpn", kSessionConfig);
  ExpectRecoveredWithNothingLeft();
}

// The log on a disk with no room: the writes fail, the session does not.
class FullDiskTest : public FaultTest {
 protected:
  void ExpectSessionUnharmed(size_t lines_before_online) {
    std::string script = std::string(kVersionSection) + "[service]\n";
    for (size_t i = 0; i < lines_before_online; ++i)
      script += "out line " + std::to_string(i) + " " + std::string(100, 'x') + "\n";
    script += "out Initialization Sequence Completed\nwait_exit\n";
    const size_t idle = CountOf(host, KAVO_EV_IDLE);
    DialUpOutcome dial = DialUpUntilOnline(script);
    ASSERT_EQ(dial.result, KAVO_DIAL_OK) << dial.printed;
    EXPECT_TRUE(dial.came_online) << CodesText(host.Codes());
    EXPECT_EQ(dial.printed.find("log file"), std::string::npos) << dial.printed;
    dial_down_mode3();
    EXPECT_TRUE(EndsInIdle(host, idle + 1));
  }
};

TEST_F(FullDiskTest, ALogOnAFullDevice) {
  fs::remove(work.root / "log" / "ovpn.log");
  fs::create_symlink("/dev/full", work.root / "log" / "ovpn.log");
  ExpectSessionUnharmed(50);
  fs::remove(work.root / "log" / "ovpn.log");
  ExpectRecoveredWithNothingLeft();
}

TEST_F(FullDiskTest, ALogThatFillsASmallDisk) {
  // A 4 KiB file system in this test's own mount namespace (run_isolated).
  const std::string log = (work.root / "log").string();
  if (mount("tmpfs", log.c_str(), "tmpfs", 0, "size=4k") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << ")";
  ExpectSessionUnharmed(200);  // some 21 KB of log lines
  std::string logged = work.Read("log/ovpn.log");
  umount(log.c_str());
  EXPECT_GT(logged.size(), 0u);
  EXPECT_LE(logged.size(), 4096u);
  EXPECT_EQ(logged.compare(0, 9, "line 0 xx"), 0) << "the log begins with the engine's first line";
  ExpectRecoveredWithNothingLeft();
}
#endif

// ---- the host out of order ---------------------------------------------------

TEST_F(FaultTest, HangingUpTwice) {
  const size_t idle = CountOf(host, KAVO_EV_IDLE);
  ASSERT_TRUE(DialsUpAndComesOnline());
  dial_down_mode3();
  dial_down_mode3();
  EXPECT_TRUE(EndsInIdle(host, idle + 1));
  ExpectConnectionHoldsNoRunHandle();
  ExpectLateHangUpSignalsNothing();
  ExpectRecoveredWithNothingLeft();
}

TEST_F(FaultTest, DialingUpTwiceWithoutAHangUp) {
  const size_t online = CountOf(host, KAVO_EV_ONLINE);
  unsigned long first = DialUpAndWaitForEngine(kOnlineScript);
  ASSERT_TRUE(host.WaitFor(KAVO_EV_ONLINE, online + 1, 10000));
  // The second dial-up's sweep ends the first engine.
  unsigned long second = DialUpAndWaitForEngine(kOnlineScript);
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, first);
  EXPECT_TRUE(host.WaitFor(KAVO_EV_ONLINE, online + 2, 10000)) << CodesText(host.Codes());
  EXPECT_EQ(RunningEngines(), 1);
  const size_t idle = CountOf(host, KAVO_EV_IDLE);
  dial_down_mode3();
  EXPECT_TRUE(host.WaitFor(KAVO_EV_IDLE, idle + 1, 10000)) << CodesText(host.Codes());
  EXPECT_TRUE(EndsInIdle(host, CountOf(host, KAVO_EV_IDLE)));
  ExpectConnectionHoldsNoRunHandle();
  ExpectRecoveredWithNothingLeft();
}

// The host starts over while a session runs, with no hang-up of its own:
// init_mode3 hangs the session up first (the reset takes its exit event out
// of the record, and nothing could end the engine afterwards). The run's
// monitor closes the run's own handles, and the host hears idle.
struct InitCase {
  const char* name;
  bool wait_until_online;  // else init_mode3 follows the dial-up at once
};

const InitCase kInitCases[] = {
    {"while_online", true},
    {"right_after_the_dial_up", false},
};

class InitDuringASession : public FaultTest, public testing::WithParamInterface<InitCase> {};

TEST_P(InitDuringASession, EndsTheSessionAndLeavesNothingOpen) {
  const size_t online = CountOf(host, KAVO_EV_ONLINE);
  const size_t idle = CountOf(host, KAVO_EV_IDLE);
  ASSERT_TRUE(DialsUp(work, kOnlineScript));
  if (GetParam().wait_until_online) {
    ASSERT_TRUE(host.WaitFor(KAVO_EV_ONLINE, online + 1, 10000));
  }

  init_mode3(host.context(), HostRecorder::Callback);
  EXPECT_TRUE(WaitForRunningEngines(0, 5000)) << "the engine of the session was not ended";
  EXPECT_TRUE(EndsInIdle(host, idle + 1));
  ExpectConnectionHoldsNoRunHandle();
  ExpectLateHangUpSignalsNothing();
  ExpectRecoveredWithNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Each, InitDuringASession, testing::ValuesIn(kInitCases),
                         [](const testing::TestParamInfo<InitCase>& info) { return std::string(info.param.name); });

TEST_F(FaultTest, EndingEveryEngineWhileASessionRuns) {
  const size_t idle = CountOf(host, KAVO_EV_IDLE);
  ASSERT_TRUE(DialsUpAndComesOnline());
  CaptureStdout();
  int swept = check_and_end_openvpn();
  std::string printed = CapturedStdout();
  EXPECT_EQ(swept, 1) << printed;
  EXPECT_TRUE(EndsInIdle(host, idle + 1));
  ExpectConnectionHoldsNoRunHandle();
  EXPECT_TRUE(WaitForRunningEngines(0, 5000));
  ExpectLateHangUpSignalsNothing();
  ExpectRecoveredWithNothingLeft();
}

}  // namespace
