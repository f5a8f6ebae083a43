// A session that the host replaces (dial_up_mode3 again) or resets
// (init_mode3 again) is told its end, EV_HANGING_UP and then EV_IDLE,
// where it was dialed from, before the replacing call returns: every event
// after the return belongs to what came after.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "kavo_openvpn.h"
#include "platform/platform.h"
#include "tests/prepare/engine_processes.h"
#include "tests/support/host_recorder.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

namespace {

const char kScript[] =
    "[version]\nout OpenVPN 2.6.14 x86_64-standin\n"
    "[service]\nout Initialization Sequence Completed\nwait_exit 20000\n";

std::atomic<int> calls_of_the_new_host{0};
int KAVO_STDCALL NewHost(void*, int, void*) {
  calls_of_the_new_host.fetch_add(1);
  return 0;
}

class SessionEnd : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(NoEngineRunning());
    work.Write("config/ovpn.ovpn", "client\nremote old.example 1194\n");
    work.WriteScript(kScript);
    platform::set_clock_divisor_for_tests(20);
    init_mode3(&dialed_from, HostRecorder::Callback);
  }
  void TearDown() override {
    dial_down_mode3();
    platform::set_clock_divisor_for_tests(1);
  }

  void DialAndComeOnline(size_t online) {
    CaptureStdout();
    int result = dial_up_mode3("alice", "secret", "vpn.example", 443);
    std::string printed = CapturedStdout();
    ASSERT_EQ(result, KAVO_DIAL_OK) << printed;
    ASSERT_TRUE(host.WaitFor(KAVO_EV_ONLINE, online, 10000)) << CodesText(host.Codes());
  }

  static size_t Count(const std::vector<ReceivedEvent>& events, int code) {
    size_t n = 0;
    for (const ReceivedEvent& e : events) n += e.code == code ? 1 : 0;
    return n;
  }

  int dialed_from = 0;
  HostRecorder host;
  WorkFolder work;
};

TEST_F(SessionEnd, InitMode3TellsTheOpenSessionsEndToItsOwnHostBeforeItReturns) {
  ASSERT_NO_FATAL_FAILURE(DialAndComeOnline(1));
  calls_of_the_new_host.store(0);
  int reset_context = 0;
  init_mode3(&reset_context, NewHost);
  std::vector<ReceivedEvent> at_return = host.Events();

  ASSERT_GE(at_return.size(), 2u);
  EXPECT_EQ(at_return[at_return.size() - 2].code, KAVO_EV_HANGING_UP) << EventsText(at_return);
  EXPECT_EQ(at_return.back().code, KAVO_EV_IDLE) << EventsText(at_return);
  for (const ReceivedEvent& e : at_return) EXPECT_EQ(e.context, &dialed_from) << EventsText(at_return);
  // Thirty polls later nothing more of the old session has come, to either.
  platform::sleep_ms(30000);
  EXPECT_EQ(host.Events().size(), at_return.size()) << EventsText(host.Events());
  EXPECT_EQ(calls_of_the_new_host.load(), 0);
  EXPECT_TRUE(NoneNamed("openvpn.exe", 10000)) << "the old session's engine was ended";
}

TEST_F(SessionEnd, ADialUpTellsTheEndOfTheSessionItReplacesBeforeItReturns) {
  ASSERT_NO_FATAL_FAILURE(DialAndComeOnline(1));
  // At the real clock the old session's polls come a second apart, far
  // behind the dial-up's return: what was told by then was told by it.
  platform::set_clock_divisor_for_tests(1);
  CaptureStdout();
  int result = dial_up_mode3("alice", "secret", "vpn.example", 443);
  std::string printed = CapturedStdout();
  std::vector<ReceivedEvent> at_return = host.Events();
  ASSERT_EQ(result, KAVO_DIAL_OK) << printed;

  ASSERT_GE(at_return.size(), 2u);
  EXPECT_EQ(at_return[at_return.size() - 2].code, KAVO_EV_HANGING_UP) << EventsText(at_return);
  EXPECT_EQ(at_return.back().code, KAVO_EV_IDLE) << EventsText(at_return);
  EXPECT_EQ(Count(at_return, KAVO_EV_IDLE), 1u) << EventsText(at_return);

  // The new session comes online and ends only when the host hangs up.
  ASSERT_TRUE(host.WaitFor(KAVO_EV_ONLINE, 2, 10000)) << EventsText(host.Events());
  EXPECT_EQ(Count(host.Events(), KAVO_EV_IDLE), 1u) << EventsText(host.Events());
  dial_down_mode3();
  ASSERT_TRUE(host.WaitFor(KAVO_EV_IDLE, 2, 10000)) << EventsText(host.Events());
  std::vector<ReceivedEvent> all = host.Events();
  std::vector<ReceivedEvent> after(all.begin() + static_cast<long>(at_return.size()), all.end());
  EXPECT_EQ(Count(after, KAVO_EV_HANGING_UP), 1u) << EventsText(after);
  EXPECT_EQ(after.back().code, KAVO_EV_IDLE) << EventsText(after);
}

}  // namespace
