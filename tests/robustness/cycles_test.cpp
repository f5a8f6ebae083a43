// A thousand dial-ups and hang-ups in one process, through the exports: the
// handles, descriptors, threads, child processes and heap that the process
// holds are counted before and after, and nothing may grow. The stand-in
// engine ends at once and the plug-in's clock runs a thousand times faster
// than real time, so that a cycle takes little more than the two engine
// starts (the version probe's and the session's).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/run.h"
#include "kavo_openvpn.h"
#include "platform/platform.h"
#include "tests/robustness/cycle_counts.h"
#include "tests/robustness/process_resources.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

namespace {

constexpr int kSoakCycles = 1000;
constexpr int kSoakOverlappingCycles = 200;
constexpr int kCycles = CyclesForThisTarget(40, 200);
constexpr int kOverlappingCycles = CyclesForThisTarget(6, 100);
// What is made once in a process (the platform layer's pools, the first
// call's state; under Wine a handle of its own, some tens of dial-ups in)
// is made by then.
constexpr int kWarmUpCycles = CyclesForThisTarget(30, 100);
constexpr int kOverlappingWarmUpCycles = CyclesForThisTarget(4, 50);
// The heap may move by a few allocations' worth (a thread's first use of
// the C library, the allocator's own caches), never by a leak of every
// cycle.
constexpr uint64_t kHeapSlackBytes = 16 * 1024;

const char kScript[] =
    "[version]\nout OpenVPN 2.6.14 x86_64-standin\n"
    "[service]\nout Initialization Sequence Completed\n";

// A host that only counts: its callback allocates nothing, so that the
// heap shows the plug-in's own.
std::atomic<int> idle_events{0};
std::atomic<int> error_events{0};

int KAVO_STDCALL CountingHost(void*, int code, void*) {
  if (code == KAVO_EV_IDLE) idle_events.fetch_add(1);
  if (code == KAVO_EV_ERROR) error_events.fetch_add(1);
  return 0;
}

bool WaitForIdleEvents(int count) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (idle_events.load() < count) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What the process holds after the cycles, beside what it held before.
void ExpectNothingGrew(const ProcessResources& before, const ProcessResources& after) {
#if defined(_WIN32)
  // Wine opens a handle of its own now and then, once (seen: one over a
  // thousand cycles); a leak of the plug-in's would grow with the cycles.
  EXPECT_LE(after.platform_handles, before.platform_handles + 2);
#else
  EXPECT_EQ(after.platform_handles, before.platform_handles);
#endif
  EXPECT_EQ(after.system_handles, before.system_handles);
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(after.child_processes, before.child_processes);
  EXPECT_LE(after.heap_bytes, before.heap_bytes + kHeapSlackBytes);
}

class Cycles : public testing::Test {
 protected:
  void SetUp() override {
    work.Write("config/ovpn.ovpn", "client\nremote old.example 1194\n");
    work.WriteScript(kScript);
    platform::set_clock_divisor_for_tests(1000);
    idle_events.store(0);
    error_events.store(0);
  }
  void TearDown() override { platform::set_clock_divisor_for_tests(1); }

  // One dial-up and its hang-up, ended by the idle event. `init_first`
  // makes the host call init_mode3 before the dial-up.
  ::testing::AssertionResult Cycle(int n, bool init_first) {
    if (init_first) init_mode3(nullptr, CountingHost);
    int result = dial_up_mode3("alice", "secret", "vpn.example", 443);
    if (result != KAVO_DIAL_OK) return ::testing::AssertionFailure() << "dial-up " << n << " returned " << result;
    dial_down_mode3();
    if (!WaitForIdleEvents(n + 1)) return ::testing::AssertionFailure() << "dial-up " << n << " never ended";
    return ::testing::AssertionSuccess();
  }

  // Runs the cycles and compares what the process holds after them with
  // what it held after the warm-up.
  void RunAndCompare(int cycles, bool init_first) {
    init_mode3(nullptr, CountingHost);
    CaptureStdout();  // some lines a dial-up; looked at below
    int n = 0;
    for (; n < kWarmUpCycles; ++n) ASSERT_TRUE(Cycle(n, init_first)) << CapturedStdout();
    ProcessResources before = WaitForThreadsToSettle(1, 5000);
    const auto started = std::chrono::steady_clock::now();
    for (; n < kWarmUpCycles + cycles; ++n) ASSERT_TRUE(Cycle(n, init_first)) << CapturedStdout();
    const auto took = std::chrono::steady_clock::now() - started;
    ProcessResources after = WaitForThreadsToSettle(before.threads, 5000);
    std::string printed = CapturedStdout();

    std::printf("%d dial-ups in %lld ms\nbefore: %s\nafter:  %s\n", cycles,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                ResourcesText(before).c_str(), ResourcesText(after).c_str());
    ExpectNothingGrew(before, after);
    EXPECT_EQ(error_events.load(), 0);
    EXPECT_EQ(printed.find("Error"), std::string::npos) << printed.substr(printed.find("Error"), 400);
  }

  WorkFolder work;
};

// The host overlaps each session with the next in one of the ways the
// exports allow: dialing again without a hang-up, at once after one, from
// inside the address event, from a second thread, or hanging up from
// another thread during the dial-up.
std::atomic<int> dial_inside_address{0};
std::atomic<int> dials_inside_address{0};

int KAVO_STDCALL OverlappingHost(void*, int code, void*) {
  if (code == KAVO_EV_ADDRESS && dial_inside_address.exchange(0) == 1) {
    if (dial_up_mode3("alice", "secret", "vpn.example", 443) != KAVO_DIAL_OK) error_events.fetch_add(1);
    dials_inside_address.fetch_add(1);
  }
  return 0;
}

::testing::AssertionResult OverlappingCycle(int n) {
  auto dial = [] { return dial_up_mode3("alice", "secret", "vpn.example", 443); };
  const int inside_before = dials_inside_address.load();
  // The address event comes only before the session's hang-up, and at the
  // fast clock the dial time-out (23 ms) comes before a Wine engine has
  // started: this cycle's first session has a clock that lets it get there.
  if (n % 5 == 2) {
    dial_inside_address.store(1);
    platform::set_clock_divisor_for_tests(10);
  }
  if (dial() != KAVO_DIAL_OK) return ::testing::AssertionFailure() << "dial-up " << n << " failed";
  int second = KAVO_DIAL_OK;
  switch (n % 5) {
    case 0:
      second = dial();
      break;
    case 1:
      dial_down_mode3();
      second = dial();
      break;
    case 2: {
      // The first session's address event dials the second one.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (dials_inside_address.load() == inside_before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (dials_inside_address.load() == inside_before) second = -1;
      platform::set_clock_divisor_for_tests(1000);
      break;
    }
    case 3: {
      int other = -1;
      std::thread t([&] { other = dial(); });
      second = dial();
      t.join();
      if (other != KAVO_DIAL_OK) second = other;
      break;
    }
    default: {
      std::thread t([] { dial_down_mode3(); });
      second = dial();
      t.join();
      break;
    }
  }
  dial_down_mode3();
  if (second != KAVO_DIAL_OK) return ::testing::AssertionFailure() << "cycle " << n << ": a dial-up failed";
  dial_inside_address.store(0);
  dial_down_mode3();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (RunsInUse() != 0) {
    if (std::chrono::steady_clock::now() >= until)
      return ::testing::AssertionFailure() << "cycle " << n << ": " << RunsInUse() << " runs never ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ::testing::AssertionSuccess();
}

class OverlappingCycles : public Cycles {
 protected:
  // Each cycle overlaps two sessions and leaves two runs to end.
  void RunAndCompare(int cycles) {
    work.WriteScript(
        "[version]\nout OpenVPN 2.6.14 x86_64-standin\n"
        "[service]\nout PUSH: Received control message: 'PUSH_REPLY,ifconfig 10.8.0.6 10.8.0.5'\nout Initialization Sequence Completed\nwait_exit 2000\n");
    init_mode3(nullptr, OverlappingHost);
    CaptureStdout();
    int n = 0;
    for (; n < kOverlappingWarmUpCycles; ++n) ASSERT_TRUE(OverlappingCycle(n)) << CapturedStdout();
    ProcessResources before = WaitForThreadsToSettle(1, 5000);
    for (; n < kOverlappingWarmUpCycles + cycles; ++n) ASSERT_TRUE(OverlappingCycle(n)) << CapturedStdout();
    ProcessResources after = WaitForThreadsToSettle(before.threads, 5000);
    CapturedStdout();
    std::printf("%d overlapping cycles\nbefore: %s\nafter:  %s\n", cycles, ResourcesText(before).c_str(),
                ResourcesText(after).c_str());
    ExpectNothingGrew(before, after);
    EXPECT_EQ(error_events.load(), 0);
  }
};

TEST_F(OverlappingCycles, LeaveNothingBehind) { RunAndCompare(kOverlappingCycles); }

TEST_F(Cycles, DialUpsAndHangUpsLeaveNothingBehind) { RunAndCompare(kCycles, false); }

// A host may call init_mode3 before each dial-up: the reset must not make
// the plug-in lose what it has to close.
TEST_F(Cycles, InitBeforeEveryDialUpLeavesNothingBehind) { RunAndCompare(kCycles / 2, true); }

// The soaks (label soak): the same at full size.
TEST_F(OverlappingCycles, TwoHundredLeaveNothingBehind) { RunAndCompare(kSoakOverlappingCycles); }

TEST_F(Cycles, AThousandDialUpsAndHangUpsLeaveNothingBehind) { RunAndCompare(kSoakCycles, false); }

}  // namespace
