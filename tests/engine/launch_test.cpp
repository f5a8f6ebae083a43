#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "engine/launch.h"
#include "engine/run.h"
#include "plugin/dial_up.h"
#include "tests/engine/engine_test_support.h"
#include "core/fixed_names.h"
#include "core/records.h"
#include "core/settings.h"
#include "tests/support/idle_note.h"
#include "tests/support/launch_helpers.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
bool RunningUnderWine() {
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}
#endif

// Connection 0 set up as a dial-up leaves it just before the launch. A
// successful launch starts the watcher and the output monitor, which read
// the engine's output into the log; the watcher's clock runs fast.
class LaunchTest : public testing::Test {
 protected:
  // A process's first named event leaves a handle of the system's own open
  // for good (under Wine, to the folder of named objects). Made here, it is
  // part of every count taken before a launch.
  static void SetUpTestSuite() {
    platform::close_and_forget(platform::create_event(true, false, "kavo_launch_test_first_event"));
  }

  void SetUp() override {
    engine.legacy_engine = 0;
    init_mode3(nullptr, NoteIdle);
    NoteDialUpStart();  // as the dial-up does: a hang-up of a test before is not this launch's
    ForgetIdle();
    platform::set_clock_divisor_for_tests(100);
    CaptureStdout();
    get_file_path();
    CapturedStdout();
    settings.config_count = 1;
    std::strcpy(settings.connections[0].file_name, "ovpn.ovpn");
    std::strcpy(settings.connections[0].folder, "./config");
    std::strcpy(settings.connections[0].log_file_path, "./log\\ovpn.log");
    handles_before = platform::open_handle_count();
  }
  void TearDown() override { platform::set_clock_divisor_for_tests(1); }

  // Waits until the launched run has ended and its watcher has said so
  // (reported idle: its monitor has closed the connection's pipes and exit
  // event).
  static bool WaitForTheRunToEnd() { return IdleNotedWithin(10000); }

  // Launches connection 0 and returns what it printed.
  static std::string Launch(int* result) {
    CaptureStdout();
    *result = StartOpenVPN(0, engine);
    return CapturedStdout();
  }

  // Waits until the run of a successful launch has closed everything it
  // owns, its watcher's thread handle included.
  static void CloseConnection() {
    EXPECT_TRUE(WaitForEveryRunToEnd(10000));
    RunHandles left = CurrentRunHandles(0);
    EXPECT_EQ(left.output_read, nullptr);
    EXPECT_EQ(left.input_write, nullptr);
    EXPECT_EQ(left.exit_signal, nullptr);
    EXPECT_EQ(left.process, nullptr);
  }

  WorkFolder work;
  uint32_t handles_before = 0;
  // The version probe's finding for a current engine.
  static EngineClass engine;
};

EngineClass LaunchTest::engine = {0, "Initialization Sequence Completed"};

// The handle counts below mean something only if a new handle shows.
TEST(OpenHandleCount, SeesAHandleOpenAndClose) {
  uint32_t before = platform::open_handle_count();
  platform::Handle event = platform::create_event(true, false, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(platform::open_handle_count(), before + 1);
  platform::close_handle(event);
  EXPECT_EQ(platform::open_handle_count(), before);
}

TEST(PriorityClassFromSetting, KnowsTheFiveClassNamesExactly) {
  struct Case {
    const char* name;
    int result;
    uint32_t priority;
  } cases[] = {
      {"IDLE_PRIORITY_CLASS", 1, 0x40},
      {"BELOW_NORMAL_PRIORITY_CLASS", 1, 0x4000},
      {"NORMAL_PRIORITY_CLASS", 1, 0x20},
      {"ABOVE_NORMAL_PRIORITY_CLASS", 1, 0x8000},
      {"HIGH_PRIORITY_CLASS", 1, 0x80},
      {"REALTIME_PRIORITY_CLASS", 0, 0x20},
      {"above_normal_priority_class", 0, 0x20},
      {"", 0, 0x20},
  };
  for (const Case& c : cases) {
    std::strcpy(settings.priority_string, c.name);
    uint32_t priority = 0;
    CaptureStdout();
    EXPECT_EQ(PriorityClassFromSetting(&priority), c.result) << c.name;
    EXPECT_EQ(CapturedStdout(), c.result ? "" : ConsoleText("unknown priority!\n"));
    EXPECT_EQ(priority, c.priority) << c.name;
  }
}

TEST_F(LaunchTest, TheExitEventIsNamedByTheEngineClassAndStartsNotSignalled) {
  for (int legacy = 0; legacy < 2; ++legacy) {
    LaunchRecipe recipe;
    ASSERT_EQ(MakeLaunchRecipe(0, EngineClass{legacy, engine.online_marker}, &recipe), 1);
    EXPECT_STREQ(recipe.event_name, legacy ? "openvpn_exit" : "openvpngui_exit_event_0");
    platform::Handle event = nullptr;
    ASSERT_EQ(MakeExitEvent(recipe, &event), 1);
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(platform::wait_event(event, 0));
    // A hang-up leaves the event signalled; the next run's event, of the
    // same name and opened while the old handle lives, starts clear again.
    platform::set_event(event);
    platform::Handle next = nullptr;
    ASSERT_EQ(MakeExitEvent(recipe, &next), 1);
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(platform::wait_event(next, 0));
    platform::close_handle(event);
    platform::close_handle(next);
  }
}

TEST_F(LaunchTest, StartsTheEngineInTheConnectionFolderWithItsPipes) {
  work.WriteScript(
      "[service]\n"
      "out line on stdout\n"
      "err line on stderr\n"
      "read 6\n"
      "wait_exit 20000\n");
  int result = 0;
  std::string printed = Launch(&result);
  ASSERT_EQ(result, 1) << printed;
  EXPECT_EQ(printed, ConsoleText("Success !\n"));

  RunHandles run = CurrentRunHandles(0);
  ASSERT_NE(run.output_read, nullptr);
  ASSERT_NE(run.input_write, nullptr);
  ASSERT_NE(run.process, nullptr);
  ASSERT_NE(run.exit_signal, nullptr);
  EXPECT_TRUE(WriteAll(run.input_write, "abc\r\n!"));
  ASSERT_TRUE(work.WaitForRecord("stdin ", 10000));
  // The state it sets is not read here: the watcher, polling every 10 ms,
  // may have turned it to idle already.
  SignalOpenVPNExit(0);

  // Both of the engine's output streams arrive on the one pipe (the
  // monitor logs them), which breaks when the engine ends: the plug-in
  // holds no engine-side end.
  ASSERT_TRUE(WaitForTheRunToEnd());
  std::string output = work.Read("log/ovpn.log");
  EXPECT_NE(output.find("line on stdout"), std::string::npos) << output;
  EXPECT_NE(output.find("line on stderr"), std::string::npos) << output;
  ASSERT_TRUE(work.WaitForRecord("end ", 10000));

  std::vector<std::string> record = work.Record();
  auto has = [&](const std::string& line) {
    for (const std::string& r : record)
      if (r == line) return true;
    return false;
  };
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(record[0].substr(record[0].size() - 8), " service") << record[0];
  const char* argv[] = {"openvpn", "--service", "openvpngui_exit_event_0", "0", "--config", "ovpn.ovpn"};
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(has("arg " + std::to_string(i) + " " + argv[i])) << i;
  EXPECT_FALSE(has("arg 6 ")) << "no further argument";
#if defined(_WIN32)
  EXPECT_TRUE(has(std::string("cmdline ") + kEngineServiceCommandLine));
#endif
  EXPECT_TRUE(has("stdin 6162630d0a21"));
  EXPECT_TRUE(has("event openvpngui_exit_event_0 signalled"));
  for (const std::string& r : record) {
    if (r.rfind("cwd ", 0) == 0) {
      EXPECT_TRUE(fs::equivalent(r.substr(4), work.root / "config")) << r;
    }
#if defined(_WIN32)
    // Wine runs every process at the normal class whatever it was started
    // with; Windows keeps the class asked for.
    if (r.rfind("priority ", 0) == 0 && !RunningUnderWine()) {
      EXPECT_EQ(r, "priority " + std::to_string(0x8000));
    }
#else
    // Above normal is nice -5 where the user may raise the priority (root),
    // the normal priority elsewhere.
    if (r.rfind("priority ", 0) == 0) {
      EXPECT_EQ(r, geteuid() == 0 ? "priority -5" : "priority 0");
    }
#endif
  }
  CloseConnection();
  EXPECT_EQ(platform::open_handle_count(), handles_before);
}

// Every failure of the launch that the system can report, made to happen:
// its message, result 0, no exit event kept and no handle left open. A row
// without a fault arranges the failure itself.
TEST_F(LaunchTest, EachFailedStepPrintsItsMessageAndClosesWhatItOpened) {
  using platform::Fault;
  struct Case {
    Fault service;
    uint32_t nth;
    const char* message;
    std::function<void()> arrange;
  } cases[] = {
      {Fault::EventCreate, 1, "error creating exit event", nullptr},
      {Fault::PipeCreate, 1, "CreatePipe failed.!", nullptr},
      {Fault::HandleDuplicate, 1, "DuplicateHandle failed.!", nullptr},
      {Fault::PipeCreate, 2, "CreatePipe failed.!", nullptr},
      {Fault::HandleDuplicate, 2, "Duplicate Handle failed.!", nullptr},
      {Fault::HandleDuplicate, 3, "DuplicateHandle failed!", nullptr},
      {Fault::HandleDuplicate, 4, "DuplicateHandle failed!", nullptr},  // the input reader's
      {Fault::HandleClose, 1, "Close Handle failed!", nullptr},
      {Fault::HandleClose, 2, "Close Handle failed!", nullptr},
      {Fault::ProcessCreate, 1, "CreateProcess failed !", nullptr},
      {Fault::HandleClose, 3, "CloseHandle failed !", nullptr},
      {Fault::HandleClose, 4, "CloseHandle failed !", nullptr},
      {Fault::HandleClose, 5, "CloseHandle failed !", nullptr},
      {Fault::HandleClose, 6, "CloseHandle failed !", nullptr},
      // The run's own events, after the engine's start: the monitor's end
      // (the watcher keeps to its polls without it) is the second, the
      // told end and the stop thread's news the third and the fourth.
      {Fault::EventCreate, 3, "Error: Failed to create an event!", nullptr},
      {Fault::EventCreate, 4, "Error: Failed to create an event!", nullptr},
      // The stop thread, the first (the watcher's is the status watcher
      // tests'; a stop thread that ran closes the run once it has ended).
      {Fault::ThreadCreate, 1, "Error: Failed to create the thread!", nullptr},
      {Fault::EventCreate, 0, "unknown priority!",
       [] { std::strcpy(settings.priority_string, "REALTIME_PRIORITY_CLASS"); }},
      // Last: the engine stays missing. The engine that a row before
      // started may still be going (it ends by itself, or its launch ends
      // it): Windows removes no program that still runs.
      {Fault::EventCreate, 0, "CreateProcess failed !",
       [this] {
         const fs::path engine_program = work.root / "bin" / "openvpn.exe";
         std::error_code error;
         for (int waited = 0; fs::exists(engine_program) && waited < 10000; waited += 20) {
           if (!fs::remove(engine_program, error)) SleepRealMs(20);
         }
         EXPECT_FALSE(fs::exists(engine_program)) << "not removed within 10 s: " << error.message();
       }},
  };
  // Engines that a late failure leaves running end by themselves.
  work.WriteScript("[service]\nexit 0\n");
  for (const Case& c : cases) {
    // (No SCOPED_TRACE: on Windows its first use opens a handle of the
    // test framework's own.)
    const std::string what = c.message + std::string(" at call ") + std::to_string(c.nth);
    CaptureStdout();
    get_file_path();
    CapturedStdout();
    if (c.arrange) c.arrange();
    platform::fail_call_for_tests(c.service, c.nth);
    int result = 1;
    std::string printed = Launch(&result);
    platform::fail_call_for_tests(c.service, 0);
    EXPECT_EQ(result, 0) << what;
    EXPECT_EQ(printed, ConsoleText(std::string(c.message) + "\n")) << what;
    EXPECT_EQ(CurrentRunHandles(0).exit_signal, nullptr) << what;
    EXPECT_EQ(platform::open_handle_count(), handles_before) << what;
  }
}

TEST_F(LaunchTest, AnOldEngineRefusesASecondBusyConnection) {
  engine.legacy_engine = 1;
  settings.config_count = 2;
  settings.connections[1].state.store(STATE_ONLINE);
  int result = 1;
  std::string printed = Launch(&result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, ConsoleText("only one simultanious connection on old version!\n"));
  EXPECT_EQ(CurrentRunHandles(0).exit_signal, nullptr) << "nothing changed";
}

TEST_F(LaunchTest, AnOldEngineLaunchesWhenOnlyItsOwnConnectionIsBusy) {
  // init_mode3 leaves connection 0 dialing: that alone is no second engine.
  engine.legacy_engine = 1;
  work.WriteScript("[service]\nexit 0\n");
  int result = 0;
  std::string printed = Launch(&result);
  EXPECT_EQ(result, 1) << printed;
  EXPECT_TRUE(WaitForTheRunToEnd());
  CloseConnection();
}

// The run that the host's callback publishes on the engine's error, as a
// second dial-up's launch would while the first engine's line is handled.
struct NewerRun {
  TestPipe output, input;
  platform::Handle event = nullptr;
  platform::Handle event_seen = nullptr;
  std::atomic<::Run*> run{nullptr};  // set last, by the engine's thread: the rest is ready then
};
std::atomic<NewerRun*> newer_run{nullptr};

int KAVO_STDCALL PublishNewerRunOnError(void*, int code, void*) {
  NewerRun* newer = newer_run.load();
  if (code != KAVO_EV_ERROR || newer == nullptr || newer->run.load() != nullptr) return 0;
  NewerRun& n = *newer;
  n.event = platform::create_event(true, false, nullptr);
  if (!platform::duplicate_handle(n.event, &n.event_seen, false)) return 0;
  ::Run* run = PublishTestRun(0, n.output.read, n.input.write, n.event);
  n.output.read = nullptr;  // the newer run owns these now
  n.input.write = nullptr;
  n.run.store(run);
  return 0;
}

// An engine's refusal hangs its run up at once; when a newer run has taken
// the connection meanwhile, and the exit event's name with it, the older
// engine is ended through its own process handle: the newer run's event
// stays unset, and the older engine is not left to the bound for engines
// that ignore their exit event (which would end it 10 s later and say so).
TEST_F(LaunchTest, ASupersededEngineThatMustEndIsEndedThroughItsProcessHandle) {
  platform::set_clock_divisor_for_tests(1);
  NewerRun newer;
  newer_run = &newer;
  HostCallback previous = session.host_callback.exchange(PublishNewerRunOnError);
  work.WriteScript("[service]\nout VERIFY ERROR: depth=0, error=certificate has expired\nsleep 60000\n");
  CaptureStdout();
  int result = StartOpenVPN(0, engine);
  for (int i = 0; i < 3000 && !(newer.run.load() != nullptr && RunsInUse() == 1); ++i) SleepRealMs(10);
  std::string printed = CapturedStdout();
  session.host_callback.store(previous);
  newer_run = nullptr;
  ASSERT_EQ(result, 1) << printed;
  ASSERT_NE(newer.run.load(), nullptr) << "the engine's error never reached the host";
  EXPECT_EQ(RunsInUse(), 1) << "the older run never ended";
  EXPECT_EQ(printed.find("did not end within 10 seconds"), std::string::npos) << printed;
  EXPECT_FALSE(platform::wait_event(newer.event_seen, 0)) << "the newer run's engine was told to end";

  AbandonRun(*newer.run.load());
  platform::close_handle(newer.event_seen);
  CloseConnection();
}

int CountRecordLines(const WorkFolder& work, const std::string& prefix) {
  int count = 0;
  for (const std::string& line : work.Record()) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

// A refused login used to make the plug-in's own hang-up launch the engine
// again with the same credentials; it is final now: the run hangs itself
// up at the refusal, and no hang-up after it launches anything.
TEST_F(LaunchTest, ARefusedRunIsNotLaunchedAgainByThePlugInsOwnHangUp) {
  // At the real clock the watcher's first poll comes 4 s after the start:
  // the run ends while its hang-up is still pending.
  platform::set_clock_divisor_for_tests(1);
  work.WriteScript("[service]\nout Received AUTH_FAILED control message\nwait_exit 20000\n");
  int result = 0;
  std::string printed = Launch(&result);
  ASSERT_EQ(result, 1) << printed;
  const std::string signalled = "event openvpngui_exit_event_0 signalled";
  for (int i = 0; i < 1000 && CountRecordLines(work, signalled) < 1; ++i) SleepRealMs(10);
  EXPECT_EQ(CountRecordLines(work, signalled), 1) << "the refusal hangs the run up";

  CaptureStdout();
  DialDown();  // the plug-in's own hang-up, as at the dial limit
  SleepRealMs(1500);  // longer than a launch, its 250 ms settle and its publication
  printed = CapturedStdout();
  EXPECT_EQ(CountRecordLines(work, "start "), 1) << printed;
  EXPECT_EQ(printed, "") << "no launch";
  CloseConnection();
}

// A host whose callback blocks at EV_ONLINE until the test lets it go.
std::atomic<int> online_call_blocked{0};
platform::Handle online_call_release = nullptr;

int KAVO_STDCALL BlockAtOnline(void* context, int code, void* data) {
  if (code == KAVO_EV_ONLINE) {
    online_call_blocked.store(1);
    platform::wait_event(online_call_release, 30000);
  }
  return NoteIdle(context, code, data);
}

// The forced end of an engine that ignores its exit event keeps its 10 s
// bound while the host's callback is blocked: the stop runs on a thread
// that never calls the host.
TEST_F(LaunchTest, ABlockedCallbackDoesNotDelayTheForcedEndOfADeafEngine) {
  online_call_release = platform::create_event(true, false, nullptr);
  online_call_blocked.store(0);
  HostCallback previous = session.host_callback.exchange(BlockAtOnline);
  work.WriteScript("[service]\nout Initialization Sequence Completed\nsleep 60000\n");
  int result = 0;
  std::string printed = Launch(&result);
  ASSERT_EQ(result, 1) << printed;
  for (int i = 0; i < 1000 && online_call_blocked.load() == 0; ++i) SleepRealMs(10);
  ASSERT_EQ(online_call_blocked.load(), 1) << "the engine never came online";
  platform::Handle engine = CurrentRunHandles(0).process;
  ASSERT_NE(engine, nullptr);

  CaptureStdout();
  uint64_t hung_up = platform::monotonic_ms();
  SignalOpenVPNExit(0);
  while (!platform::process_has_ended(engine) && platform::monotonic_ms() - hung_up < 20000) SleepRealMs(20);
  uint64_t took = platform::monotonic_ms() - hung_up;
  printed = CapturedStdout();
  EXPECT_TRUE(platform::process_has_ended(engine));
  EXPECT_GE(took, 9500u) << "the engine had its 10 s";
  EXPECT_LE(took, 12500u) << "the forced end waited for the host's callback";
  EXPECT_EQ(printed, ConsoleText("Error: the engine did not end within 10 seconds of its exit event; it was ended\n"));

  platform::set_event(online_call_release);
  EXPECT_TRUE(WaitForTheRunToEnd());
  session.host_callback.store(previous);
  CloseConnection();
  platform::close_handle(online_call_release);
}

TEST_F(LaunchTest, SignallingWithoutAnEventOnlyMarksTheHangUp) {
  settings.connections[0].state.store(STATE_ONLINE);
  SignalOpenVPNExit(0);
  EXPECT_EQ(settings.connections[0].state.load(), STATE_HANGING_UP);
  SignalOpenVPNExit(0);
  EXPECT_EQ(settings.connections[0].state.load(), STATE_HANGING_UP);
}

}  // namespace
