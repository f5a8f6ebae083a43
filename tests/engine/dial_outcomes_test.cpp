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
// online, H hanging up, I idle, A an address, E and the number an error.
std::string Token(const ReceivedEvent& e) {
  switch (e.code) {
    case KAVO_EV_DIALING: return "D";
    case KAVO_EV_ONLINE: return "O";
    case KAVO_EV_STILL_ONLINE: return "S";
    case KAVO_EV_HANGING_UP: return "H";
    case KAVO_EV_IDLE: return "I";
    case KAVO_EV_ADDRESS: return "A";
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
};

void PrintTo(const Outcome& o, std::ostream* os) { *os << o.name; }

// An engine that comes online stays so past the first poll (0.8 s) before
// the scripts restart its tunnel.
const Outcome kOutcomes[] = {
    {"WrongPassword",
     "stamp line\nout AUTH: Received control message: AUTH_FAILED\n"
     "out SIGTERM[soft,auth-failure] received, process exiting\nexit 1\n",
     "D* E614 D* I", 0, -1},
    {"WrongPasswordOlderEngine",
     "stamp line\nout Received AUTH_FAILED control message\nexit 1\n", "D* E614 D* I", 0, -1},
    {"WrongPassPhrase",
     "stamp line\nout Error: private key password verification failed\nout Exiting due to fatal error\nexit 1\n",
     "D* E614 D* I", 0, -1},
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
    {"ServerResetAndBackWithinTheLimit",
     "out Initialization Sequence Completed\npause 1500\nstamp line\nout Connection reset, restarting [0]\n"
     "out SIGUSR1[soft,connection-reset] received, process restarting\npause 500\n"
     "out Initialization Sequence Completed\npause 60000\n",
     "D* O S* D* E616 D+ O H I", 2, -1},
    {"QuickHangUpByTheHost", "pause 60000\n", "D* H I", -1, -1},
};

class DialOutcome : public testing::TestWithParam<Outcome> {
 protected:
  void SetUp() override {
    platform::set_clock_divisor_for_tests(5);
    init_mode3(host.context(), HostRecorder::Callback);
    PrepareConnectionZero();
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
