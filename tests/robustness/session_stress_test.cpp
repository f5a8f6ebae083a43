// Many dial-ups and hang-ups in one process, with the plug-in's clock sped
// up: engines that end on their own at random moments, engines whose login
// is refused, dial timeouts, and each hang-up made from two
// threads at once. Every dial-up must end with one idle as its last event,
// and leave no handle behind. Under ThreadSanitizer this is the race test
// of the engine session.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kavo_openvpn.h"
#include "core/records.h"
#include "engine/run.h"
#include "tests/engine/engine_test_support.h"
#include "tests/robustness/cycle_counts.h"
#include "tests/robustness/session_helpers.h"
#include "tests/support/host_recorder.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

namespace {

// A fixed number of cycles, so that a slow machine takes longer but does
// the same.
constexpr int kCycles = CyclesForThisTarget(20, 60);
constexpr int kOverlapCycles = CyclesForThisTarget(10, 60);
constexpr int kSoakCycles = 600;
constexpr int kSoakOverlapCycles = 400;

// An engine run of one of four shapes, its pauses drawn at random (the
// stand-in sleeps at the real clock; the plug-in's polls come every 10 ms).
std::string RandomScript(std::mt19937& random) {
  auto ms = [&](int most) { return std::to_string(std::uniform_int_distribution<int>(0, most)(random)); };
  std::string script = "[version]\nout OpenVPN 2.6.14 x86_64-standin\n[service]\n";
  switch (std::uniform_int_distribution<int>(0, 3)(random)) {
    case 0:  // comes up, ends at the hang-up or on its own
      script += "write Enter Auth Username:\nread 2\nout PUSH: Received control message: 'PUSH_REPLY,ifconfig 10.8.0.6 10.8.0.5'\nsleep " + ms(60) +
                "\nout Initialization Sequence Completed\nwait_exit " + ms(300) + "\n";
      break;
    case 1:  // ends on its own soon
      script += "out starting\nsleep " + ms(80) + "\nexit 1\n";
      break;
    case 2:  // refused, then a certificate error: hung up by the plug-in
      script += "out Received AUTH_FAILED control message\nsleep " + ms(40) +
                "\nout error=certificate has expired\nwait_exit 3000\n";
      break;
    default:  // never comes up: the watcher's dial timeout may strike first
      script += "out dialing\nwait_exit 5000\n";
      break;
  }
  return script;
}

// Windows counts the system libraries' handles too, a few of them opened
// once, the first time a path runs (seen: up to 3); the POSIX layer counts
// only its own, which must come back exactly.
#if defined(_WIN32)
constexpr uint32_t kOpenedOnceBySystem = 8;
#else
constexpr uint32_t kOpenedOnceBySystem = 0;
#endif

// Both threads call dial_down_mode3 at the same moment.
void HangUpFromTwoThreads() {
  std::atomic<int> ready{0};
  auto hang_up = [&] {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    dial_down_mode3();
  };
  std::thread a(hang_up);
  std::thread b(hang_up);
  a.join();
  b.join();
}

void EveryDialUpEndsWithOneIdleAndLeavesNoHandle(int max_cycles) {
  WorkFolder work;
  work.Write("config/ovpn.ovpn", "client\nremote old.example 1194\n");
  platform::set_clock_divisor_for_tests(100);
  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));

  HostRecorder host;
  static int contexts[kSoakCycles];
  std::vector<uint32_t> handles;  // after each dial-up
  int cycles = 0;
  // One init_mode3, as the host makes it; each dial-up is told apart by the
  // context that the host's callback receives.
  init_mode3(&contexts[0], HostRecorder::Callback);
  for (; cycles < max_cycles; ++cycles) {
    session.host_context.store(&contexts[cycles]);
    work.WriteScript(RandomScript(random));
    CaptureStdout();
    int result = dial_up_mode3("u", "p", "vpn.example", 443);
    std::string printed = CapturedStdout();
    ASSERT_EQ(result, KAVO_DIAL_OK) << printed;

    SleepRealMs(std::uniform_int_distribution<int>(0, 400)(random));
    HangUpFromTwoThreads();
    ASSERT_TRUE(host.WaitFor(KAVO_EV_IDLE, static_cast<size_t>(cycles) + 1, 20000))
        << "cycle " << cycles << ": " << CodesText(host.Codes());
    // Idle is sent before the run's watcher closes the process handle and
    // goes back to the pool: the count is read once every run has let go.
    ASSERT_TRUE(WaitForEveryRunToEnd(20000)) << "cycle " << cycles << ": " << RunsInUse() << " runs left";
    handles.push_back(platform::open_handle_count());
  }
  SleepRealMs(500);  // fifty polls: time for any late event
  ASSERT_TRUE(WaitForEveryRunToEnd(20000)) << RunsInUse() << " runs left";
  platform::set_clock_divisor_for_tests(1);

  std::printf("%d dial-ups\n", cycles);
  // Each dial-up's events come before the next dial-up's, and idle is the
  // last of them and comes once.
  std::vector<ReceivedEvent> events = host.Events();
  int cycle = 0;
  bool idle_seen = false;
  for (const ReceivedEvent& e : events) {
    ASSERT_NE(e.context, nullptr) << "no event here has a null context";
    int of = static_cast<int>(static_cast<int*>(e.context) - contexts);
    if (of != cycle) {
      EXPECT_TRUE(idle_seen) << "cycle " << cycle << " ended without idle";
      EXPECT_EQ(of, cycle + 1) << "an event of an earlier dial-up came late";
      cycle = of;
      idle_seen = false;
    }
    EXPECT_FALSE(idle_seen) << "an event after idle in cycle " << cycle << ": " << e.code;
    if (e.code == KAVO_EV_IDLE) idle_seen = true;
  }
  EXPECT_EQ(cycle, cycles - 1);
  EXPECT_TRUE(idle_seen);
  // Every count is taken once all runs are back in the pool: what a
  // dial-up leaves (the watcher thread's handle) is replaced by the next
  // one's, so the count may not grow.
  // A leak in any one shape of run would add one for each of a quarter of
  // the dial-ups, far more than the margin.
  ASSERT_FALSE(handles.empty());
  EXPECT_LE(platform::open_handle_count(), handles[0] + kOpenedOnceBySystem) << "handles left behind";
  Connection& c = settings.connections[0];
  // (A hang-up that came after an engine had ended on its own leaves the
  // state hanging up, with nothing left to end.)
  EXPECT_TRUE(c.state.load() == STATE_IDLE || c.state.load() == STATE_HANGING_UP) << c.state.load();
  ExpectConnectionHoldsNoRunHandle();
}

TEST(SessionStress, EveryDialUpEndsWithOneIdleAndLeavesNoHandle) {
  EveryDialUpEndsWithOneIdleAndLeavesNoHandle(kCycles);
}

TEST(SessionStress, SoakEveryDialUpEndsWithOneIdleAndLeavesNoHandle) {
  EveryDialUpEndsWithOneIdleAndLeavesNoHandle(kSoakCycles);
}

// What a host may do while a session's run still works, one a cycle:
// overlapping the old run with a new one in every way the exports allow.
enum class Overlap { kDialAgain, kHangUpAndDialAtOnce, kDialInsideAddress, kDialFromTwoThreads, kCancelDuringDialUp };
constexpr int kOverlaps = 5;

int DialQuietly() { return dial_up_mode3("u", "p", "vpn.example", 443); }

void HostsThatOverlapRunsLeaveNoRunEngineOrHandleBehind(int max_cycles) {
  WorkFolder work;
  work.Write("config/ovpn.ovpn", "client\nremote old.example 1194\n");
  work.WriteScript(
      "[version]\nout OpenVPN 2.6.14 x86_64-standin\n[service]\nwrite Enter Auth Username:\nread 2\n"
      "out PUSH: Received control message: 'PUSH_REPLY,ifconfig 10.8.0.6 10.8.0.5'\nout Initialization Sequence Completed\nwait_exit 5000\n");
  platform::set_clock_divisor_for_tests(100);
  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));

  HostRecorder host;
  std::atomic<int> dial_inside_address{0};
  std::atomic<int> inside_failures{0};
  host.on_event = [&](const ReceivedEvent& e) {
    if (e.code == KAVO_EV_ADDRESS && dial_inside_address.exchange(0) == 1 && DialQuietly() != KAVO_DIAL_OK)
      inside_failures.fetch_add(1);
  };
  init_mode3(nullptr, HostRecorder::Callback);
  uint32_t handles_at_start = 0;
  int cycles = 0;
  CaptureStdout();
  for (; cycles < max_cycles; ++cycles) {
    auto pause = [&] { SleepRealMs(std::uniform_int_distribution<int>(0, 60)(random)); };
    ASSERT_EQ(DialQuietly(), KAVO_DIAL_OK);
    pause();
    const Overlap overlap = static_cast<Overlap>(std::uniform_int_distribution<int>(0, kOverlaps - 1)(random));
    switch (overlap) {
      case Overlap::kDialAgain:
        ASSERT_EQ(DialQuietly(), KAVO_DIAL_OK);
        break;
      case Overlap::kHangUpAndDialAtOnce:
        dial_down_mode3();
        ASSERT_EQ(DialQuietly(), KAVO_DIAL_OK);
        break;
      case Overlap::kDialInsideAddress:
        dial_inside_address.store(1);
        ASSERT_EQ(DialQuietly(), KAVO_DIAL_OK);
        break;
      case Overlap::kDialFromTwoThreads: {
        int results[2] = {-1, -1};
        std::thread a([&] { results[0] = DialQuietly(); });
        std::thread b([&] { results[1] = DialQuietly(); });
        a.join();
        b.join();
        ASSERT_EQ(results[0], KAVO_DIAL_OK);
        ASSERT_EQ(results[1], KAVO_DIAL_OK);
        break;
      }
      case Overlap::kCancelDuringDialUp: {
        std::thread hang_up([&] {
          pause();
          dial_down_mode3();
        });
        ASSERT_EQ(DialQuietly(), KAVO_DIAL_OK);
        hang_up.join();
        break;
      }
    }
    pause();
    dial_inside_address.store(0);
    HangUpFromTwoThreads();
    // A dial-up that an address callback began may have started after that
    // hang-up: the host hangs up its session too, once the call returned.
    if (overlap == Overlap::kDialInsideAddress) {
      ASSERT_TRUE(host.WaitForActionsToEnd(20000)) << "cycle " << cycles << ": a callback never returned";
      dial_down_mode3();
    }
    // Every run of the cycle ends, whatever overlapped it.
    ASSERT_TRUE(WaitForEveryRunToEnd(20000)) << "cycle " << cycles << ": " << RunsInUse() << " runs left";
    if (cycles == 0) handles_at_start = platform::open_handle_count();
  }
  CapturedStdout();
  platform::set_clock_divisor_for_tests(1);
  std::printf("%d overlapping cycles\n", cycles);
  EXPECT_EQ(inside_failures.load(), 0);
  ASSERT_FALSE(host.Codes().empty());
  EXPECT_EQ(host.Codes().back(), KAVO_EV_IDLE) << CodesText(host.Codes());
  // A leak stays; a handle of work that is still finishing as the last run
  // goes back to the pool goes soon after: the count may take a moment to
  // come down. (One module more was the rich-edit library, kept loaded by
  // a dial-up made in an address callback across the cycle's hang-up.)
  const uint32_t most = handles_at_start + kOpenedOnceBySystem;
  EXPECT_LE(WaitForHandlesAtMost(most, 5000), most) << "handles left behind";
  ExpectConnectionHoldsNoRunHandle();
}

TEST(SessionStress, HostsThatOverlapRunsLeaveNoRunEngineOrHandleBehind) {
  HostsThatOverlapRunsLeaveNoRunEngineOrHandleBehind(kOverlapCycles);
}

TEST(SessionStress, SoakHostsThatOverlapRunsLeaveNoRunEngineOrHandleBehind) {
  HostsThatOverlapRunsLeaveNoRunEngineOrHandleBehind(kSoakOverlapCycles);
}

}  // namespace
