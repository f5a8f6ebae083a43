// End-to-end dial-ups that come online, and the checks of the server that
// the engine makes (real_dial_up.h). What the host hears when a dial-up
// goes wrong is in scenario_test.cpp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "kavo_openvpn.h"
#include "tests/e2e/namespace_processes.h"
#include "tests/e2e/real_dial_up.h"
#include "tests/support/stdout_capture.h"

namespace {

// The host's two ways of passing the credentials.
struct Credentials {
  const char* name;
  const char* user;
  const char* password;
};

void PrintTo(const Credentials& credentials, std::ostream* os) { *os << credentials.name; }

class GoodCredentials : public RealDialUp, public testing::WithParamInterface<Credentials> {};

TEST_P(GoodCredentials, ComeOnlineWithThePushedAddressAndHangUpThroughTheEvent) {
  StartServer();
  DialUp(GetParam().user, GetParam().password);
  ASSERT_TRUE(events.WaitFor(KAVO_EV_ONLINE, 1, 30000)) << Heard() << "\n" << EngineLog();

  // The server took the credentials as the host gave them.
  EXPECT_NE(server.Log().find("authentication succeeded for username '" + std::string(kUser) + "'"),
            std::string::npos);
  std::vector<ReceivedEvent> heard = events.Events();
  size_t address = FirstIndexOf(heard, KAVO_EV_ADDRESS);
  ASSERT_LT(address, heard.size()) << Heard();
  EXPECT_EQ(heard[address].address, kFirstClientAddress);
  EXPECT_LT(address, FirstIndexOf(heard, KAVO_EV_ONLINE)) << Heard();
  std::vector<int> codes = events.Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), KAVO_EV_ERROR), 0) << Heard();

  kavo.dial_down_mode3();
  ASSERT_TRUE(events.WaitFor(KAVO_EV_IDLE, 1, 15000)) << Heard();
  events.WaitForQuiet(2500, 10000);
  EXPECT_EQ(events.Codes().back(), KAVO_EV_IDLE) << Heard();
  EXPECT_TRUE(NoEngineLeft()) << ProcessesText(EngineProcesses(server.pid()));

  std::string log = EngineLog();
  EXPECT_NE(log.find("PUSH: Received control message: 'PUSH_REPLY"), std::string::npos) << log;
  EXPECT_NE(log.find("Initialization Sequence Completed"), std::string::npos) << log;
  // Ended through the event: the bridge's orderly stop.
  EXPECT_NE(log.find("SIGTERM[hard,] received, process exiting"), std::string::npos) << log;
  // The prompts were taken by the plug-in, and no credential was written.
  EXPECT_EQ(log.find("Enter Auth"), std::string::npos) << log;
  EXPECT_EQ(log.find(kUser), std::string::npos) << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
}

const Credentials kCredentialForms[] = {
    {"AsGiven", kUser, kPassword},
    {"EndingInLineFeeds", "kavo-e2e-user\n", "Pw-7f3c9e1a\n"},
};
INSTANTIATE_TEST_SUITE_P(HostTexts, GoodCredentials, testing::ValuesIn(kCredentialForms),
                         [](const testing::TestParamInfo<Credentials>& info) { return info.param.name; });

TEST_F(RealDialUp, TheSweepEndsARunningEngineAndItsBridge) {
  StartServer();
  DialUp(kUser, kPassword);
  ASSERT_TRUE(events.WaitFor(KAVO_EV_ONLINE, 1, 30000)) << Heard() << "\n" << EngineLog();
  std::vector<EngineProcess> running = EngineProcesses(server.pid());
  ASSERT_EQ(running.size(), 2u) << ProcessesText(running);

  CaptureStdout();
  int swept = kavo.check_and_end_openvpn();
  std::string printed = CapturedStdout();
  EXPECT_EQ(swept, 1) << printed;
  // The sweep ends the bridge; the kernel ends the engine with it.
  EXPECT_TRUE(NoEngineLeft()) << ProcessesText(EngineProcesses(server.pid()));
  // The engine's output broke while online: the plug-in settles idle.
  EXPECT_TRUE(events.WaitFor(KAVO_EV_IDLE, 1, 15000)) << Heard();
  EXPECT_EQ(EngineLog().find("process exiting"), std::string::npos) << EngineLog();
}

// The config is the kind providers hand out (make_vpn_files.sh): the CA,
// the client's certificate and key and the tls-crypt key inline, and
// `remote-cert-tls server`. The dial-up replaces the remote line and the
// comment that names it, and nothing else: the real engine reads the
// inline blocks and checks the server's certificate ("VERIFY EKU OK").
TEST_F(RealDialUp, AnInlineConfigKeepsItsBlocksAndItsServerCheck) {
  const std::string before = work.Read("config/ovpn.ovpn");
  ASSERT_NE(before.find("<key>\n"), std::string::npos);
  ASSERT_NE(before.find("remote-cert-tls server\n"), std::string::npos);
  std::string expected = before;
  const std::string remote_line = "remote " + std::string(kServerAddress) + " " + std::to_string(kServerPort) + "\n";
  for (const char* replaced : {"# remote server list: one server\n", "remote server.invalid 1\n"}) {
    size_t at = expected.find(replaced);
    ASSERT_NE(at, std::string::npos) << replaced;
    expected.replace(at, std::string(replaced).size(), remote_line);
  }

  StartServer();
  DialUp(kUser, kPassword);
  ASSERT_TRUE(events.WaitFor(KAVO_EV_ONLINE, 1, 30000)) << Heard() << "\n" << EngineLog();
  EXPECT_EQ(work.Read("config/ovpn.ovpn"), expected);
  std::string log = EngineLog();
  EXPECT_NE(log.find("VERIFY EKU OK"), std::string::npos) << log;
  EXPECT_NE(log.find("VERIFY OK: depth=0, CN=kavo-e2e-server"), std::string::npos) << log;
  kavo.dial_down_mode3();
  ASSERT_TRUE(events.WaitFor(KAVO_EV_IDLE, 1, 15000)) << Heard();
  EXPECT_TRUE(NoEngineLeft()) << ProcessesText(EngineProcesses(server.pid()));
}

// A server that shows a certificate of the same CA in the server's own name
// but without a server's key usages (a client certificate of an older
// PKI), which TLS itself accepts: the kept `remote-cert-tls server` makes
// the engine refuse it (the rewrite used to replace that line,
// and the impostor was taken for the server).
TEST_F(RealDialUp, AServerHoldingAClientCertificateIsRefused) {
  std::string conf = work.Read("server/server.conf");
  for (const char* file : {"server.crt", "server.key"}) {
    size_t at = conf.find(file);
    ASSERT_NE(at, std::string::npos);
    conf.replace(at, std::string(file).size(), std::string("impostor") + std::strchr(file, '.'));
  }
  work.Write("server/server.conf", conf);
  StartServer();
  DialUp(kUser, kPassword);
  bool refused = false;
  for (int waited = 0; waited < 20000 && !refused; waited += 100) {
    std::string log = EngineLog();
    refused = log.find("VERIFY KU ERROR") != std::string::npos || log.find("VERIFY EKU ERROR") != std::string::npos;
    if (!refused) usleep(100 * 1000);
  }
  EXPECT_TRUE(refused) << EngineLog();
  kavo.dial_down_mode3();
  ASSERT_TRUE(events.WaitFor(KAVO_EV_IDLE, 1, 15000)) << Heard();
  std::vector<int> codes = events.Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), KAVO_EV_ONLINE), 0) << Heard();
  EXPECT_TRUE(NoEngineLeft()) << ProcessesText(EngineProcesses(server.pid()));
}

}  // namespace
