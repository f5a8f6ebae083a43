// What the host hears when a dial goes wrong, or goes right and then
// wrong: connection 0's real launch, watcher and monitor, with the stand-in
// engine playing the lines that the OpenVPN 2.6 engine writes in each
// situation. The plug-in's clock runs five times faster (a poll every
// 200 ms, the dial limit 4.6 s after the launch: room for a slow engine
// start under Wine); the stand-in's pauses are real milliseconds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/bounded_text.h"
#include "core/engine_class.h"
#include "core/records.h"
#include "core/settings.h"
#include "engine/launch.h"
#include "engine/run.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/host_recorder.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

namespace {

constexpr int kWait = 30000;

// The host's events in short, one token each: D dialing, O online, S still
// online, H hanging up, I idle, A= and the address, E and the number an
// error.
std::string Token(const ReceivedEvent& e) {
  switch (e.code) {
    case KAVO_EV_DIALING: return "D";
    case KAVO_EV_ONLINE: return "O";
    case KAVO_EV_STILL_ONLINE: return "S";
    case KAVO_EV_HANGING_UP: return "H";
    case KAVO_EV_IDLE: return "I";
    case KAVO_EV_ADDRESS: return std::string("A=") + e.address;
    case KAVO_EV_ERROR: return "E" + std::to_string(e.error_number);
    default: return "?" + std::to_string(e.code);
  }
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Whether `events` match `pattern`: tokens as above, where "X*" stands for
// any number of X and "X+" for at least one.
bool Matches(const std::vector<std::string>& pattern, size_t p, const std::vector<std::string>& events, size_t e) {
  if (p == pattern.size()) return e == events.size();
  const std::string& want = pattern[p];
  char repeat = want.back();
  if (repeat == '*' || repeat == '+') {
    std::string token = want.substr(0, want.size() - 1);
    size_t n = 0;
    while (e + n < events.size() && events[e + n] == token) ++n;
    for (size_t k = repeat == '+' ? 1 : 0; k <= n; ++k)
      if (Matches(pattern, p + 1, events, e + k)) return true;
    return false;
  }
  return e < events.size() && events[e] == want && Matches(pattern, p + 1, events, e + 1);
}

struct Outcome {
  const char* name;
  const char* script;    // the stand-in's [service] section
  const char* expected;  // the host's events, as Matches reads them
  // The host hangs up inside the call that brings this many EV_ONLINE
  // (0: never), or right after the launch (-1).
  int hang_up_at_online;
  // Dialing events after the last EV_ONLINE (from the launch when there is
  // none): -1, any number.
  int dialing_events;
  // The last error must come within `last_error_within_ms` of the
  // stand-in's stamp of this name; null: no such bound.
  const char* last_error_stamp = nullptr;
  int last_error_within_ms = 0;
};

void PrintTo(const Outcome& o, std::ostream* os) { *os << o.name; }

// The flapping engine: online, then 25 restarts 400 ms apart, each back
// online only for the moment between two of its lines. The dial limit
// must end it before its flapping would have ended.
const char* FlappingScript() {
  static const std::string script = [] {
    std::string s = "out Initialization Sequence Completed\npause 1500\nstamp flapping\n"
                    "out SIGUSR1[soft,ping-restart] received, process restarting\n";
    for (int i = 0; i < 25; ++i)
      s += "pause 400\nwrite Initialization Sequence Completed\\n"
           "SIGUSR1[soft,ping-restart] received, process restarting\\n\n";
    return s + "pause 60000\n";
  }();
  return script.c_str();
}

// An engine that comes online stays so past the first poll (0.8 s) before
// the scripts restart its tunnel.
const Outcome kOutcomes[] = {
    {"WrongPassword",
     "stamp line\nout AUTH: Received control message: AUTH_FAILED\n"
     "out SIGTERM[soft,auth-failure] received, process exiting\nexit 1\n",
     "D* E614 H I", 0, -1},
    {"WrongPasswordOlderEngine",
     "stamp line\nout Received AUTH_FAILED control message\nexit 1\n", "D* E614 H I", 0, -1},
    {"WrongPassPhrase",
     "stamp line\nout Error: private key password verification failed\nout Exiting due to fatal error\nexit 1\n",
     "D* E614 H I", 0, -1},
    {"ServerCertificateOfAnotherCa",
     "out TLS: Initial packet from [AF_INET]127.0.0.1:11940, sid=47f96e7b 48f74867\n"
     "stamp line\nout VERIFY ERROR: depth=0, error=unable to get local issuer certificate: CN=kavo-e2e-server\n"
     "out TLS Error: TLS handshake failed\nout SIGUSR1[soft,tls-error] received, process restarting\n"
     "pause 60000\n",
     "D* E615 H I", 0, -1},
    {"ExpiredServerCertificate",
     "stamp line\nout VERIFY ERROR: depth=0, error=certificate has expired: CN=kavo-e2e-server, serial=4096\n"
     "pause 60000\n",
     "D* E615 H I", 0, -1},
    {"ExpiredClientCertificate", "stamp line\nout WARNING: Your certificate has expired!\npause 60000\n",
     "D* E615 H I", 0, -1},
    {"NoServer",
     "stamp line\nout read UDPv4 [ECONNREFUSED]: Connection refused (fd=3,code=111)\npause 500\n"
     "out read UDPv4 [ECONNREFUSED]: Connection refused (fd=3,code=111)\npause 60000\n",
     "D* E616 D* E613 H I", 0, 20},
    {"NoTlsAnswer",
     "pause 300\nstamp line\n"
     "out TLS Error: TLS key negotiation failed to occur within 60 seconds (check your network connectivity)\n"
     "out SIGUSR1[soft,tls-error] received, process restarting\npause 60000\n",
     "D* E616 D* E613 H I", 0, 20},
    {"OptionsError",
     "stamp line\nout Options error: Unrecognized option or missing or extra parameter(s) in ovpn.ovpn:3: "
     "bogus (2.6.14)\nout Use --help for more information.\nexit 1\n",
     "D* E617 D* I", 0, -1},
    {"FatalError",
     "out Cannot load certificate file garbage.crt\nstamp line\nout Exiting due to fatal error\nexit 1\n",
     "D* E617 D* I", 0, -1},
    {"Sigusr1WhileOnline",
     "out Initialization Sequence Completed\npause 1500\nout SIGUSR1[hard,] received, process restarting\n"
     "pause 500\nout Initialization Sequence Completed\npause 60000\n",
     "D* O S* D+ O H I", 2, -1},
    {"ServerLostWhileOnline",
     "out Initialization Sequence Completed\npause 1500\n"
     "out [kavo-e2e-server] Inactivity timeout (--ping-restart), restarting\n"
     "out SIGUSR1[soft,ping-restart] received, process restarting\n"
     "stamp line\nout read UDPv4 [ECONNREFUSED]: Connection refused (fd=3,code=111)\npause 60000\n",
     "D* O S* D* E616 D* E613 H I", 0, 20},
    // A reset that the engine gets over at once is no error.
    {"ServerResetAndBackWithinTheLimit",
     "out Initialization Sequence Completed\npause 1500\nout Connection reset, restarting [0]\n"
     "out SIGUSR1[soft,connection-reset] received, process restarting\npause 500\n"
     "out Initialization Sequence Completed\npause 60000\n",
     "D* O S* D+ O H I", 2, -1},
    {"QuickHangUpByTheHost", "pause 60000\n", "D* H I", -1, -1},

    // What the OpenVPN 2.6 engine writes in the situations that a server
    // makes, as seen against a real one.
    {"PushedOptionsTheEngineSkips",
     "out PUSH: Received control message: 'PUSH_REPLY,no-such-option 1,block-outside-dns,route-gateway 10.87.0.1,"
     "topology subnet,ping 2,ping-restart 10,ifconfig 10.87.0.2 255.255.255.0,peer-id 0,cipher AES-256-GCM'\n"
     "out Options error: Unrecognized option or missing or extra parameter(s) in [PUSH-OPTIONS]:1: no-such-option "
     "(2.6.14)\n"
     "out Options error: Unrecognized option or missing or extra parameter(s) in [PUSH-OPTIONS]:2: "
     "block-outside-dns (2.6.14)\n"
     "out net_addr_v4_add: 10.87.0.2/24 dev tun1\nout Initialization Sequence Completed\npause 60000\n",
     "D* A=10.87.0.2 D* O H I", 1, -1},
    // Words of the engine's in what the server pushes and in its
    // certificate's subject, before and after the tunnel is up.
    {"ServerTextsWithTheEnginesWords",
     "out VERIFY OK: depth=0, O=process restarting VERIFY ERROR AUTH_FAILED, CN=kavo-e2e-server\n"
     "out [kavo-e2e-server] Peer Connection Initiated with [AF_INET]127.0.0.1:1194\n"
     "out 2026-12-30 02:34:40 PUSH: Received control message: 'PUSH_REPLY,setenv-safe FOO VERIFY ERROR,"
     "dhcp-option DOMAIN Auth username is empty,setenv-safe FOO ifconfig 10.66.66.66,route-gateway 10.87.0.1,"
     "ifconfig 10.87.0.2 255.255.255.0,peer-id 0'\n"
     "out Initialization Sequence Completed\npause 1500\n"
     "out PUSH: Received control message: 'PUSH_REPLY,setenv-safe BAR SIGUSR1[hard;] received; process restarting,"
     "echo Initialization Sequence Completed,ifconfig 10.87.0.2 255.255.255.0'\n"
     "out Halt command was pushed by server ('SIGTERM[soft,auth-failure] received, process exiting')\n"
     "pause 1000\nexit 0\n",
     "D* A=10.87.0.2 D* O S+ A=10.87.0.2 S* I", 0, -1},
    {"CipherMismatch",
     "stamp line\n"
     "out AUTH: Received control message: AUTH_FAILED,Data channel cipher negotiation failed (no shared cipher)\n"
     "out SIGTERM[soft,auth-failure] received, process exiting\nexit 1\n",
     "D* E618 H I", 0, -1},
    {"WebLoginRequired",
     "stamp line\nout AUTH: Received control message: AUTH_FAILED,Authentication failed, required pending auth "
     "method 'webauth' not supported\nout SIGTERM[soft,auth-failure] received, process exiting\nexit 1\n",
     "D* E618 H I", 0, -1},
    // The engine waits out the server's back-off and is let in.
    {"ServerBusyThenAccepted",
     "stamp line\nout AUTH: Received control message: AUTH_FAILED,TEMP[backoff 3]: server busy\n"
     "out SIGUSR1[soft,auth-temp-failure (server temporary reject)] received, process restarting\n"
     "out Restart pause, 3 second(s)\npause 600\n"
     "out PUSH: Received control message: 'PUSH_REPLY,ifconfig 10.87.0.2 255.255.255.0'\n"
     "out Initialization Sequence Completed\npause 60000\n",
     "D* E616 D* A=10.87.0.2 D* O H I", 1, -1},
    // auth-retry interact: the engine asks again after the refusal, and is
    // not answered; the plug-in hangs up.
    {"RefusedWithAuthRetryInteract",
     "write Enter Auth Username:\nread 11\nstamp line\nout AUTH: Received control message: AUTH_FAILED\n"
     "out SIGUSR1[soft,auth-failure] received, process restarting\nout Restart pause, 1 second(s)\n"
     "write Enter Auth Username:\npause 60000\n",
     "D* E614 H I", 0, -1},
    {"RefusedAtARenegotiation",
     "out Initialization Sequence Completed\npause 1500\nstamp line\n"
     "out AUTH: Received control message: AUTH_FAILED\nout Closing TUN/TAP interface\n"
     "out SIGTERM[soft,auth-failure] received, process exiting\nexit 1\n",
     "D* O S* E614 H I", 0, -1},
    // The engine takes a moment to end after its last word (under Wine,
    // through the relay, 40 ms were seen): no poll in between reports the
    // tunnel up.
    {"ServerPushedHalt",
     "out Initialization Sequence Completed\npause 1500\nout Halt command was pushed by server ('')\n"
     "out Closing TUN/TAP interface\nstamp line\n"
     "out SIGTERM[soft,server-pushed-halt] received, process exiting\npause 700\nexit 0\n",
     "D* O S* E619 I", 0, -1},
    {"ServerInactivityLimit",
     "out Initialization Sequence Completed\npause 1500\nout Inactivity timeout (--inactive), exiting\n"
     "stamp line\nout SIGTERM[soft,inactive] received, process exiting\npause 700\nexit 0\n",
     "D* O S* E619 I", 0, -1},
    {"RouteNotInstalled",
     "out PUSH: Received control message: 'PUSH_REPLY,route 192.0.2.0 255.255.255.0 198.51.100.1,"
     "ifconfig 10.87.0.2 255.255.255.0'\n"
     "out net_route_v4_add: 192.0.2.0/24 via 198.51.100.1 dev [NULL] table 0 metric -1\n"
     "out sitnl_send: rtnl: generic error (-101): Network is unreachable\n"
     "stamp line\nout ERROR: Linux route add command failed\nout Initialization Sequence Completed\n"
     "pause 1500\nexit 0\n",
     "D* A=10.87.0.2 D* O E620 S* I", 0, -1},
    {"CompletedWithErrors",
     "stamp line\nout Initialization Sequence Completed With Errors ( see http://openvpn.net/faq.html#dhcpclientserv )\n"
     "pause 1500\nexit 0\n",
     "D* O E620 S* I", 0, -1},
    {"EveryConnectionFailed",
     "stamp line\nout TCP: connect to [AF_INET]127.0.0.1:1194 failed: Connection refused\n"
     "out SIGUSR1[connection failed(soft),connection-failed] received, process restarting\npause 300\n"
     "out TCP: connect to [AF_INET]127.0.0.1:1194 failed: Connection refused\n"
     "out All connections have been connect-retry-max (1) times unsuccessful, exiting\n"
     "out Exiting due to fatal error\nexit 1\n",
     "D* E616 D* I", 0, -1},
    // An engine that is up for a moment every 400 ms, too short for any
    // poll to see: the dial limit ends it long before its flapping does.
    {"FlappingEngine", FlappingScript(), "D* O S* D+ E613 H I", 0, 20, "flapping", 25 * 400},
};

class DialOutcome : public testing::TestWithParam<Outcome> {
 protected:
  void SetUp() override {
    platform::set_clock_divisor_for_tests(5);
    init_mode3(host.context(), HostRecorder::Callback);
    PrepareConnectionZero();
    CopyText(session.auth_username, "alice");
    CopyText(session.auth_password, "secret");
  }
  void TearDown() override {
    dial_down_mode3();
    WaitForEveryRunToEnd(kWait);
    platform::set_clock_divisor_for_tests(1);
  }

  // The moment of each error, on the clock that the stand-in stamps with.
  std::mutex lock;
  std::vector<uint64_t> error_ms;
  WorkFolder work;
  HostRecorder host;
};

TEST_P(DialOutcome, TheHostHearsWhatTheEngineSaid) {
  const Outcome& o = GetParam();
  work.WriteScript(std::string("[service]\n") + o.script);
  int online_seen = 0;
  host.on_event = [&](const ReceivedEvent& e) {
    if (e.code == KAVO_EV_ERROR) {
      std::lock_guard<std::mutex> hold(lock);
      error_ms.push_back(platform::monotonic_ms());
    }
    if (e.code == KAVO_EV_ONLINE && ++online_seen == o.hang_up_at_online) dial_down_mode3();
  };
  CaptureStdout();
  const EngineClass engine = {0, "Initialization Sequence Completed"};
  ASSERT_EQ(StartOpenVPN(0, engine), 1);
  if (o.hang_up_at_online < 0) dial_down_mode3();
  bool idle = host.WaitFor(KAVO_EV_IDLE, 1, kWait);
  host.WaitForQuiet(300, kWait);
  CapturedStdout();
  ASSERT_TRUE(idle) << EventsText(host.Events());

  std::printf("[ heard    ] %s: %s\n", o.name, EventsText(host.Events()).c_str());
  std::vector<std::string> tokens;
  for (const ReceivedEvent& e : host.Events()) tokens.push_back(Token(e));
  EXPECT_TRUE(Matches(Split(o.expected), 0, tokens, 0))
      << "expected " << o.expected << ", heard " << EventsText(host.Events());
  for (const ReceivedEvent& e : host.Events()) {
    if (e.code != KAVO_EV_ERROR) continue;
    EXPECT_EQ(e.context, host.context());
  }

  if (o.dialing_events >= 0) {
    int dialing = 0;
    for (const ReceivedEvent& e : host.Events()) {
      if (e.code == KAVO_EV_ONLINE) dialing = 0;
      if (e.code == KAVO_EV_DIALING) ++dialing;
    }
    EXPECT_EQ(dialing, o.dialing_events) << EventsText(host.Events());
  }

  if (o.last_error_stamp != nullptr) {
    unsigned long long stamp = 0;
    const std::string name = std::string("stamp ") + o.last_error_stamp + " %llu";
    for (const std::string& record : work.Record()) std::sscanf(record.c_str(), name.c_str(), &stamp);
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_FALSE(error_ms.empty());
    ASSERT_NE(stamp, 0u) << "the stand-in did not get to its stamp " << o.last_error_stamp;
    EXPECT_LT(error_ms.back(), stamp + static_cast<uint64_t>(o.last_error_within_ms))
        << "the last error came " << static_cast<long long>(error_ms.back() - stamp) << " ms after the stamp "
        << o.last_error_stamp;
  }

  // The moment: from the stand-in's stamp just before the line to the
  // host's call, shown for the record (timings are measured, not tested).
  for (const std::string& record : work.Record()) {
    unsigned long long stamp = 0;
    if (std::sscanf(record.c_str(), "stamp line %llu", &stamp) != 1) continue;
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_FALSE(error_ms.empty()) << "an error follows the stamped line";
    int first_error = 0;
    for (const ReceivedEvent& e : host.Events()) {
      if (e.code == KAVO_EV_ERROR && first_error == 0) first_error = e.error_number;
    }
    std::printf("[ moment   ] %s: the host heard %d %lld ms after the engine's line\n", o.name, first_error,
                static_cast<long long>(error_ms.front()) - static_cast<long long>(stamp));
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, DialOutcome, testing::ValuesIn(kOutcomes),
                         [](const testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

}  // namespace
