#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "prepare/stale_engine_sweep.h"
#include "tests/prepare/engine_processes.h"
#include "tests/prepare/sweep_messages.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

namespace {

class SweepTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(NoEngineRunning()) << "an engine of an earlier test stays"; }

  int Sweep(std::string* printed) {
    // Counted before the capture begins and compared after it ends, so a handle the capture itself
    // kept open would also show up as a difference.
    uint32_t handles_before = platform::open_handle_count();
    CaptureStdout();
    int result = SweepStaleEngines();
    *printed = CapturedStdout();
    EXPECT_EQ(platform::open_handle_count(), handles_before) << "every handle closed";
    return result;
  }

  WorkFolder work;
};

TEST_F(SweepTest, WithNoEngineOnlyTheClosingMessageIsPrinted) {
  std::string printed;
  EXPECT_EQ(Sweep(&printed), 1);
  EXPECT_EQ(printed, ConsoleText(kSweepNoneRunning));
}

TEST_F(SweepTest, EndsEveryOpenvpnExeAndLeavesOtherCases) {
  fs::path engine = work.root / "bin" / "openvpn.exe";
  fs::path upper_case = work.root / "upper" / "OPENVPN.EXE";
  PlaceSleepingEngine(engine);
  PlaceSleepingEngine(upper_case);
  // These need no initial values because StartEngine clears the structure before using it.
  platform::ProcessInfo first, second, other;
  ASSERT_TRUE(StartEngine(engine, &first));
  ASSERT_TRUE(StartEngine(engine, &second));
  ASSERT_TRUE(StartEngine(upper_case, &other));

  std::string printed;
  int result = Sweep(&printed);
  EXPECT_EQ(result, 1);
  // Two matching engines give two found and ended pairs, then the closing message. A match on
  // OPENVPN.EXE would add a third pair.
  EXPECT_EQ(printed, ConsoleText(kSweepFound + kSweepEnded + kSweepFound + kSweepEnded + kSweepNoneRunning));
  // Waits instead of checking once, because a terminated process may take a moment to disappear.
  EXPECT_TRUE(WaitUntilEnded(first, 10000));
  EXPECT_TRUE(WaitUntilEnded(second, 10000));
  EXPECT_TRUE(ProcessRunning(other)) << "OPENVPN.EXE is not openvpn.exe";

  // A second sweep finds nothing left to end.
  EXPECT_EQ(Sweep(&printed), 1);
  EXPECT_EQ(printed, ConsoleText(kSweepNoneRunning));
  EXPECT_TRUE(ProcessRunning(other));

  EndAndClose(&first);
  EndAndClose(&second);
  EndAndClose(&other);
}

// The three failures: the walk stops at once with result 0, and the engine
// later in the snapshot is left running.
TEST_F(SweepTest, AFailureStopsTheWalkAndLeavesTheRestRunning) {
  using platform::Fault;
  struct Case {
    Fault service;
    std::string printed;
  } cases[] = {
      {Fault::ProcessSnapshot, "Error: Failed to get the snapshot\n"},
      {Fault::ProcessOpen, kSweepFound + "Error: Failed to open the process\n"},
      {Fault::ProcessTerminate, kSweepFound + kSweepNotEnded},
  };
  fs::path engine = work.root / "bin" / "openvpn.exe";
  PlaceSleepingEngine(engine);
  platform::ProcessInfo first, second;
  ASSERT_TRUE(StartEngine(engine, &first));
  ASSERT_TRUE(StartEngine(engine, &second));
  // The same two engines serve all three cases, since no failing sweep may end either of them.
  for (const Case& c : cases) {
    platform::fail_call_for_tests(c.service, 1);
    std::string printed;
    EXPECT_EQ(Sweep(&printed), 0) << c.printed;
    // The fault is set back to 0 before the next case, so only one is active per sweep.
    platform::fail_call_for_tests(c.service, 0);
    EXPECT_EQ(printed, ConsoleText(c.printed));
    EXPECT_TRUE(ProcessRunning(first)) << c.printed;
    EXPECT_TRUE(ProcessRunning(second)) << c.printed;
  }
  EndAndClose(&first);
  EndAndClose(&second);
}

}  // namespace
