// What real hosts do through the exports, one behaviour a row: engines
// that ignore their stop, a hang-up from another thread during the
// dial-up, dial-ups from two threads at once, dialing again without a
// hang-up, at once after one, or from inside a callback, and credentials
// with line breaks. After each row the host has heard its last session end
// in idle, no engine runs, and every run of the plug-in has ended.
// The plug-in's clock runs ten times faster than real time; the 10 s that
// an engine may take to obey its stop are real seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/records.h"
#include "engine/run.h"
#include "kavo_openvpn.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/host_recorder.h"
#include "tests/robustness/session_helpers.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

namespace {

const char kOnline[] = "out Initialization Sequence Completed\n";
const char kNewEventSignalled[] = "event openvpngui_exit_event_0 signalled";
// How long a hang-up may take to end in idle when the engine ignores it:
// the 10 s grace, a poll and some room.
constexpr int kIgnoredStopMs = 14000;

using Clock = std::chrono::steady_clock;

int MsSince(Clock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string ServiceScript(const std::string& service) { return std::string(kVersionSection) + "[service]\n" + service; }

// The stand-in's lines for an engine that writes `count` prompts, each a
// read of its own, and never reads its input: the plug-in hangs it up
// itself at the second prompt.
std::string PromptsNeverRead(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += "write Enter Auth Username:\nsleep 3\n";
  return lines;
}

// An engine that comes online and then keeps writing old-looking lines
// while it waits for its exit event.
std::string OnlineAndWriting(int lines) {
  std::string service = kOnline;
  for (int i = 0; i < lines; ++i) service += "out OpenVPN 1.9 line " + std::to_string(i) + " of a busy engine\n";
  return service + "wait_exit\n";
}

class HostBehaviourTest : public testing::Test {
 protected:
  void SetUp() override {
    StartSession(work, host);
  }

  void TearDown() override {
    host.on_event = nullptr;
    dial_down_mode3();
    EXPECT_TRUE(WaitForRunningEngines(0, kIgnoredStopMs)) << "an engine outlived its session";
    EXPECT_TRUE(WaitForEveryRunToEnd(kIgnoredStopMs)) << "a run of the plug-in never ended";
    platform::set_clock_divisor_for_tests(1);
  }

  int Dial(const char* user = "alice", const char* password = "secret") {
    CaptureStdout();
    int result = dial_up_mode3(user, password, "vpn.example", 443);
    printed += CapturedStdout();
    return result;
  }

  // The session ends after a host hang-up made now: idle within
  // `within_ms`, and nothing after it. Returns the milliseconds it took.
  int HangUpEndsInIdle(int within_ms) {
    const size_t idle = CountOf(host, KAVO_EV_IDLE);
    Clock::time_point start = Clock::now();
    dial_down_mode3();
    EXPECT_TRUE(host.WaitFor(KAVO_EV_IDLE, idle + 1, within_ms)) << CodesText(host.Codes());
    int took = MsSince(start);
    EXPECT_TRUE(EndsInIdle(host, idle + 1));
    return took;
  }

  // Codes the host heard from index `from` on.
  std::vector<int> CodesFrom(size_t from) {
    std::vector<int> codes = host.Codes();
    return std::vector<int>(codes.begin() + static_cast<long>(std::min(from, codes.size())), codes.end());
  }

  // The session is online and stays so for ten polls: no idle, no error.
  void StaysOnline() {
    ASSERT_TRUE(host.WaitFor(KAVO_EV_STILL_ONLINE, CountOf(host, KAVO_EV_STILL_ONLINE) + 1, 5000))
        << CodesText(host.Codes());
    size_t from = host.Codes().size();
    SleepRealMs(1000);
    for (int code : CodesFrom(from)) EXPECT_EQ(code, KAVO_EV_STILL_ONLINE) << CodesText(host.Codes());
  }

  WorkFolder work;
  HostRecorder host;
  std::string printed;
};

// ---- engines that do not obey the stop ---------------------------------

struct Disobedience {
  const char* name;
  std::string service;
  bool wait_online;
  // The plug-in hangs up by itself with this error; the host does not.
  int hung_up_by_the_plugin_with;
};

void PrintTo(const Disobedience& row, std::ostream* os) { *os << row.name; }

class EngineIgnoresItsStop : public HostBehaviourTest, public testing::WithParamInterface<Disobedience> {};

TEST_P(EngineIgnoresItsStop, TheHangUpStillEndsInIdleAndTheEngineIsEnded) {
  work.WriteScript(ServiceScript(GetParam().service));
  ASSERT_EQ(Dial(), KAVO_DIAL_OK) << printed;
  int took = 0;
  if (GetParam().hung_up_by_the_plugin_with != 0) {
    // From the error, with which the plug-in stops the run, to idle.
    ASSERT_TRUE(host.WaitFor(KAVO_EV_IDLE, 1, kIgnoredStopMs)) << EventsText(host.Events());
    std::vector<ReceivedEvent> events = host.Events();
    auto error = std::find_if(events.begin(), events.end(),
                              [](const ReceivedEvent& e) { return e.code == KAVO_EV_ERROR; });
    ASSERT_NE(error, events.end()) << EventsText(events);
    EXPECT_EQ(error->error_number, GetParam().hung_up_by_the_plugin_with) << EventsText(events);
    took = static_cast<int>(events.back().at_ms - error->at_ms);
    EXPECT_TRUE(EndsInIdle(host, 1));
  } else {
    if (GetParam().wait_online) {
      ASSERT_TRUE(host.WaitFor(KAVO_EV_ONLINE, 1, 5000)) << CodesText(host.Codes());
    }
    took = HangUpEndsInIdle(kIgnoredStopMs);
  }
  std::printf("hang-up to idle, engine that %s: %d ms\n", GetParam().name, took);
  EXPECT_GE(took, 9000) << "the engine had its 10 s to end";
  EXPECT_TRUE(WaitForRunningEngines(0, 2000));
  std::vector<unsigned long> engines = ServiceEnginePids(work);
  ASSERT_EQ(engines.size(), 1u);
  const std::string own_end = "end " + std::to_string(engines[0]) + " ";
  for (const std::string& line : work.Record()) EXPECT_NE(line.rfind(own_end, 0), 0u) << "ended from outside";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EngineIgnoresItsStop,
    testing::Values(Disobedience{"ignores the exit event", std::string(kOnline) + "sleep 60000\n", true, 0},
                    Disobedience{"waits on a prompt nobody answers",
                                 std::string(kOnline) + "write Enter HTTP Proxy Username:\nread 100\nsleep 60000\n", true,
                                 0},
                    Disobedience{"never reads its input", PromptsNeverRead(600) + "sleep 60000\n", false,
                                 KAVO_ERR_CONFIG_REFUSED}),
    [](const testing::TestParamInfo<Disobedience>& info) {
      std::string name;
      for (const char* c = info.param.name; *c != '\0'; ++c)
        if (*c != ' ') name += *c;
      return name;
    });

TEST_F(HostBehaviourTest, AnEngineThatObeysEndsAtOnce) {
  work.WriteScript(ServiceScript(std::string(kOnline) + "wait_exit\n"));
  ASSERT_EQ(Dial(), KAVO_DIAL_OK) << printed;
  ASSERT_TRUE(host.WaitFor(KAVO_EV_ONLINE, 1, 5000)) << CodesText(host.Codes());
  int took = HangUpEndsInIdle(3000);
  std::printf("hang-up to idle, engine that obeys: %d ms\n", took);
  EXPECT_TRUE(work.WaitForRecord(kNewEventSignalled, 1000));
}

// ---- a hang-up during the dial-up, two dial-ups at once ---------------

TEST_F(HostBehaviourTest, AHangUpFromAnotherThreadDuringTheDialUpEndsTheSessionItStarts) {
  // The version probe takes 1.5 s; the hang-up comes in the middle of it.
  work.WriteScript("[version]\nsleep 1500\nout OpenVPN 2.6.14 x86_64-standin\n[service]\n" + std::string(kOnline) +
                   "wait_exit\n");
  std::thread host_thread([] {
    SleepRealMs(500);
    dial_down_mode3();
  });
  int result = Dial();
  host_thread.join();
  ASSERT_EQ(result, KAVO_DIAL_OK) << printed;
  ASSERT_TRUE(host.WaitFor(KAVO_EV_IDLE, 1, 5000)) << CodesText(host.Codes());
  EXPECT_TRUE(EndsInIdle(host, 1));
  EXPECT_EQ(CountOf(host, KAVO_EV_ONLINE), 0u) << CodesText(host.Codes());
  EXPECT_TRUE(work.WaitForRecord(kNewEventSignalled, 2000));
  EXPECT_TRUE(WaitForRunningEngines(0, 2000));
}

TEST_F(HostBehaviourTest, AHangUpBeforeADialUpUnderWayLoadsItsLibraryLeavesTheLibraryFreed) {
  work.WriteScript(ServiceScript(std::string(kOnline) + "wait_exit\n"));
  // The second dial-up first ends the session it replaces, and waits while
  // that session's hang-up is told: the host hangs up during that call,
  // before the second dial-up has loaded the library.
  std::atomic<int> in_end_call{0};
  std::atomic<int> hung_up{0};
  host.on_event = [&](const ReceivedEvent& e) {
    if (e.code != KAVO_EV_HANGING_UP || in_end_call.exchange(1) != 0) return;
    for (int waited = 0; hung_up.load() == 0 && waited < 1500; waited += 5) SleepRealMs(5);
  };
  ASSERT_EQ(Dial(), KAVO_DIAL_OK) << printed;
  ASSERT_TRUE(host.WaitFor(KAVO_EV_ONLINE, 1, 5000)) << CodesText(host.Codes());
  int result = -1;
  std::thread second([&] { result = dial_up_mode3("alice", "secret", "vpn.example", 443); });
  for (int waited = 0; in_end_call.load() == 0 && waited < 5000; waited += 5) SleepRealMs(5);
  dial_down_mode3();
  hung_up.store(1);
  second.join();
  EXPECT_EQ(in_end_call.load(), 1) << CodesText(host.Codes());
  ASSERT_EQ(result, KAVO_DIAL_OK);
  // The second session was hung up as it was dialed: both end in idle.
  ASSERT_TRUE(host.WaitFor(KAVO_EV_IDLE, 2, 5000)) << CodesText(host.Codes());
  EXPECT_TRUE(EndsInIdle(host, 2));
  ASSERT_TRUE(WaitForEveryRunToEnd(5000)) << RunsInUse() << " runs left";
  EXPECT_EQ(session.richedit_module.load(), nullptr) << "the library stayed loaded after the hang-up";
}

TEST_F(HostBehaviourTest, DialUpsFromTwoThreadsRunOneAfterTheOther) {
  work.WriteScript("[version]\nsleep 300\nout OpenVPN 2.6.14 x86_64-standin\n[service]\n" + std::string(kOnline) +
                   "wait_exit\n");
  std::atomic<int> ready{0};
  int results[2] = {-1, -1};
  auto dial = [&](int i) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    results[i] = dial_up_mode3("alice", "secret", "vpn.example", 443);
  };
  CaptureStdout();
  std::thread a(dial, 0);
  std::thread b(dial, 1);
  a.join();
  b.join();
  printed = CapturedStdout();
  EXPECT_EQ(results[0], KAVO_DIAL_OK) << printed;
  EXPECT_EQ(results[1], KAVO_DIAL_OK) << printed;
  // The probes never overlapped: each one's engine ended before the next
  // one's began.
  std::string open_probe;  // "PID " of the probe's engine while it runs
  int probes = 0;
  for (const std::string& line : work.Record()) {
    const std::string suffix = " version";
    if (line.rfind("start ", 0) == 0 && line.size() > suffix.size() &&
        line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
      EXPECT_EQ(open_probe, "") << "a probe began while another ran";
      open_probe = line.substr(6, line.size() - 6 - suffix.size()) + " ";
      ++probes;
    } else if (!open_probe.empty() && line.rfind("end " + open_probe, 0) == 0) {
      open_probe.clear();
    }
  }
  EXPECT_EQ(probes, 2);
  // The second dial-up's sweep ended the first one's engine.
  EXPECT_TRUE(WaitForRunningEngines(1, 3000)) << RunningEngines() << " engines";
  ASSERT_TRUE(host.WaitFor(KAVO_EV_ONLINE, 1, 5000)) << CodesText(host.Codes());
  HangUpEndsInIdle(3000);
}

// ---- dialing again: without a hang-up, at once after one, from callbacks --

TEST_F(HostBehaviourTest, DialingAgainWithoutAHangUpWhileTheEngineWritesGivesAWorkingSession) {
  work.WriteScript(ServiceScript(OnlineAndWriting(3000)));
  ASSERT_EQ(Dial(), KAVO_DIAL_OK) << printed;
  ASSERT_TRUE(host.WaitFor(KAVO_EV_ONLINE, 1, 5000)) << CodesText(host.Codes());
  ASSERT_EQ(Dial(), KAVO_DIAL_OK) << printed;
  // The probe read its own engine, a 2.6 one: the session comes online by
  // its marker, and the hang-up at the end reaches it by its exit event.
  ASSERT_TRUE(host.WaitFor(KAVO_EV_ONLINE, 2, 5000)) << CodesText(host.Codes());
  size_t from = host.Codes().size();
  ASSERT_NO_FATAL_FAILURE(StaysOnline());
  for (int code : CodesFrom(from)) EXPECT_NE(code, KAVO_EV_IDLE) << CodesText(host.Codes());
  HangUpEndsInIdle(3000);
  EXPECT_TRUE(work.WaitForRecord(kNewEventSignalled, 1000)) << "the engine found its exit event";
}

TEST_F(HostBehaviourTest, HangingUpAndDialingAtOnceWhileAnAddressCallbackTakesItsTime) {
  work.WriteScript(ServiceScript("out PUSH: Received control message: 'PUSH_REPLY,ifconfig 10.8.0.6 10.8.0.5'\n" + std::string(kOnline) + "wait_exit\n"));
  std::atomic<int> slow_calls{0};
  host.on_event = [&](const ReceivedEvent& e) {
    if (e.code == KAVO_EV_ADDRESS && slow_calls.fetch_add(1) == 0) SleepRealMs(300);
  };
  ASSERT_EQ(Dial(), KAVO_DIAL_OK) << printed;
  ASSERT_TRUE(host.WaitFor(KAVO_EV_ADDRESS, 1, 5000)) << CodesText(host.Codes());
  dial_down_mode3();
  ASSERT_EQ(Dial(), KAVO_DIAL_OK) << printed;
  size_t from = host.Codes().size();
  ASSERT_TRUE(host.WaitFor(KAVO_EV_ONLINE, 1, 5000)) << CodesText(host.Codes());
  ASSERT_NO_FATAL_FAILURE(StaysOnline());
  for (int code : CodesFrom(from)) EXPECT_NE(code, KAVO_EV_IDLE) << CodesText(host.Codes());
  HangUpEndsInIdle(3000);
}

struct CallbackRedial {
  const char* name;
  int code;                 // the event inside which the host dials again
  std::string first_run;    // the first session's engine
  bool host_hangs_up_first; // the host ends the first session itself
};

void PrintTo(const CallbackRedial& row, std::ostream* os) { *os << row.name; }

class DialingFromInsideACallback : public HostBehaviourTest, public testing::WithParamInterface<CallbackRedial> {};

TEST_P(DialingFromInsideACallback, GivesAWorkingSessionThatOnlyTheHostEnds) {
  const CallbackRedial& row = GetParam();
  const std::string second_run = ServiceScript("out PUSH: Received control message: 'PUSH_REPLY,ifconfig 10.8.0.7 10.8.0.5'\n" + std::string(kOnline) + "wait_exit\n");
  work.WriteScript(ServiceScript(row.first_run));
  // The callback is still called after the test's end (the last EV_IDLE):
  // it holds its own copies of what it reads.
  auto redials = std::make_shared<std::atomic<int>>(0);
  auto inside_result = std::make_shared<std::atomic<int>>(-1);
  const int redial_code = row.code;
  WorkFolder* folder = &work;
  host.on_event = [redials, inside_result, redial_code, folder, second_run](const ReceivedEvent& e) {
    if (e.code != redial_code || redials->fetch_add(1) != 0) return;
    folder->WriteScript(second_run);
    inside_result->store(dial_up_mode3("alice", "secret", "vpn.example", 443));
  };
  ASSERT_EQ(Dial(), KAVO_DIAL_OK) << printed;
  if (row.host_hangs_up_first) {
    ASSERT_TRUE(host.WaitFor(KAVO_EV_ONLINE, 1, 5000)) << CodesText(host.Codes());
    dial_down_mode3();
  }
  for (int i = 0; i < 600 && inside_result->load() == -1; ++i) SleepRealMs(10);
  ASSERT_EQ(inside_result->load(), KAVO_DIAL_OK) << "the dial-up inside the callback";
  // The first session's end is told once the callback that replaced it has
  // returned, and before anything of the second session: its one EV_IDLE,
  // then only the second session's events.
  ASSERT_TRUE(host.WaitFor(KAVO_EV_IDLE, 1, 5000)) << CodesText(host.Codes());
  ASSERT_TRUE(host.WaitFor(KAVO_EV_ONLINE, CountOf(host, KAVO_EV_ONLINE) + 1, 5000)) << CodesText(host.Codes());
  ASSERT_NO_FATAL_FAILURE(StaysOnline());
  const std::vector<int> codes = host.Codes();
  const auto first_end = std::find(codes.begin(), codes.end(), KAVO_EV_IDLE);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), KAVO_EV_IDLE), 1) << CodesText(codes);
  ASSERT_NE(first_end, codes.end()) << CodesText(codes);
  for (auto code = first_end + 1; code != codes.end(); ++code) {
    EXPECT_TRUE(*code == KAVO_EV_ADDRESS || *code == KAVO_EV_DIALING || *code == KAVO_EV_ONLINE ||
                *code == KAVO_EV_STILL_ONLINE)
        << "the second session's events follow the first one's end: " << CodesText(codes);
  }
  // The second session's address comes after the first one's end.
  EXPECT_NE(std::find(first_end, codes.end(), KAVO_EV_ADDRESS), codes.end()) << CodesText(codes);
  auto signalled = [&] {
    std::vector<std::string> record = work.Record();
    return std::count(record.begin(), record.end(), kNewEventSignalled);
  };
  const auto signalled_before = signalled();
  HangUpEndsInIdle(3000);
  // Only the host's last hang-up reached the second session's engine.
  EXPECT_TRUE(work.WaitForRecord(kNewEventSignalled, 1000));
  EXPECT_EQ(signalled(), signalled_before + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Events, DialingFromInsideACallback,
    testing::Values(
        CallbackRedial{"Address", KAVO_EV_ADDRESS, "out PUSH: Received control message: 'PUSH_REPLY,ifconfig 10.8.0.6 10.8.0.5'\n" + std::string(kOnline) + "wait_exit\n",
                       false},
        CallbackRedial{"Online", KAVO_EV_ONLINE, std::string(kOnline) + "wait_exit\n", false},
        // The dial timeout: the first engine never comes up.
        CallbackRedial{"DialTimeout", KAVO_EV_ERROR, "out dialing\nwait_exit\n", false},
        CallbackRedial{"Idle", KAVO_EV_IDLE, std::string(kOnline) + "wait_exit\n", true}),
    [](const testing::TestParamInfo<CallbackRedial>& info) { return std::string(info.param.name); });

// ---- credentials ---------------------------------------------------------

TEST_F(HostBehaviourTest, CredentialsWithALineBreakInsideAreRefusedAndNothingIsDone) {
  struct Case {
    const char* user;
    const char* password;
  } cases[] = {
      {"alice\nINJECTED", "secret"}, {"alice", "sec\nret"},   {"alice\rINJECTED", "secret"},
      {"alice", "secret\r"},         {"alice\r\nX", "secret"}, {"\n\n", "secret"},
  };
  work.WriteScript(ServiceScript(std::string(kOnline) + "wait_exit\n"));
  for (const Case& c : cases) {
    printed.clear();
    EXPECT_EQ(Dial(c.user, c.password), KAVO_DIAL_BAD_PARAM) << c.user << " / " << c.password;
    EXPECT_EQ(printed, ConsoleText("Error: the user name or the password holds a line break, in dial_up_mode3()\n"));
  }
  EXPECT_TRUE(work.Record().empty()) << "no engine was started";
  EXPECT_EQ(work.Read("config/ovpn.ovpn"), kSessionConfig) << "the config was not rewritten";
  EXPECT_TRUE(host.Events().empty());
}

TEST_F(HostBehaviourTest, TheCredentialsAreWipedOnceTheSessionHasEnded) {
  work.WriteScript(ServiceScript("write Enter Auth Username:\nread 11\n" + std::string(kOnline) + "wait_exit\n"));
  ASSERT_EQ(Dial("alice", "secret"), KAVO_DIAL_OK) << printed;
  ASSERT_TRUE(host.WaitFor(KAVO_EV_ONLINE, 1, 5000)) << CodesText(host.Codes());
  EXPECT_STREQ(session.auth_password, "secret") << "kept while the session may need it";
  HangUpEndsInIdle(3000);
  EXPECT_TRUE(work.WaitForRecord("stdin 616c696365736563726574", 1000));
  const char zeros[sizeof session.auth_password] = {};
  EXPECT_EQ(std::memcmp(session.auth_username, zeros, sizeof session.auth_username), 0);
  EXPECT_EQ(std::memcmp(session.auth_password, zeros, sizeof session.auth_password), 0);
}

}  // namespace
