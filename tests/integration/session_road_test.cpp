// A whole dial-up at the real clock, through the exports of the built
// library as a host makes it, with the stand-in engine: the credentials
// reach the engine, the host hears dialing, the address and online, and
// after the hang-up idle as the last word; the log holds the engine's
// lines.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kavo_openvpn.h"
#include "tests/support/host_recorder.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"
#include "tools/host_loader.h"

namespace {

// The version output comes in one write, so that the probe's one read
// takes the lines behind the version line with it, the last cut in its
// middle: none of it belongs in the session's log. The service run asks
// for the credentials, then comes up 4.7 s after its start: between the
// watcher's first poll (4 s after the launch) and its second.
const char kScript[] =
    "[version]\n"
    "write OpenVPN 2.6.14 x86_64-standin [SSL (OpenSSL)] [LZO]\\nlibrary versions: OpenSSL 3.0, LZO 2.10\\n"
    "Originally written for tests\\nCompile time defines: cut\n"
    "[service]\n"
    "out engine starting\n"
    "write Enter Auth Username:\n"
    "read 11\n"
    "out TUN/TAP device tun0 opened\n"
    "sleep 4700\n"
    "out PUSH: Received control message: 'PUSH_REPLY,ifconfig 10.8.0.6 10.8.0.5,tun-mtu 1500'\n"
    "out Initialization Sequence Completed\n"
    "wait_exit 60000\n";

TEST(RoadOfADialUp, FromTheDialUpToTheLastIdle) {
  KavoLibrary kavo{};
  char error[512];
  ASSERT_TRUE(LoadKavoLibrary(kKavoLibraryName, &kavo, error, sizeof error)) << error;
  WorkFolder work;
  work.Write("config/ovpn.ovpn", "client\nremote old.example 1194\ndev tun\n");
  work.WriteScript(kScript);

  HostRecorder host;
  ASSERT_EQ(kavo.init_mode3(host.context(), HostRecorder::Callback), 0);
  CaptureStdout();
  int result = kavo.dial_up_mode3("alice", "secret", "vpn.example", 443);
  std::string printed = CapturedStdout();
  ASSERT_EQ(result, KAVO_DIAL_OK) << printed;
  const uint64_t launched_ms = host.ElapsedMs();
  EXPECT_TRUE(host.Events().empty()) << "no call inside the export";

  ASSERT_TRUE(host.WaitFor(KAVO_EV_STILL_ONLINE, 1, 20000)) << CodesText(host.Codes());
  kavo.dial_down_mode3();
  ASSERT_TRUE(host.WaitFor(KAVO_EV_IDLE, 1, 15000)) << CodesText(host.Codes());
  std::vector<ReceivedEvent> at_idle = host.Events();
  // Two polls' time: nothing may follow idle.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  std::vector<ReceivedEvent> events = host.Events();
  EXPECT_EQ(events.size(), at_idle.size()) << CodesText(host.Codes());

  std::vector<int> codes;
  for (const ReceivedEvent& e : events) codes.push_back(e.code);
  const std::string all = CodesText(codes);

  // Dialing first, about 4 s after the launch (3 s, then the first poll).
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].code, KAVO_EV_DIALING) << all;
  EXPECT_GE(events[0].at_ms - launched_ms, 3500u) << all;
  size_t i = 0;
  while (i < events.size() && events[i].code == KAVO_EV_DIALING) ++i;
  ASSERT_LT(i, events.size()) << all;
  EXPECT_EQ(events[i].code, KAVO_EV_ADDRESS) << all;
  EXPECT_EQ(events[i].address, "10.8.0.6");
  ++i;
  ASSERT_LT(i, events.size()) << all;
  EXPECT_EQ(events[i].code, KAVO_EV_ONLINE) << all;
  ++i;
  ASSERT_LT(i, events.size()) << all;
  EXPECT_EQ(events[i].code, KAVO_EV_STILL_ONLINE) << all;
  while (i < events.size() && events[i].code == KAVO_EV_STILL_ONLINE) ++i;
  if (i < events.size() && events[i].code == KAVO_EV_HANGING_UP) ++i;
  ASSERT_LT(i, events.size()) << all;
  EXPECT_EQ(events[i].code, KAVO_EV_IDLE) << all;
  EXPECT_EQ(i + 1, events.size()) << all;
  for (const ReceivedEvent& e : events) EXPECT_EQ(e.context, host.context()) << all;

  // The engine received the user name and the password, back to back.
  EXPECT_TRUE(work.WaitForRecord("stdin 616c696365736563726574", 5000));
  EXPECT_TRUE(work.WaitForRecord("event openvpngui_exit_event_0 signalled", 5000));
  EXPECT_TRUE(work.WaitForRecord("end ", 5000));

  // The log holds the session engine's lines, whole; neither the version
  // probe's output nor the prompt is in it.
  EXPECT_EQ(work.Read("log/ovpn.log"), ConsoleText("engine starting\n"
                                                   "TUN/TAP device tun0 opened\n"
                                                   "PUSH: Received control message: 'PUSH_REPLY,ifconfig 10.8.0.6 10.8.0.5,tun-mtu 1500'\n"
                                                   "Initialization Sequence Completed\n"));
  // Rewritten as a text file, as the log is written.
  EXPECT_EQ(work.Read("config/ovpn.ovpn"), "client\nremote vpn.example 443\ndev tun\n");  // byte for byte
  // The library stays loaded; its threads have ended with idle.
}

}  // namespace
