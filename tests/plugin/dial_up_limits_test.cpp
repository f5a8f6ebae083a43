// The edges of what a dial-up accepts: credentials closed by a line end of
// either kind, the lowest and the highest port, and the oldest shell library
// that is still new enough.
#include <gtest/gtest.h>

#include <string>

#include "kavo_openvpn.h"
#include "core/records.h"
#include "platform/platform.h"
#include "tests/prepare/engine_processes.h"
#include "tests/support/host_recorder.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

namespace {

const char kScript[] = "[version]\nout OpenVPN 2.6.14 x86_64-standin\n[service]\nwait_exit 20000\n";

class DialUpLimits : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(NoEngineRunning());
    work.Write("config/ovpn.ovpn", "client\nremote old.example 1194\n");
    work.WriteScript(kScript);
    platform::set_clock_divisor_for_tests(50);
    init_mode3(host.context(), HostRecorder::Callback);
  }
  void TearDown() override {
#if !defined(_WIN32)
    platform::set_shell_version_for_tests(0, 0);
#endif
    platform::set_clock_divisor_for_tests(1);
  }

  // Dials; a dial-up that launched is hung up and waited for to its idle.
  int DialAndHangUp(const char* user, const char* password, std::string* printed, int port = 443) {
    CaptureStdout();
    int result = dial_up_mode3(user, password, "vpn.example", port);
    *printed = CapturedStdout();
    if (result == KAVO_DIAL_OK) {
      CaptureStdout();
      dial_down_mode3();
      EXPECT_TRUE(host.WaitFor(KAVO_EV_IDLE, ++idles, 20000)) << CodesText(host.Codes());
      CapturedStdout();
    }
    return result;
  }

  HostRecorder host;
  size_t idles = 0;
  WorkFolder work;
};

// A line end that closes a credential is what a host reading a line keeps;
// one inside it would split what the engine reads.
TEST_F(DialUpLimits, ACredentialClosedByALineEndIsTakenOneWithALineBreakInsideIsNot) {
  struct Case {
    const char* user;
    const char* password;
    int result;
  } cases[] = {
      {"alice\r\n", "secret\r\n", KAVO_DIAL_OK},
      {"alice\n", "secret\r\n", KAVO_DIAL_OK},
      {"alice\r\n", "secret", KAVO_DIAL_OK},
      {"al\r\nice", "secret", KAVO_DIAL_BAD_PARAM},
      {"alice", "sec\r\nret\r\n", KAVO_DIAL_BAD_PARAM},
      {"alice\r\n\r\n", "secret", KAVO_DIAL_BAD_PARAM},
  };
  for (const Case& c : cases) {
    std::string printed;
    EXPECT_EQ(DialAndHangUp(c.user, c.password, &printed), c.result)
        << testing::PrintToString(std::string(c.user)) << " / " << testing::PrintToString(std::string(c.password))
        << "\n" << printed;
  }
}

TEST_F(DialUpLimits, TheLowestAndTheHighestPortAreWrittenIntoTheConfig) {
  for (int port : {1, 65535}) {
    std::string printed;
    ASSERT_EQ(DialAndHangUp("alice", "secret", &printed, port), KAVO_DIAL_OK) << port << "\n" << printed;
    EXPECT_EQ(work.Read("config/ovpn.ovpn"), "client\nremote vpn.example " + std::to_string(port) + "\n");
  }
}

#if !defined(_WIN32)
// The shell library must be 5.0 or newer; only Linux can make the stand-in
// shell report another version.
TEST_F(DialUpLimits, AShellLibraryOf5Point0IsNewEnoughAnOlderOneFailsWith602) {
  struct Case {
    uint32_t major, minor;
    int result;
  } cases[] = {{5, 0, KAVO_DIAL_OK}, {4, 0xFFFF, KAVO_DIAL_OLD_SHELL}, {5, 1, KAVO_DIAL_OK}, {4, 72, KAVO_DIAL_OLD_SHELL}};
  for (const Case& c : cases) {
    platform::set_shell_version_for_tests(c.major, c.minor);
    std::string printed;
    EXPECT_EQ(DialAndHangUp("alice", "secret", &printed), c.result) << c.major << "." << c.minor << "\n" << printed;
  }
}
#endif

}  // namespace
