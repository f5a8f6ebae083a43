// The status watcher of connection 0 with the plug-in's clock sped up a
// hundredfold (3 s + 20 polls take a quarter of a second), its monitor
// reading a pipe that the test writes, and a stand-in for the engine that
// ends its output when the exit event is signalled.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/launch.h"
#include "engine/run.h"
#include "core/bounded_text.h"
#include "core/records.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/host_recorder.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

namespace {

const std::string kMarker = "Initialization Sequence Completed";
constexpr int kWait = 10000;

class StatusWatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::set_clock_divisor_for_tests(100);
    init_mode3(host.context(), HostRecorder::Callback);
    NoteDialUpStart();  // as the dial-up does before its launch
    Connection& c = settings.connections[0];
    CopyText(c.log_file_path, "./log\\ovpn.log");
    platform::Handle event = platform::create_event(true, false, nullptr);
    ASSERT_TRUE(platform::duplicate_handle(event, &exit_seen, false));
    run = PublishTestRun(0, output.read, input.write, event);
    ASSERT_NE(run, nullptr);
  }
  void TearDown() override {
    if (!watcher_started) EndUnwatchedRun();
    if (engine.joinable()) {
      platform::set_event(exit_seen);
      engine.join();
    }
    platform::close_handle(exit_seen);
    platform::set_clock_divisor_for_tests(1);
  }

  // Starts the watcher; from here on the monitor owns the connection's ends
  // of the pipes. With `engine_obeys` set, the engine's output ends once
  // the exit event is signalled.
  void Start(bool engine_obeys = true) {
    output.read = nullptr;
    input.write = nullptr;
    if (engine_obeys) {
      engine = std::thread([this] {
        platform::wait_event(exit_seen, 60000);
        output.CloseWrite();
      });
    }
    watcher_started = true;
    ASSERT_EQ(StartRunThreads(*run), 1);
  }

  // Ends a run that no watcher took over.
  void EndUnwatchedRun() {
    output.read = nullptr;  // the run owns these
    input.write = nullptr;
    AbandonRun(*run);
    watcher_started = true;
  }

  // The engine is online from the start; once the host has heard it still
  // online twice, the run is hung up. The codes once it is idle.
  std::vector<int> CodesOfARunOnlineAtOnceAndHungUp() {
    EXPECT_TRUE(WriteAll(output.write, kMarker + "\n"));
    Start();
    EXPECT_TRUE(host.WaitFor(KAVO_EV_STILL_ONLINE, 2, kWait)) << CodesText(host.Codes());
    SignalOpenVPNExit(0);
    return CodesAfterIdle();
  }

  // Waits for idle and then for as long again as thirty polls: nothing may
  // follow it.
  std::vector<int> CodesAfterIdle() {
    EXPECT_TRUE(host.WaitFor(KAVO_EV_IDLE, 1, kWait)) << CodesText(host.Codes());
    SleepRealMs(300);
    return host.Codes();
  }

  WorkFolder work;
  HostRecorder host;
  TestPipe output;
  TestPipe input;
  platform::Handle exit_seen = nullptr;
  std::thread engine;
  ::Run* run = nullptr;
  bool watcher_started = false;
};

TEST_F(StatusWatcherTest, AConnectionThatNeverComesUpIsHungUpAtTheTwentiethDialingPoll) {
  Start();
  std::vector<int> codes = CodesAfterIdle();
  std::vector<int> expected(20, KAVO_EV_DIALING);
  expected.push_back(KAVO_EV_ERROR);
  expected.push_back(KAVO_EV_HANGING_UP);
  expected.push_back(KAVO_EV_IDLE);
  EXPECT_EQ(codes, expected) << CodesText(codes);
  for (const ReceivedEvent& e : host.Events()) {
    EXPECT_EQ(e.context, host.context());
    if (e.code == KAVO_EV_ERROR) {
      EXPECT_FALSE(e.data_null);
      EXPECT_EQ(e.error_number, 613);
    } else {
      EXPECT_TRUE(e.data_null);
    }
  }
  EXPECT_TRUE(platform::wait_event(exit_seen, 0)) << "the engine was told to exit";
  EXPECT_EQ(settings.connections[0].state.load(), STATE_IDLE);
}

size_t CountOf(const HostRecorder& host, int code) {
  size_t n = 0;
  for (int c : host.Codes()) n += c == code ? 1 : 0;
  return n;
}

// The events from the first `code` on.
std::vector<int> From(int code, const std::vector<int>& codes) {
  for (size_t i = 0; i < codes.size(); ++i)
    if (codes[i] == code) return std::vector<int>(codes.begin() + static_cast<long>(i), codes.end());
  return {};
}

// Waits until the monitor has begun `count` reconnects and the state is
// `state` (in real time).
bool WaitForReconnect(const ::Run& run, uint32_t count, int32_t state) {
  for (int i = 0; i < 2500; ++i) {
    if (run.reconnects.load() == count && settings.connections[0].state.load() == state) return true;
    SleepRealMs(2);
  }
  return false;
}

TEST_F(StatusWatcherTest, AReconnectIsReportedAsDialingAndThenOnlineAgain) {
  // In the call that reports online, the engine restarts its tunnel; in the
  // call of the reconnect's third dialing poll it is back online. No poll
  // runs while a call lasts, so a busy machine cannot add polls.
  host.on_event = [this](const ReceivedEvent& e) {
    if (e.code == KAVO_EV_ONLINE && CountOf(host, KAVO_EV_ONLINE) == 1) {
      WriteAll(output.write, "SIGUSR1[hard,] received, process restarting\n");
      WaitForReconnect(*run, 1, STATE_REDIALING);
    }
    if (e.code == KAVO_EV_DIALING && CountOf(host, KAVO_EV_DIALING) == 3) {
      WriteAll(output.write, kMarker + "\n");
      WaitForReconnect(*run, 1, STATE_ONLINE);
    }
  };
  std::vector<int> codes = CodesOfARunOnlineAtOnceAndHungUp();

  ASSERT_GE(codes.size(), 8u);
  std::vector<int> start(codes.begin(), codes.begin() + 5);
  EXPECT_EQ(start, (std::vector<int>{KAVO_EV_ONLINE, KAVO_EV_DIALING, KAVO_EV_DIALING, KAVO_EV_DIALING,
                                     KAVO_EV_ONLINE}))
      << "dialing at every poll of the reconnect, then online again: " << CodesText(codes);
  std::vector<int> tail(codes.begin() + 5, codes.end());
  while (!tail.empty() && tail.front() == KAVO_EV_STILL_ONLINE) tail.erase(tail.begin());
  EXPECT_EQ(tail, (std::vector<int>{KAVO_EV_HANGING_UP, KAVO_EV_IDLE})) << CodesText(codes);
}

TEST_F(StatusWatcherTest, AReconnectBetweenTwoPollsIsStillReported) {
  // Inside the call that reports online no poll runs: the engine restarts
  // its tunnel and is back online before the next one.
  host.on_event = [this](const ReceivedEvent& e) {
    if (e.code == KAVO_EV_ONLINE && CountOf(host, KAVO_EV_ONLINE) == 1) {
      WriteAll(output.write, "[kavo-e2e-server] Inactivity timeout (--ping-restart), restarting\n"
                                "SIGUSR1[soft,ping-restart] received, process restarting\n" + kMarker + "\n");
      WaitForReconnect(*run, 1, STATE_ONLINE);
    }
  };
  std::vector<int> codes = CodesOfARunOnlineAtOnceAndHungUp();
  ASSERT_GE(codes.size(), 5u);
  EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + 4),
            (std::vector<int>{KAVO_EV_ONLINE, KAVO_EV_DIALING, KAVO_EV_ONLINE, KAVO_EV_STILL_ONLINE}))
      << CodesText(codes);
}

TEST_F(StatusWatcherTest, AReconnectThatDoesNotComeBackIsHungUpAtItsOwnTwentiethDialingPoll) {
  // Dialing polls of the dial-up itself do not count against the
  // reconnect's limit.
  host.on_event = [this](const ReceivedEvent& e) {
    // The dial-up comes online in the call of its tenth dialing poll.
    if (e.code == KAVO_EV_DIALING && CountOf(host, KAVO_EV_DIALING) == 10) {
      WriteAll(output.write, kMarker + "\n");
      for (int i = 0; i < 2500 && settings.connections[0].state.load() != STATE_ONLINE; ++i) SleepRealMs(2);
    }
    if (e.code == KAVO_EV_ONLINE) {
      WriteAll(output.write,
                 "Connection reset, restarting [0]\nSIGUSR1[soft,connection-reset] received, process restarting\n"
                 "TCP: connect to [AF_INET]127.0.0.1:1194 failed: Connection refused\n");
      WaitForReconnect(*run, 1, STATE_REDIALING);
      host.WaitFor(KAVO_EV_ERROR, 1, kWait);
    }
  };
  Start();
  std::vector<int> codes = CodesAfterIdle();
  EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + std::min<size_t>(10, codes.size())),
            std::vector<int>(10, KAVO_EV_DIALING))
      << CodesText(codes);

  // The server out of reach is told (616) by the monitor at its line,
  // before the reconnect's first dialing poll.
  std::vector<int> want = {KAVO_EV_ONLINE, KAVO_EV_ERROR};
  want.insert(want.end(), 20, KAVO_EV_DIALING);
  want.insert(want.end(), {KAVO_EV_ERROR, KAVO_EV_HANGING_UP, KAVO_EV_IDLE});
  EXPECT_EQ(From(KAVO_EV_ONLINE, codes), want) << CodesText(codes);
  std::vector<int> errors;
  for (const ReceivedEvent& e : host.Events())
    if (e.code == KAVO_EV_ERROR) errors.push_back(e.error_number);
  EXPECT_EQ(errors, (std::vector<int>{616, 613}));
  EXPECT_TRUE(platform::wait_event(exit_seen, 0)) << "the engine was told to exit";
}

TEST_F(StatusWatcherTest, AnEngineThatEndedBeforeTheFirstPollGivesOneIdle) {
  output.CloseWrite();
  // The first poll comes 400 ms after the start, far behind the monitor's
  // end even on a busy machine under Wine (at the fixture's 40 ms the
  // monitor was seen to end after three dialing polls).
  platform::set_clock_divisor_for_tests(10);
  Start(false);
  std::vector<int> codes = CodesAfterIdle();
  EXPECT_EQ(codes, (std::vector<int>{KAVO_EV_IDLE})) << CodesText(codes);
}

// The engine does not end on the exit event at once: the watcher reports
// the hang-up and sets idle, but reports idle only once the output has
// ended. A line that would be told in any other state (the address, the
// missing adapter) is not told after the hang-up: from EV_HANGING_UP on the
// session is over for the host, and only EV_IDLE follows.
class AfterTheHangUp : public StatusWatcherTest, public testing::WithParamInterface<const char*> {};

TEST_P(AfterTheHangUp, OnlyIdleFollowsOnceTheOutputHasEnded) {
  Start(false);
  ASSERT_TRUE(host.WaitFor(KAVO_EV_DIALING, 1, kWait));
  SignalOpenVPNExit(0);
  ASSERT_TRUE(host.WaitFor(KAVO_EV_HANGING_UP, 1, kWait));
  SleepRealMs(200);
  std::vector<int> before_end = host.Codes();
  ASSERT_TRUE(WriteAll(output.write, std::string(GetParam()) + "\n"));
  for (int i = 0; i < 500 && work.Read("log/ovpn.log").find(GetParam()) == std::string::npos; ++i) SleepRealMs(10);
  SleepRealMs(100);  // the line is logged before it is handled
  output.CloseWrite();
  std::vector<int> codes = CodesAfterIdle();

  ASSERT_FALSE(before_end.empty());
  EXPECT_EQ(before_end.back(), KAVO_EV_HANGING_UP) << CodesText(before_end);
  std::vector<int> after(codes.begin() + static_cast<long>(before_end.size()), codes.end());
  EXPECT_EQ(after, (std::vector<int>{KAVO_EV_IDLE})) << CodesText(codes);
  EXPECT_EQ(CurrentRunHandles(0).output_read, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Lines, AfterTheHangUp,
                         testing::Values("There are no TAP adapters", "ifconfig 10.8.0.6 10.8.0.5"));

TEST_F(StatusWatcherTest, WithoutAMonitorThreadTheWatcherEndsSilently) {
  RunHandles launched = CurrentRunHandles(0);
  // The first thread is the stop thread, the second the watcher, the
  // third the monitor.
  platform::fail_call_for_tests(platform::Fault::ThreadCreate, 3);
  CaptureStdout();
  output.read = nullptr;  // the run owns these
  input.write = nullptr;
  watcher_started = true;
  ASSERT_EQ(StartRunThreads(*run), 1);
  EXPECT_TRUE(WaitForEveryRunToEnd(kWait));
  SleepRealMs(100);
  std::string printed = CapturedStdout();
  platform::fail_call_for_tests(platform::Fault::ThreadCreate, 0);

  EXPECT_EQ(printed, ConsoleText("Error: CreateThread failed!\n\n"));
  EXPECT_TRUE(host.Events().empty()) << CodesText(host.Codes());
  EXPECT_EQ(settings.connections[0].state.load(), STATE_DIALING) << "unchanged";
  // Nobody would read the engine's output: the run is closed and gone.
  EXPECT_NE(launched.output_read, nullptr);
  RunHandles left = CurrentRunHandles(0);
  EXPECT_EQ(left.output_read, nullptr);
  EXPECT_EQ(left.input_write, nullptr);
  EXPECT_EQ(left.exit_signal, nullptr);
}

// The stop thread (the first) or the watcher (the second) cannot be
// created: the launch is told so and abandons the run, which ends it.
class ThreadsThatCannotBeCreated : public StatusWatcherTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(ThreadsThatCannotBeCreated, LeaveTheRunToTheLaunch) {
  platform::fail_call_for_tests(platform::Fault::ThreadCreate, GetParam());
  CaptureStdout();
  EXPECT_EQ(StartRunThreads(*run), 0);
  EXPECT_EQ(CapturedStdout(), ConsoleText("Error: Failed to create the thread!\n")) << "said once, by the step";
  platform::fail_call_for_tests(platform::Fault::ThreadCreate, 0);
  EXPECT_NE(CurrentRunHandles(0).exit_signal, nullptr) << "still open: the launch ends it";
  SleepRealMs(100);
  EXPECT_TRUE(host.Events().empty());
  EndUnwatchedRun();
  EXPECT_TRUE(WaitForEveryRunToEnd(kWait));
}

INSTANTIATE_TEST_SUITE_P(StopThreadOrWatcher, ThreadsThatCannotBeCreated, testing::Values(1u, 2u));

TEST_F(StatusWatcherTest, WithoutACallbackTheDialTimeoutStillHangsUp) {
  // A run reports to the callback that its dial-up was launched with.
  session.host_callback.store(nullptr);
  run->host.callback = nullptr;
  Connection& c = settings.connections[0];
  Start();
  EXPECT_TRUE(platform::wait_event(exit_seen, kWait));
  // The last holder closes the run under the lock: once its exit event is
  // gone, what the monitor wrote before is seen here.
  RunHandles left = CurrentRunHandles(0);
  for (int i = 0; i < 500 && left.exit_signal != nullptr; ++i) {
    SleepRealMs(10);
    left = CurrentRunHandles(0);
  }
  ASSERT_EQ(left.exit_signal, nullptr);
  EXPECT_EQ(left.output_read, nullptr);
  EXPECT_EQ(left.input_write, nullptr);
  for (int i = 0; i < 500 && c.state.load() != STATE_IDLE; ++i) SleepRealMs(10);
  EXPECT_EQ(c.state.load(), STATE_IDLE);
  SleepRealMs(300);  // the watcher's last polls, with nobody to call
  EXPECT_TRUE(host.Events().empty());
}

}  // namespace
