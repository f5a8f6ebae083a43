// The fixed pool of runs: launches that fail at any step give their run
// back, an old engine with a second config file still dials, and runs are
// taken from several threads at once without two owning one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kavo_openvpn.h"
#include "core/records.h"
#include "core/settings.h"
#include "engine/launch.h"
#include "engine/run.h"
#include "platform/platform.h"
#include "tests/engine/engine_test_support.h"
#include "tests/prepare/engine_processes.h"
#include "tests/support/host_recorder.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

namespace {

// The classes that the version probe gives the two engines of the tests.
const EngineClass kModernEngine = {0, "Initialization Sequence Completed"};
const EngineClass kOldEngine = {1, "Successful ARP Flush"};

class RunPool : public testing::Test {
 protected:
  void SetUp() override {
    work.Write("config/ovpn.ovpn", "client\nremote old.example 1194\n");
    work.WriteScript("[version]\nout OpenVPN 2.6.14 x86_64-standin\n[service]\nwait_exit 20000\n");
    platform::set_clock_divisor_for_tests(50);
    init_mode3(host.context(), HostRecorder::Callback);
  }
  void TearDown() override {
    for (int f = 0; f < static_cast<int>(platform::Fault::kCount); ++f)
      platform::fail_call_for_tests(static_cast<platform::Fault>(f), 0);
    platform::set_clock_divisor_for_tests(1);
  }

  int Dial(std::string* printed) {
    CaptureStdout();
    int result = dial_up_mode3("alice", "secret", "vpn.example", 443);
    *printed = CapturedStdout();
    return result;
  }
  void HangUpAndWaitForIdle(size_t idles) {
    CaptureStdout();
    dial_down_mode3();
    EXPECT_TRUE(host.WaitFor(KAVO_EV_IDLE, idles, 20000)) << CodesText(host.Codes());
    EXPECT_TRUE(WaitForEveryRunToEnd(20000)) << RunsInUse() << " runs left";
    CapturedStdout();
  }

  HostRecorder host;
  WorkFolder work;
};

// Far more failed launches than the pool has runs: each must give its run
// back, or the dial-ups after them fail for good.
TEST_F(RunPool, FailedLaunchesLeaveThePoolAsItWas) {
  struct Case {
    platform::Fault fault;
    const char* step;
    int launches;  // the thread's failure comes after an engine start
  } cases[] = {
      {platform::Fault::EventCreate, "the exit event", 200},
      {platform::Fault::PipeCreate, "a pipe", 200},
      {platform::Fault::ProcessCreate, "the engine's start", 200},
      {platform::Fault::ThreadCreate, "the watcher thread", 40},
  };
  std::string printed;
  ASSERT_EQ(Dial(&printed), KAVO_DIAL_OK) << printed;  // the settings and the config list as a dial-up leaves them
  HangUpAndWaitForIdle(1);
  const uint32_t handles = WaitForHandleCount(platform::open_handle_count(), 0);
  for (const Case& c : cases) {
    for (int i = 0; i < c.launches; ++i) {
      platform::fail_call_for_tests(c.fault, 1);
      CaptureStdout();
      int launched = StartOpenVPN(0, kModernEngine);
      std::string said = CapturedStdout();
      platform::fail_call_for_tests(c.fault, 0);
      ASSERT_EQ(launched, 0) << c.step << " failed, launch " << i << ": " << said;
    }
    EXPECT_TRUE(WaitForEveryRunToEnd(20000)) << c.step << ": " << RunsInUse() << " runs kept";
    EXPECT_EQ(WaitForHandleCount(handles, 5000), handles) << c.step;
    // An engine that started before its launch failed has nobody to read
    // its output or end it: it is ended with the launch.
    EXPECT_TRUE(NoneNamed("openvpn.exe", 10000)) << c.step << ": an engine of a failed launch still runs";
  }
  ASSERT_EQ(Dial(&printed), KAVO_DIAL_OK) << printed;
  HangUpAndWaitForIdle(2);
}

// An engine of the 1.x line runs one connection at a time; a second config
// file whose connection is idle, or hanging up, is no second connection.
TEST_F(RunPool, AnOldEngineWithTwoConfigFilesDials) {
  work.Write("config/second.ovpn", "client\nremote other.example 1194\n");
  work.WriteScript("[version]\nout OpenVPN 1.6.0 i686-standin\n[service]\nwait_exit 20000\n");
  std::string printed;
  ASSERT_EQ(Dial(&printed), KAVO_DIAL_OK) << printed;
  // The probe found an old engine: its run has the old engine's exit event.
  platform::Handle old_event = platform::open_event("openvpn_exit");
  EXPECT_NE(old_event, nullptr);
  platform::close_and_forget(old_event);
  EXPECT_EQ(settings.config_count, 2);
  HangUpAndWaitForIdle(1);
  for (int32_t other : {STATE_IDLE, STATE_HANGING_UP}) {
    settings.connections[1].state.store(other);
    CaptureStdout();
    int launched = StartOpenVPN(0, kOldEngine);
    std::string said = CapturedStdout();
    EXPECT_EQ(launched, 1) << "the other connection in state " << other << ": " << said;
    if (launched == 1) HangUpAndWaitForIdle(other == STATE_IDLE ? 2 : 3);
  }
}

// Runs taken on several threads at once (the pool's lock alone orders
// them): no run may be handed to two at once.
TEST(RunPoolThreads, RunsTakenAtOnceAreNeverTheSame) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 3000;
  std::mutex owned_lock;
  std::set<::Run*> owned;
  std::atomic<int> doubly_owned{0};
  std::atomic<int> ready{0};
  auto take_and_give_back = [&] {
    ready.fetch_add(1);
    while (ready.load() < kThreads) {
    }
    for (int i = 0; i < kRounds; ++i) {
      ::Run* run = OpenRun(0, TestRecipe(kModernEngine.online_marker), 0, SessionHost());
      if (run == nullptr) continue;  // the pool was empty for a moment
      {
        std::lock_guard<std::mutex> hold(owned_lock);
        if (!owned.insert(run).second) doubly_owned.fetch_add(1);
      }
      {
        std::lock_guard<std::mutex> hold(owned_lock);
        owned.erase(run);
      }
      ReleaseRun(*run);
      ReleaseRun(*run);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(take_and_give_back);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(doubly_owned.load(), 0);
  EXPECT_EQ(RunsInUse(), 0);
}

}  // namespace
