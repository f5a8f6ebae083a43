// Drives the built library through its five exports, as a host does.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kavo_openvpn.h"
#include "tests/prepare/engine_processes.h"
#include "tests/prepare/sweep_messages.h"
#include "tests/support/idle_note.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"
#include "tools/host_loader.h"

namespace {

int KAVO_STDCALL IgnoreEvent(void*, int, void*) { return 0; }

class ExportsTest : public testing::Test {
 protected:
  void SetUp() override {
    char error[512];
    ASSERT_TRUE(LoadKavoLibrary(kKavoLibraryName, &kavo, error, sizeof error)) << error;
    ASSERT_TRUE(NoEngineRunning()) << "an earlier test's engine stays";
  }
  // The library stays loaded: its threads may still be running.

  KavoLibrary kavo{};
};

TEST_F(ExportsTest, ADialUpLaunchesTheEngineAndAHangUpEndsIt) {
  WorkFolder work;
  work.Write("config/ovpn.ovpn", "client\nremote old.example 1194\n");
  work.WriteScript("[version]\nout OpenVPN 2.6.14 x86_64-standin\n[service]\nwait_exit 30000\n");
  int context = 0;
  ForgetIdle();
  ASSERT_EQ(kavo.init_mode3(&context, NoteIdle), 0);

  CaptureStdout();
  int result = kavo.dial_up_mode3("alice", "secret", "vpn.example", 443);
  std::string printed = CapturedStdout();
  EXPECT_EQ(result, KAVO_DIAL_OK) << printed;
  EXPECT_EQ(printed, ConsoleText(kSweepNoneRunning) + "filename ovpn.ovpn" + ConsoleText("Success !\n"));
  ASSERT_TRUE(work.WaitForRecord("start ", 10000));
  // The launched engine is the one in service mode; the version probe's
  // engine has ended already.
  std::string service_pid;
  for (const std::string& line : work.Record()) {
    const std::string suffix = " service";
    if (line.rfind("start ", 0) == 0 && line.size() > suffix.size() &&
        line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
      service_pid = line.substr(6, line.size() - 6 - suffix.size());
  }
  ASSERT_FALSE(service_pid.empty());

  kavo.dial_down_mode3();
  EXPECT_TRUE(work.WaitForRecord("event openvpngui_exit_event_0 signalled", 10000));
  EXPECT_TRUE(work.WaitForRecord("end " + service_pid + " ", 10000));
  bool in_config = false;
  for (const std::string& line : work.Record())
    if (line.rfind("cwd ", 0) == 0) in_config = fs::equivalent(line.substr(4), work.root / "config");
  EXPECT_TRUE(in_config);
  // No thread of the run is left when the program ends.
  EXPECT_TRUE(IdleNotedWithin(20000)) << "the watcher never reported the run idle";
}

TEST_F(ExportsTest, BadArgumentsGiveThreeAndTheParameterMessage) {
  WorkFolder work;
  kavo.init_mode3(nullptr, IgnoreEvent);
  CaptureStdout();
  int result = kavo.dial_up_mode3("u", "p", "s", 0);
  EXPECT_EQ(CapturedStdout(), ConsoleText("Error: PARAM, in dial_up_mode3()\n\n"));
  EXPECT_EQ(result, KAVO_DIAL_BAD_PARAM);
}

#if defined(_WIN32) && defined(__i386__)
// Calls `function` with `count` 32-bit arguments pushed last first and
// returns how far the stack pointer moved across the call: 0 when the
// function removed exactly the arguments it was given (every export here
// that takes arguments removes them itself; the others take none). The
// stack pointer is restored afterwards, so a wrong convention fails the
// test instead of breaking this frame.
uint32_t StackMoveAcrossCall(void* function, const uint32_t* args, uint32_t count) {
  uint32_t before = 0, after = 0;
  asm volatile(
      "movl %%esp, %0\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "decl %%ecx\n\t"
      "pushl (%%edi,%%ecx,4)\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "call *%%ebx\n\t"
      "movl %%esp, %1\n\t"
      "movl %0, %%esp\n\t"
      : "=&S"(before), "=&d"(after), "+c"(count)
      : "D"(args), "b"(function)
      : "eax", "memory", "cc");
  return before - after;
}

TEST_F(ExportsTest, EveryExportLeavesTheStackPointerWhereItWas) {
  WorkFolder work;
  work.Write("config/ovpn.ovpn", "remote x 1\n");
  work.WriteScript("[service]\nexit 0\n");
  static const char user[] = "u", password[] = "p", server[] = "s";
  uint32_t init_args[] = {0, reinterpret_cast<uint32_t>(&IgnoreEvent)};
  uint32_t dial_args[] = {reinterpret_cast<uint32_t>(user), reinterpret_cast<uint32_t>(password),
                          reinterpret_cast<uint32_t>(server), 0};  // port 0: returns at once
  CaptureStdout();
  EXPECT_EQ(StackMoveAcrossCall(reinterpret_cast<void*>(kavo.init_mode3), init_args, 2), 0u);
  EXPECT_EQ(StackMoveAcrossCall(reinterpret_cast<void*>(kavo.dial_up_mode3), dial_args, 4), 0u);
  EXPECT_EQ(StackMoveAcrossCall(reinterpret_cast<void*>(kavo.dial_down_mode3), nullptr, 0), 0u);
  EXPECT_EQ(StackMoveAcrossCall(reinterpret_cast<void*>(kavo.check_and_end_openvpn), nullptr, 0), 0u);
  EXPECT_EQ(StackMoveAcrossCall(reinterpret_cast<void*>(kavo.get_tap_reg), nullptr, 0), 0u);
  CapturedStdout();
}
#endif

}  // namespace
