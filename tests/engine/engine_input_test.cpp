// What the engine reads and what the log holds while the engine still
// runs, through a whole dial-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kavo_openvpn.h"
#include "platform/platform.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/host_recorder.h"
#include "tests/support/program_folder.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

namespace {

class EngineSession : public testing::Test {
 protected:
  void SetUp() override {
    work.Write("config/ovpn.ovpn", "client\nremote old.example 1194\n");
    platform::set_clock_divisor_for_tests(50);
    init_mode3(host.context(), HostRecorder::Callback);
  }
  void TearDown() override { platform::set_clock_divisor_for_tests(1); }

  void Dial() {
    CaptureStdout();
    int result = dial_up_mode3("alice", "secret", "vpn.example", 443);
    std::string printed = CapturedStdout();
    ASSERT_EQ(result, KAVO_DIAL_OK) << printed;
  }
  void HangUpAndWaitForIdle() {
    CaptureStdout();
    dial_down_mode3();
    EXPECT_TRUE(host.WaitFor(KAVO_EV_IDLE, 1, 20000)) << CodesText(host.Codes());
    EXPECT_TRUE(WaitForEveryRunToEnd(20000));
    CapturedStdout();
  }

  HostRecorder host;
  WorkFolder work;
};

// A person who opens the log while connected (to see why a dial-up takes
// long) sees every line the engine has written so far.
TEST_F(EngineSession, TheLogHoldsEveryLineSoFarWhileTheEngineRuns) {
  const char* lines[] = {"first line of the engine", "TLS: Initial packet from [AF_INET]10.0.0.1:1194",
                         "PUSH: Received control message: 'PUSH_REPLY,ifconfig 10.8.0.6 10.8.0.5'", "Initialization Sequence Completed"};
  std::string script = "[version]\nout OpenVPN 2.6.14 x86_64-standin\n[service]\n";
  for (const char* line : lines) script += std::string("out ") + line + "\n";
  script += "wait_exit 30000\n";
  work.WriteScript(script);
  Dial();
  ASSERT_TRUE(host.WaitFor(KAVO_EV_ONLINE, 1, 20000)) << CodesText(host.Codes());
  // The monitor writes a line to the log before it looks at it, so the
  // last line is there, or on its way, once the connection is online.
  std::string log;
  bool all_there = false;
  for (int waited = 0; waited < 10000 && !all_there; waited += 20) {
    std::ifstream in(work.root / "log" / "ovpn.log", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    log = bytes.str();
    all_there = true;
    for (const char* line : lines) all_there = all_there && log.find(line) != std::string::npos;
    if (!all_there) SleepRealMs(20);
  }
  EXPECT_TRUE(all_there) << "the log while the engine runs:\n" << log;
  std::vector<int> codes = host.Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), KAVO_EV_IDLE), 0) << "the engine still runs";
  HangUpAndWaitForIdle();
}

// An engine that writes credential prompts one after the other and reads
// none of the answers gets one answer, and its session is ended at once
// with 617: before, each prompt got its answer until the engine's input was
// full, the monitor waited in the write, and only the dial limit ended it.
TEST_F(EngineSession, AnEngineThatAsksWithoutReadingGetsOneAnswerAndIsHungUp) {
  // It asks again once the first answer waits in its input (so that the
  // monitor has read the first prompt alone, however late it reads), then
  // on and on, deaf to the exit event.
  std::string script =
      "[version]\nout OpenVPN 2.6.14 x86_64-standin\n[service]\nwrite Enter Auth Username:\nwait_unread 11 20000\n";
  for (int i = 0; i < 200; ++i) script += "write Enter Auth Username:\nsleep 1\n";
  // What waits unread in its input once it is told to exit.
  script += "wait_exit 30000\nunread\n";
  work.WriteScript(script);
  CaptureStdout();
  int result = dial_up_mode3("alice", "secret", "vpn.example", 443);
  ASSERT_EQ(result, KAVO_DIAL_OK);
  ASSERT_TRUE(host.WaitFor(KAVO_EV_IDLE, 1, 20000)) << EventsText(host.Events());
  EXPECT_TRUE(WaitForEveryRunToEnd(20000));
  std::string printed = CapturedStdout();

  std::vector<ReceivedEvent> events = host.Events();
  std::vector<std::string> told;
  for (const ReceivedEvent& e : events)
    if (e.code != KAVO_EV_DIALING) told.push_back(e.code == KAVO_EV_ERROR ? "ERROR " + std::to_string(e.error_number)
                                                                          : CodesText({e.code}));
  EXPECT_EQ(told, (std::vector<std::string>{"ERROR 617", "HANGING_UP", "IDLE"})) << EventsText(events);
  const std::string message =
      "Error: the engine asks for its credentials again without reading the answer; the session is ended";
  EXPECT_NE(printed.find(message), std::string::npos) << printed;
  EXPECT_EQ(printed.find(message), printed.rfind(message)) << "told once";
  EXPECT_EQ(printed.find("failed to save"), std::string::npos) << printed;
  ASSERT_TRUE(work.WaitForRecord("unread ", 5000));
  std::vector<std::string> record = work.Record();
  EXPECT_NE(std::find(record.begin(), record.end(), "unread 11"), record.end())
      << "one answer, \"alice\" and \"secret\", waits in its input";
}

#if !defined(_WIN32)
// The engine reads the name and the password with a read each: the two
// answers, written one after the other, must not run together.
TEST_F(EngineSession, TheNameAndThePasswordArriveAsTwoReads) {
  std::filesystem::copy_file(ProgramFolder() / "kavo-two-reads-engine", work.root / "bin" / "openvpn.exe",
                             std::filesystem::copy_options::overwrite_existing);
  Dial();
  ASSERT_TRUE(host.WaitFor(KAVO_EV_IDLE, 1, 20000)) << CodesText(host.Codes());
  EXPECT_TRUE(WaitForEveryRunToEnd(20000));
  EXPECT_EQ(work.Read("bin/reads"), "alice\nsecret\n");
}
#endif

}  // namespace
