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

#include "kavo_openvpn.h"
#include "platform/platform.h"
#include "tests/robustness/process_resources.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

namespace {

constexpr int kCycles = 1000;
// What is made once in a process (the platform layer's pools, the first
// call's state; under Wine a handle of its own, some tens of dial-ups in)
// is made by then.
constexpr int kWarmUpCycles = 100;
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
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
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
    EXPECT_EQ(error_events.load(), 0);
    EXPECT_EQ(printed.find("Error"), std::string::npos) << printed.substr(printed.find("Error"), 400);
  }

  WorkFolder work;
};

TEST_F(Cycles, AThousandDialUpsAndHangUpsLeaveNothingBehind) { RunAndCompare(kCycles, false); }

// A host may call init_mode3 before each dial-up: the reset must not make
// the plug-in lose what it has to close.
TEST_F(Cycles, InitBeforeEveryDialUpLeavesNothingBehind) { RunAndCompare(kCycles / 10, true); }

}  // namespace
