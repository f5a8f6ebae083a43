// The output monitor, run on the test's thread over a pipe that the test
// writes as an engine would; PUSH_REPLY lines with an address serve as
// probes, since the host hears of them at the moment the monitor has
// handled every line before them.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/bounded_text.h"
#include "core/line_reader.h"
#include "core/records.h"
#include "core/settings.h"
#include "engine/engine_lines.h"
#include "engine/launch.h"
#include "engine/line_anchor.h"
#include "engine/output_monitor.h"
#include "engine/run.h"
#include "plugin/dial_up.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/host_recorder.h"
#include "tests/support/launch_helpers.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

namespace {

#if defined(_WIN32)
constexpr uint32_t kLockHandlesMadeOnce = 2;
#else
constexpr uint32_t kLockHandlesMadeOnce = 0;
#endif

const std::string kMarker = "Initialization Sequence Completed";
const std::string kPushReply = "PUSH: Received control message: 'PUSH_REPLY,";
const std::string kProbe = kPushReply + "ifconfig 1.0.0.1 255.255.255.0'\n";
const std::string kRestarting = "SIGUSR1[hard,] received, process restarting\n";
const std::string kExpired = "VERIFY ERROR: depth=0, error=certificate has expired: CN=server\n";
const std::string kNotYetValid = "VERIFY ERROR: depth=0, error=certificate is not yet valid: CN=server\n";
// Refused logins and pass phrases, as the engines write them.
const char* const kCredentialFailures[] = {
    "TLS Error: Need PEM pass phrase for private key",
    "OpenSSL: error:06065064:digital envelope routines:EVP_DecryptFinal:bad decrypt",
    "OpenSSL: error:23076071:PKCS12 routines:PKCS12_parse:mac verify failure",
    "Received AUTH_FAILED control message",
    "AUTH: Received AUTH_FAILED control message",
    "ERROR: Auth username is empty",
    // 2.6
    "AUTH: Received control message: AUTH_FAILED",
    "AUTH: Received control message: AUTH_FAILED,Session expired",
    "2026-12-30 02:34:40 AUTH: Received control message: AUTH_FAILED",
    "SIGTERM[soft,auth-failure] received, process exiting",
    "SIGUSR1[soft,auth-failure] received, process restarting",
    ">PASSWORD:Verification Failed: 'Auth'",
    "Error: private key password verification failed",
    "Wed Dec 30 02:34:40 2026 us=123456 Error: private key password verification failed",
};

size_t CountOf(const std::vector<ReceivedEvent>& events, int code) {
  size_t n = 0;
  for (const ReceivedEvent& e : events) n += e.code == code ? 1 : 0;
  return n;
}

// What the connection looked like when the host heard of a probe line.
struct Snapshot {
  int32_t state;
};

struct MonitorOutcome {
  std::string printed;
  std::vector<ReceivedEvent> events;
  std::vector<Snapshot> probes;
  std::string log;
  std::string answers;  // what reached the engine's input
  int32_t final_state = -1;
  bool exit_signalled = false;
  bool handles_forgotten = false;
  bool handles_closed = false;
};

class OutputMonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    init_mode3(host.context(), HostRecorder::Callback);
    CopyText(session.auth_username, "alice");
    CopyText(session.auth_password, "secret");
    index = FreshConnectionIndex();
    CopyText(settings.connections[index].log_file_path, "./log\\monitor.log");
  }

  // Runs one monitor over `steps` of engine output (the engine ends after
  // the last). `on_probe` runs inside the host's call for each probe line.
  MonitorOutcome Run(std::vector<WriteStep> steps, std::function<void()> on_probe = nullptr) {
    MonitorOutcome out;
    Connection& c = settings.connections[index];
    uint32_t handles_before = platform::open_handle_count();
    if (first_handles == 0) first_handles = handles_before;
    {
      TestPipe output;
      TestPipe input;
      platform::Handle event = platform::create_event(true, false, nullptr);
      platform::Handle event_copy = nullptr;
      EXPECT_TRUE(platform::duplicate_handle(event, &event_copy, false));
      ::Run* run = PublishTestRun(index, output.read, input.write, event, online_marker.c_str());
      if (hang_up_during_the_launch) NoteHostHangUp();

      host.on_event = [&](const ReceivedEvent& e) {
        if (e.code != KAVO_EV_ADDRESS) return;
        out.probes.push_back({c.state.load()});
        if (on_probe) on_probe();
      };
      ScriptedWriter engine(&output, std::move(steps), true);
      CaptureStdout();
      FollowEngineOutput(*run);
      out.printed = CapturedStdout();
      engine.Join();
      ReleaseRun(*run);  // the hold of the watcher that the test stands for
      // The last hold closed the run: nothing of it is left to be used.
      RunHandles left = CurrentRunHandles(index);
      out.handles_forgotten = left.output_read == nullptr && left.input_write == nullptr &&
                              left.exit_signal == nullptr && run->number == 0;
      host.on_event = nullptr;

      output.read = nullptr;  // closed by the monitor
      input.write = nullptr;
      out.answers = ReadPipeUntilBroken(input.read);
      out.exit_signalled = platform::wait_event(event_copy, 0);
      platform::close_handle(event_copy);
    }
    // Every handle of the run is closed: the count is back where it was, but
    // for the kernel objects that the Windows build's mutexes make at their
    // first contention and keep for the life of the process (seen once in
    // a long run under Wine: one handle more from a case on, none more
    // after). Counted from the first run of the test, a handle left by
    // each run still shows within a few cases.
    const uint32_t most = std::max(handles_before, first_handles + kLockHandlesMadeOnce);
    out.handles_closed = WaitForHandlesAtMost(most, 1000) <= most;
    out.events = host.Events();
    out.log = work.Read("log/monitor.log");
    out.final_state = c.state.load();
    return out;
  }
  MonitorOutcome Run(const std::string& output, std::function<void()> on_probe = nullptr) {
    return Run(std::vector<WriteStep>{{0, output}}, std::move(on_probe));
  }

  WorkFolder work;
  HostRecorder host;
  int index = 0;
  std::string online_marker = kMarker;
  bool hang_up_during_the_launch = false;
  uint32_t first_handles = 0;
};

TEST_F(OutputMonitorTest, LinesMoveTheStateAsTheHandlersOfTheMomentSay) {
  struct Case {
    const char* what;
    std::string output;
    int32_t state_at_probe;
    std::string printed;
    bool signalled;
  } cases[] = {
      {"an unknown line while dialing", "hello\n" + kProbe, STATE_DIALING, "", false},
      {"the marker while dialing", kMarker + "\n" + kProbe, STATE_ONLINE, "", false},
      {"restarting while online", kMarker + "\n" + kRestarting + kProbe, STATE_REDIALING, "", false},
      {"restarting while dialing", kRestarting + kProbe, STATE_DIALING, "", false},
      // Handled by the redialing handler only: the online handler would
      // find "process restarting" in it again.
      {"the marker while redialing", kMarker + "\n" + kRestarting + kMarker + " process restarting\n" + kProbe,
       STATE_ONLINE, "", false},
      // A refusal at a renegotiation ends the session as in a dial-up.
      {"a refused login while online", kMarker + "\nAUTH: Received control message: AUTH_FAILED\n" + kProbe,
       STATE_HANGING_UP, "", true},
      // The words of a row count only where the engine writes them.
      {"the marker and a credential failure text in one line", kMarker + " Auth username is empty\n" + kProbe,
       STATE_ONLINE, "", false},
      {"the marker behind a time stamp", "2026-12-30 02:34:40 " + kMarker + "\n" + kProbe, STATE_ONLINE, "",
       false},
      {"the marker inside a line", "x " + kMarker + "\n" + kProbe, STATE_DIALING, "", false},
      {"expired while dialing", kExpired + kProbe, STATE_HANGING_UP, "Cert expired ...\n", true},
      {"not yet valid while dialing", kNotYetValid + kProbe, STATE_HANGING_UP, "Cert not yet valid!\n", true},
      {"expired while redialing", kMarker + "\n" + kRestarting + kExpired + kProbe, STATE_HANGING_UP,
       "Cert expired \n", true},
      {"not yet valid while redialing", kMarker + "\n" + kRestarting + kNotYetValid + kProbe,
       STATE_HANGING_UP, "Cert not yet valid\n", true},
      {"restarting, not in a signal line, while online", kMarker + "\nprocess restarting\n" + kProbe,
       STATE_ONLINE, "", false},
      {"expired while online", kMarker + "\n" + kExpired + kProbe, STATE_ONLINE, "", false},
      // The subject after the error is the server's: only the error counts.
      {"a subject that names the other error",
       "VERIFY ERROR: depth=0, error=certificate has expired: O=error=certificate is not yet valid\n" + kProbe,
       STATE_HANGING_UP, "Cert expired ...\n", true},
  };
  for (const Case& c : cases) {
    MonitorOutcome out = Run(c.output);
    ASSERT_EQ(out.probes.size(), 1u) << c.what;
    EXPECT_EQ(out.probes[0].state, c.state_at_probe) << c.what;
    EXPECT_EQ(out.printed, ConsoleText(c.printed)) << c.what;
    EXPECT_EQ(out.exit_signalled, c.signalled) << c.what;
    EXPECT_EQ(out.final_state, STATE_IDLE) << c.what;
    EXPECT_TRUE(out.handles_forgotten) << c.what;
    EXPECT_TRUE(out.handles_closed) << c.what;
  }
}

// A refused login is final for the run, in every state it can come in:
// told once, hung up at once, never started again.
TEST_F(OutputMonitorTest, EachRefusedLoginHangsUpForGood) {
  const std::string states[] = {"", kMarker + "\n", kMarker + "\n" + kRestarting};
  for (const char* failure : kCredentialFailures) {
    for (const std::string& before : states) {
      const size_t heard_before = host.Events().size();
      MonitorOutcome out = Run(before + failure + "\n" + kProbe + failure + "\n");
      std::vector<ReceivedEvent> events(out.events.begin() + static_cast<long>(heard_before), out.events.end());
      ASSERT_EQ(out.probes.size(), 1u) << failure;
      EXPECT_EQ(out.probes[0].state, STATE_HANGING_UP) << failure << " after " << before.size();
      ASSERT_FALSE(events.empty()) << failure;
      EXPECT_EQ(events[0].code, KAVO_EV_ERROR) << failure;
      EXPECT_EQ(events[0].error_number, 614) << failure;
      EXPECT_EQ(CountOf(events, KAVO_EV_ERROR), 1u) << failure;
      EXPECT_TRUE(out.exit_signalled) << failure;
      EXPECT_EQ(out.final_state, STATE_IDLE) << failure;
      EXPECT_EQ(out.printed, "") << failure;
    }
  }
}

// The refused credentials are never sent again: a prompt that comes after
// the refusal (the engine's auth-retry) gets no answer.
TEST_F(OutputMonitorTest, NoPromptIsAnsweredOnceTheLoginWasRefused) {
  MonitorOutcome out = Run({{0, "Enter Auth Username:"},
                            {80, "AUTH: Received control message: AUTH_FAILED\n"
                                 "SIGUSR1[soft,auth-failure] received, process restarting\n"},
                            {80, "Enter Auth Username:"},
                            {80, "Enter Auth Password:"},
                            {80, "Enter Private Key Password:"},
                            {80, "\n"}});
  EXPECT_EQ(out.answers, "alicesecret");
  EXPECT_TRUE(out.exit_signalled);
}

// The host's events of a run in short: an error by its number, an address
// (the probe) as "A".
std::string Trace(const std::vector<ReceivedEvent>& events) {
  std::string trace;
  for (const ReceivedEvent& e : events) {
    if (!trace.empty()) trace += ' ';
    if (e.code == KAVO_EV_ERROR) trace += std::to_string(e.error_number);
    else if (e.code == KAVO_EV_ADDRESS) trace += 'A';
    else trace += "event " + std::to_string(e.code);
  }
  return trace;
}

// Each engine line that shows why a dial fails is told at that line (the
// error comes before the probe behind it), once, with what follows it.
// The lines are those of the engines as they write them.
TEST_F(OutputMonitorTest, EachRecognisedLineIsToldAtItsLineAndOnce) {
  const std::string online = kMarker + "\n";
  const std::string redialing = online + kRestarting;
  struct Case {
    const char* what;
    std::string before;  // the state the line comes in
    std::string line;
    const char* trace;   // the line, a probe, the line again, a probe
    bool hung_up;
  } cases[] = {
      {"AUTH_FAILED, 2.6, dialing", "", "AUTH: Received control message: AUTH_FAILED", "614 A A", true},
      {"AUTH_FAILED, 2.6, redialing", redialing, "AUTH: Received control message: AUTH_FAILED", "614 A A", true},
      {"AUTH_FAILED while online", online, "AUTH: Received control message: AUTH_FAILED", "614 A A", true},
      {"AUTH_FAILED with a time stamp", "", "2026-12-30 02:34:40 AUTH: Received control message: AUTH_FAILED",
       "614 A A", true},
      {"AUTH_FAILED with the older time stamp", "",
       "Wed Dec  3 02:34:40 2026 AUTH: Received control message: AUTH_FAILED", "614 A A", true},
      {"a wrong pass phrase, 2.6", "", "Error: private key password verification failed", "614 A A", true},
      // The reasons that are no refused login.
      {"no shared data cipher", "",
       "AUTH: Received control message: AUTH_FAILED,Data channel cipher negotiation failed (no shared cipher)",
       "618 A A", true},
      {"a web login", "",
       "AUTH: Received control message: AUTH_FAILED,Authentication failed, required pending auth method "
       "'webauth' not supported",
       "618 A A", true},
      {"a mismatch while online", online,
       "AUTH: Received control message: AUTH_FAILED,Data channel cipher negotiation failed (no shared cipher)",
       "618 A A", true},
      {"a server busy for now", "", "AUTH: Received control message: AUTH_FAILED,TEMP[backoff 3]: server busy",
       "616 A A", false},
      {"a server busy for now, then its restart", "",
       "AUTH: Received control message: AUTH_FAILED,TEMP[backoff 3]: server busy\n"
       "SIGUSR1[soft,auth-temp-failure (server temporary reject)] received, process restarting",
       "616 A A", false},
      {"a server busy at a renegotiation", online, "AUTH: Received control message: AUTH_FAILED,TEMP", "616 A A",
       false},
      {"an unknown issuer", "",
       "VERIFY ERROR: depth=0, error=unable to get local issuer certificate: CN=kavo-e2e-server, serial=3388",
       "615 A A", true},
      {"an expired server certificate", "",
       "VERIFY ERROR: depth=0, error=certificate has expired: CN=kavo-e2e-server, serial=4096", "615 A A", true},
      {"a server certificate not yet valid", redialing,
       "VERIFY ERROR: depth=0, error=certificate is not yet valid: CN=kavo-e2e-server, serial=4097", "615 A A",
       true},
      {"no key usage", "", "VERIFY KU ERROR", "615 A A", true},
      {"the wrong extended key usage", "", "VERIFY EKU ERROR", "615 A A", true},
      {"another name", "", "VERIFY X509NAME ERROR: CN=kavo-e2e-server, must be someone-else", "615 A A", true},
      {"the own certificate expired", "", "WARNING: Your certificate has expired!", "615 A A", true},
      {"the own certificate not yet valid", "", "WARNING: Your certificate is not yet valid!", "615 A A", true},
      {"a certificate error while online", online, "VERIFY ERROR: depth=0, error=certificate has expired: CN=x",
       "A A", false},
      {"a closed UDP port", "", "read UDPv4 [ECONNREFUSED]: Connection refused (fd=3,code=111)", "616 A A",
       false},
      {"a closed TCP port", "", "TCP: connect to [AF_INET]127.0.0.1:11940 failed: Connection refused", "616 A A",
       false},
      {"the Windows error name alone", "", "TCP: connect to [AF_INET]192.0.2.1:443 failed: WSAECONNREFUSED",
       "616 A A", false},
      {"a name that does not resolve", "",
       "RESOLVE: Cannot resolve host address: nosuch.invalid:1194 (Temporary failure in name resolution)",
       "616 A A", false},
      {"no TLS answer", "",
       "TLS Error: TLS key negotiation failed to occur within 60 seconds (check your network connectivity)",
       "616 A A", false},
      {"a reset", "", "read UDP: Connection reset by peer (WSAECONNRESET)", "616 A A", false},
      {"a closed port while online", online, "read UDPv4 [ECONNREFUSED]: Connection refused (fd=3,code=111)",
       "A A", false},
      // The engine gives up: the server was not reachable, and its fatal
      // end after that is no refused configuration.
      {"every connection failed", "",
       "All connections have been connect-retry-max (1) times unsuccessful, exiting\nExiting due to fatal error",
       "616 A A", false},
      {"every connection failed, the server told already", "",
       "TCP: connect to [AF_INET]127.0.0.1:1194 failed: Connection refused\n"
       "All connections have been connect-retry-max (1) times unsuccessful, exiting",
       "616 A A", false},
      {"an options error", "",
       "Options error: Unrecognized option or missing or extra parameter(s) in ovpn.ovpn:3: bogus (2.6.14)",
       "617 A A", false},
      // A pushed option that the engine skips: the tunnel comes up.
      {"an unknown pushed option", "",
       "Options error: Unrecognized option or missing or extra parameter(s) in [PUSH-OPTIONS]:1: "
       "block-outside-dns (2.6.14)",
       "A A", false},
      {"a fatal error", "", "Exiting due to fatal error", "617 A A", false},
      {"a fatal error while online", online, "Exiting due to fatal error", "617 A A", false},
      // The server ends the session; the engine ends by itself.
      {"a pushed halt", online,
       "Halt command was pushed by server ('')\nSIGTERM[soft,server-pushed-halt] received, process exiting",
       "619 A A", false},
      {"a pushed restart that ends the engine", online,
       "SIGTERM[soft,server-pushed-connection-reset] received, process exiting", "619 A A", false},
      {"the server's inactivity limit", online,
       "Inactivity timeout (--inactive), exiting\nSIGTERM[soft,inactive] received, process exiting", "619 A A",
       false},
      {"the server's ping limit", online, "SIGTERM[soft,ping-exit] received, process exiting", "619 A A", false},
      {"the host's own stop", online, "SIGTERM[hard,] received, process exiting", "A A", false},
      // A route that failed is told by the watcher, with the online event.
      {"a route that failed", "", "ERROR: Linux route add command failed", "A A", false},
      {"no adapter, at every line", "", "There are no TAP-Windows adapters on this system.", "611 A 611 A", false},
      // A refusal is told once per run: the engine's last words after a
      // refused pass phrase add nothing.
      {"a refused pass phrase and the fatal end",
       "", "Error: private key password verification failed\nExiting due to fatal error", "614 A A", true},
      {"a server out of reach, then a bad certificate", "",
       "read UDPv4 [ECONNREFUSED]: Connection refused (fd=3,code=111)\nVERIFY ERROR: depth=0, error=x",
       "616 615 A A", true},
      {"a bad certificate, then the server out of reach", "",
       "VERIFY ERROR: depth=0, error=x\nread UDPv4 [ECONNREFUSED]: Connection refused (fd=3,code=111)", "615 A A",
       true},
  };
  for (const Case& c : cases) {
    const size_t before = host.Events().size();
    MonitorOutcome out = Run(c.before + c.line + "\n" + kProbe + c.line + "\n" + kProbe);
    std::vector<ReceivedEvent> events(out.events.begin() + static_cast<long>(before), out.events.end());
    EXPECT_EQ(Trace(events), c.trace) << c.what;
    EXPECT_EQ(out.exit_signalled, c.hung_up) << c.what;
    for (const ReceivedEvent& e : events) {
      if (e.code != KAVO_EV_ERROR) continue;
      EXPECT_EQ(e.context, e.error_number == 611 ? nullptr : host.context()) << c.what;
    }
  }
}

// A server out of reach is told once in the dial-up and once again in each
// reconnect, whichever line says so.
TEST_F(OutputMonitorTest, AServerOutOfReachIsToldOncePerDialUpAndPerReconnect) {
  MonitorOutcome out = Run(
      "TCP: connect to [AF_INET]127.0.0.1:11940 failed: Connection refused\n"
      "RESOLVE: Cannot resolve host address: vpn.example:1194 (Name or service not known)\n" +
      kProbe + kMarker + "\n" +
      "Connection reset, restarting [0]\nSIGUSR1[soft,connection-reset] received, process restarting\n" + kProbe +
      "TCP: connect to [AF_INET]127.0.0.1:11940 failed: Connection refused\n" + kProbe + kMarker + "\n" +
      "[kavo-e2e-server] Inactivity timeout (--ping-restart), restarting\n"
      "SIGUSR1[soft,ping-restart] received, process restarting\n" + kProbe +
      "read UDPv4 [ECONNREFUSED]: Connection refused (fd=3,code=111)\n" + kProbe);
  EXPECT_EQ(Trace(out.events), "616 A A 616 A A 616 A");
  ASSERT_EQ(out.probes.size(), 5u);
  EXPECT_EQ(out.probes[1].state, STATE_REDIALING) << "a reset while online begins a reconnect";
  EXPECT_EQ(out.probes[3].state, STATE_REDIALING) << "so does an inactivity time-out";
}

// The run's end settles the state idle, whatever state it found and
// whoever hung it up.
TEST_F(OutputMonitorTest, TheFinalStateIsIdle) {
  const std::string refused = "AUTH: Received control message: AUTH_FAILED\n";
  struct Case {
    const char* what;
    std::string output;
    std::function<void()> on_probe;
  } cases[] = {
      {"online", kMarker + "\n", nullptr},
      {"dialing", "hello\n", nullptr},
      {"redialing", kMarker + "\n" + kRestarting, nullptr},
      // The watcher has reported the hang-up already and set idle.
      {"idle", refused + kProbe, [this] { settings.connections[index].state.store(STATE_IDLE); }},
      {"refused and hung up by the plug-in", refused + kProbe, [this] { SignalOpenVPNExit(index); }},
      {"refused and hung up by the host", refused + kProbe,
       [this] {
         NoteHostHangUp();
         SignalOpenVPNExit(index);
       }},
  };
  for (const Case& c : cases) {
    MonitorOutcome out = Run(c.output, c.on_probe);
    EXPECT_EQ(out.final_state, STATE_IDLE) << c.what;
  }
}

TEST_F(OutputMonitorTest, AnEmptyMarkerMarksNothingOnline) {
  online_marker = "";
  MonitorOutcome out = Run("any line\n" + kProbe);
  ASSERT_EQ(out.probes.size(), 1u);
  EXPECT_EQ(out.probes[0].state, STATE_DIALING);
}

TEST_F(OutputMonitorTest, NoAdapterIsReportedInEveryStateWithANullContext) {
  MonitorOutcome out = Run("There are no TAP-Windows adapters on this system.\n" + kMarker +
                           "\nThere are no TAP\n" + kExpired + "xThere are no TAPx\n" +
                           "2026-12-30 02:34:40 There are no TAP-Windows adapters on this system.\n");
  std::vector<ReceivedEvent> errors;
  for (const ReceivedEvent& e : out.events)
    if (e.code == KAVO_EV_ERROR) errors.push_back(e);
  ASSERT_EQ(errors.size(), 3u) << CodesText(host.Codes());
  for (const ReceivedEvent& e : errors) {
    EXPECT_EQ(e.context, nullptr);
    EXPECT_FALSE(e.data_null);
    EXPECT_EQ(e.error_number, 611);
  }
}

// The address is the server's ifconfig option of the PUSH_REPLY line, the
// last one where it gives two (the engine applies the last), cut at its
// end; the same words anywhere else give none.
TEST_F(OutputMonitorTest, TheAddressIsTakenFromThePushedIfconfigAndCut) {
  MonitorOutcome out = Run(
      kPushReply + "route-gateway 10.87.0.1,topology subnet,ifconfig 10.87.0.2 255.255.255.0,peer-id 0'\n" +
      "2026-12-30 02:34:40 " + kPushReply + "ifconfig 172.16.0.1/24 broadcast'\n" +
      kPushReply + "ifconfig 10.0.0.1,tun-mtu 1500'\n" +
      kPushReply + "ifconfig 1234567890123456789'\n" +
      kPushReply + "ifconfig 1'\n" +
      kPushReply + "ifconfig 20.0.0.1 20.0.0.2'\n" +
      kPushReply + "ifconfig  10.0.0.9'\n" +
      kPushReply + "setenv-safe FOO ifconfig 10.66.66.66,dhcp-option DOMAIN ifconfig 10.66.66.67'\n" +
      kPushReply + "ifconfig 10.8.0.9 255.255.255.0,setenv-safe X 1,ifconfig 10.8.0.6 255.255.255.0'\n" +
      "ifconfig 10.66.66.68 255.255.255.0\n"
      "[ifconfig 10.66.66.69] Peer Connection Initiated with [AF_INET]127.0.0.1:1194\n"
      "net_addr_v4_add: 10.87.0.2/24 dev tun1\n");
  std::vector<std::string> addresses;
  for (const ReceivedEvent& e : out.events) {
    ASSERT_EQ(e.code, KAVO_EV_ADDRESS);
    EXPECT_EQ(e.context, host.context());
    addresses.push_back(e.address);
  }
  EXPECT_EQ(addresses, (std::vector<std::string>{"10.87.0.2", "172.16.0.1", "10.0.0.1", "123456789012345", "1",
                                                 "10.8.0.6"}));
  EXPECT_STREQ(session.assigned_ip, "10.8.0.6");
}

TEST_F(OutputMonitorTest, TheLogHoldsEachNonEmptyLineAndNoPrompt) {
  MonitorOutcome out = Run({{0, "first\r\n\r\n\nsecond line\nEnter Auth Username:"},
                            {80, "third\r\n\n"},
                            {80, "Enter Auth Password:"},
                            {80, "fourth\npartial"}});
  EXPECT_EQ(out.log, ConsoleText("first\nsecond line\nthird\nfourth\n"));
  EXPECT_EQ(out.answers, "alicesecret");
}

TEST_F(OutputMonitorTest, ARunWithoutALogGoesOnAndSaysSo) {
  CopyText(settings.connections[index].log_file_path, "./no such folder\\monitor.log");
  MonitorOutcome out = Run(kMarker + "\n" + kProbe);
  EXPECT_EQ(out.printed, ConsoleText("Error: Failed to open the log file!\n"));
  ASSERT_EQ(out.probes.size(), 1u);
  EXPECT_EQ(out.probes[0].state, STATE_ONLINE);
}

TEST_F(OutputMonitorTest, AReadErrorIsReportedBeforeTheHandlesAreClosed) {
  Connection& c = settings.connections[index];
  TestPipe output;
  TestPipe input;
  const uint32_t handles_before = platform::open_handle_count();
  // Reading the write end of a pipe fails, and not as a broken pipe.
  ::Run* run = PublishTestRun(index, output.write, input.write, platform::create_event(true, false, nullptr));
  bool handles_open_during_report = false;
  host.on_event = [&](const ReceivedEvent&) {
    RunHandles open = CurrentRunHandles(index);
    handles_open_during_report = open.output_read == output.write && open.exit_signal != nullptr;
  };
  CaptureStdout();
  FollowEngineOutput(*run);
  std::string printed = CapturedStdout();
  ReleaseRun(*run);
  RunHandles left = CurrentRunHandles(index);
  host.on_event = nullptr;
  output.write = nullptr;
  input.write = nullptr;
  // The run's two pipe ends and its exit event are closed once it is let go.
  EXPECT_LE(WaitForHandlesAtMost(handles_before - 2, 1000), handles_before - 2);

  EXPECT_EQ(printed, ConsoleText("Error: error reading from pipe int ReadLineFromStdOut()\n"
                                 "Error: Fialed to read pipe data\n"));
  std::vector<ReceivedEvent> events = host.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, KAVO_EV_ERROR);
  EXPECT_EQ(events[0].context, host.context());
  EXPECT_EQ(events[0].error_number, 610);
  EXPECT_TRUE(handles_open_during_report);
  EXPECT_EQ(left.output_read, nullptr);
  EXPECT_EQ(left.exit_signal, nullptr);
  EXPECT_EQ(c.state.load(), STATE_IDLE);
}

TEST_F(OutputMonitorTest, WithoutACallbackNothingIsCalled) {
  init_mode3(host.context(), nullptr);
  CopyText(settings.connections[index].log_file_path, "./log\\monitor.log");
  MonitorOutcome out = Run("There are no TAP\n" + kPushReply + "ifconfig 10.8.0.6 10.8.0.5'\n");
  EXPECT_TRUE(out.events.empty());
  EXPECT_STREQ(session.assigned_ip, "10.8.0.6");
  EXPECT_EQ(out.final_state, STATE_IDLE);
}

TEST_F(OutputMonitorTest, AHostHangUpMadeDuringTheLaunchStillEndsTheRun) {
  hang_up_during_the_launch = true;
  MonitorOutcome out = Run(kProbe);
  ASSERT_EQ(out.probes.size(), 1u);
  EXPECT_EQ(out.probes[0].state, STATE_HANGING_UP);
  EXPECT_TRUE(out.exit_signalled);
  EXPECT_EQ(out.final_state, STATE_IDLE);
}

// A second dial-up's launch stores its run in the record while the first
// run's monitor still reads: the first run's end closes its own handles
// only, and the hang-up then reaches the new run's engine.
TEST_F(OutputMonitorTest, ARunsEndLeavesTheNewerRunsHandlesInTheRecord) {
  Connection& c = settings.connections[index];
  const uint32_t handles_before = platform::open_handle_count();
  {
    TestPipe first_output, first_input, second_output, second_input;
    ::Run* first =
        PublishTestRun(index, first_output.read, first_input.write, platform::create_event(true, false, nullptr));
    first_output.read = nullptr;  // the first run owns these
    first_input.write = nullptr;
    platform::Handle second_event = platform::create_event(true, false, nullptr);
    platform::Handle second_event_seen = nullptr;
    ASSERT_TRUE(platform::duplicate_handle(second_event, &second_event_seen, false));

    // The second launch comes while the first monitor handles a line; the
    // first run's later lines move nothing and reach no host.
    ::Run* second = nullptr;
    host.on_event = [&](const ReceivedEvent& e) {
      if (e.code != KAVO_EV_ADDRESS || second != nullptr) return;
      second = PublishTestRun(index, second_output.read, second_input.write, second_event);
      c.state.store(STATE_DIALING);  // as the second run's monitor sets it
    };
    {
      ScriptedWriter first_engine(&first_output, {{0, kProbe + kMarker + "\n" + kProbe}}, true);
      FollowEngineOutput(*first);
      first_engine.Join();
    }
    ReleaseRun(*first);
    host.on_event = nullptr;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(host.Codes(), (std::vector<int>{KAVO_EV_ADDRESS})) << "one address, from the first line";
    EXPECT_EQ(c.state.load(), STATE_DIALING) << "neither the marker nor the end moved the second run's state";

    RunHandles current = CurrentRunHandles(index);
    ASSERT_EQ(current.output_read, second_output.read);
    ASSERT_EQ(current.input_write, second_input.write);
    ASSERT_EQ(current.exit_signal, second_event);
    ReadPipeUntilBroken(first_input.read);  // returns once the first run's input end is closed
    SignalOpenVPNExit(index);
    EXPECT_TRUE(platform::wait_event(second_event_seen, 0)) << "the hang-up reached the second run";

    // The second run ends as its monitor would end it.
    EXPECT_EQ(second->output_read, second_output.read);
    EXPECT_EQ(second->input_write, second_input.write);
    EXPECT_EQ(second->exit_signal, second_event);
    second_output.read = nullptr;
    second_input.write = nullptr;
    AbandonRun(*second);
    EXPECT_EQ(CurrentRunHandles(index).output_read, nullptr);
    EXPECT_EQ(CurrentRunHandles(index).exit_signal, nullptr);
    platform::close_handle(second_event_seen);
  }
  EXPECT_EQ(platform::open_handle_count(), handles_before) << "every handle of both runs is closed";
}

// The engine's own line that `row` stands for, as the engine writes it.
std::string OwnLine(const EngineLine& row) {
  const std::string text = row.text;
  switch (row.anchor) {
    case Anchor::kStart: return text;
    case Anchor::kStartContains: return std::string(row.prefix) + "x " + text;
    case Anchor::kVerifyError: return "VERIFY ERROR: depth=0, error=" + text + ": CN=x";
    case Anchor::kSignal:
      return "SIGUSR1[soft," + (text.empty() ? std::string("ping-restart") : text) + "] received, process " +
             row.prefix;
    case Anchor::kAuthFailed:
      return std::string(kAuthFailedStart) + (row.prefix_length + row.length == 0 ? "" : ",") + row.prefix + text;
    case Anchor::kPushedOption: return std::string(kPushReplyStart) + text + "0.0.0.1 255.255.255.0'";
    case Anchor::kOnlineMarker: return kMarker;
  }
  return text;
}

// The places where the engine writes text that the server chose.
std::string InServerText(const std::string& carrier, const std::string& words) {
  if (carrier == "a pushed option") {
    // A comma would end the pushed option: the server cannot put one in it.
    std::string value = words;
    std::replace(value.begin(), value.end(), ',', ' ');
    return kPushReply + "setenv-safe FOO " + value + ",dhcp-option DOMAIN " + value + ",ping 2'";
  }
  if (carrier == "the echo of a pushed option")
    return "Options error: Unrecognized option or missing or extra parameter(s) in [PUSH-OPTIONS]:1: " + words +
           " (2.6.14)";
  if (carrier == "a refusal's reason") return "AUTH: Received control message: AUTH_FAILED," + words;
  if (carrier == "a certificate's subject") return "VERIFY OK: depth=0, O=" + words + ", CN=kavo-e2e-server";
  if (carrier == "a name it checked") return "VERIFY X509NAME OK: O=" + words + ", CN=kavo-e2e-server";
  if (carrier == "the peer's name") return "[" + words + "] Peer Connection Initiated with [AF_INET]127.0.0.1:1194";
  if (carrier == "a halt's reason") return "Halt command was pushed by server ('" + words + "')";
  // The rest of a line too long for one read begins with the server's text.
  std::string start = kPushReply + "setenv-safe FOO ";
  return start + std::string(kLineSize - 1 - start.size(), 'x') + words + "'";
}

const char* const kServerTextCarriers[] = {
    "a pushed option",    "the echo of a pushed option", "a refusal's reason", "a certificate's subject",
    "a name it checked",  "the peer's name",             "a halt's reason",    "the rest of a long line",
};

// The rows that take a line where the server's text goes: none, but the
// row that the echo of a pushed option is meant for, and a refusal's
// reason, which the server chooses among its refusals.
bool MayTake(const char* carrier, const EngineLine& row) {
  if (row.follow == LineFollow::kNothing) return std::string(carrier) == "the echo of a pushed option";
  return std::string(carrier) == "a refusal's reason" && row.anchor == Anchor::kAuthFailed;
}

// Every wording of the table, put where the server's text goes, is taken
// by no row; the engine's own line, as a check of the check, by its own.
TEST(EngineLineAnchors, NoWordingInTheServersTextMatchesARow) {
  for (const EngineLine& row : kEngineLines) {
    const std::string own = OwnLine(row);
    const char* message = MessageOf(own.c_str());
    EXPECT_TRUE(RowMatches(row, message, std::strlen(message), kMarker.c_str()))
        << "the engine's own line \"" << own << "\" is not recognised";
    for (const char* carrier : kServerTextCarriers) {
      // The rest of a long line comes as a piece of its own, which the
      // monitor does not test (the test below).
      if (std::string(carrier) == "the rest of a long line") continue;
      const std::string carried = InServerText(carrier, own);
      const char* carried_message = MessageOf(carried.c_str());
      // In table order, as the monitor tests them: a row that takes the
      // line for itself ends its tests.
      for (const EngineLine& other : kEngineLines) {
        if (!RowMatches(other, carried_message, std::strlen(carried_message), kMarker.c_str())) continue;
        EXPECT_TRUE(MayTake(carrier, other)) << "\"" << own << "\" in " << carrier << " is taken by the row of \""
                                             << (other.anchor == Anchor::kOnlineMarker ? kMarker.c_str() : other.text) << "\"";
        if (other.last_for_line) break;
      }
    }
  }
}

// The same through the monitor: every wording in one place of the server's
// text, dialing and then online, is heard as the same run with neutral words
// in their place.
TEST_F(OutputMonitorTest, NoWordingInTheServersTextChangesWhatTheHostHears) {
  auto heard = [&](const char* carrier, bool wordings) {
    std::string lines;
    for (const EngineLine& row : kEngineLines)
      lines += InServerText(carrier, wordings ? OwnLine(row) : "words of the server") + "\n";
    const size_t before = host.Events().size();
    MonitorOutcome out = Run(lines + kProbe + kMarker + "\n" + lines + kProbe);
    std::string trace = Trace(std::vector<ReceivedEvent>(out.events.begin() + static_cast<long>(before),
                                                         out.events.end()));
    for (const Snapshot& probe : out.probes) trace += " " + std::to_string(probe.state);
    return trace + (out.exit_signalled ? " hung up" : "") + " printed " + out.printed + " answers " + out.answers;
  };
  for (const char* carrier : kServerTextCarriers) {
    // A refusal's reason is a refusal whatever it says (the test above).
    if (std::string(carrier) == "a refusal's reason") continue;
    EXPECT_EQ(heard(carrier, true), heard(carrier, false)) << "the engine's wordings in " << carrier;
  }
}

// A run of connection 0 through the real watcher, with the test as the
// engine: a refused login hangs the run up at once, and whatever ends it
// after that (the host, the plug-in's own hang-up, a certificate error),
// the engine is not started again with the refused credentials.
class RefusedLoginTest : public testing::Test {
 protected:
  void SetUp() override {
    init_mode3(host.context(), HostRecorder::Callback);
    work.WriteScript("[service]\nout restarted engine\nwait_exit 20000\n");
    PrepareConnectionZero();
  }
  void TearDown() override {
    platform::set_clock_divisor_for_tests(1);
    platform::close_handle(exit_seen);
  }

  // Starts the watcher (and through it the monitor) on the test's pipes and
  // makes the monitor see a refused login.
  void StartRunWithRefusedLogin() {
    platform::Handle event = platform::create_event(true, false, nullptr);
    ASSERT_TRUE(platform::duplicate_handle(event, &exit_seen, false));
    ::Run* run = PublishTestRun(0, output.read, input.write, event);
    ASSERT_NE(run, nullptr);
    output.read = nullptr;  // the run owns these
    input.write = nullptr;
    // At the real clock the watcher's first poll comes 4 s after its start:
    // the run ends long before, while the state is still hanging up.
    platform::set_clock_divisor_for_tests(1);
    ASSERT_EQ(StartRunThreads(*run), 1);
    watcher_started_ms = platform::monotonic_ms();
    ASSERT_TRUE(WriteAll(output.write, "AUTH: Received control message: AUTH_FAILED\n"));
    EXPECT_TRUE(platform::wait_event(exit_seen, 5000)) << "the refusal hangs up at once";
    EXPECT_EQ(settings.connections[0].state.load(), STATE_HANGING_UP);
  }

  // The engine ends: its output pipe breaks.
  void EndEngine() { output.CloseWrite(); }

  // Waits until the watcher's first poll has passed and the run has
  // settled, and returns what the host heard.
  std::vector<int> FinalCodes() {
    EXPECT_TRUE(host.WaitFor(KAVO_EV_IDLE, 1, 15000));
    uint64_t first_poll = watcher_started_ms + 4000;
    while (platform::monotonic_ms() < first_poll + 300) SleepRealMs(20);
    return host.Codes();
  }

  bool EngineStarted() {
    for (const std::string& line : work.Record())
      if (line.rfind("start ", 0) == 0) return true;
    return false;
  }

  void ExpectTheRefusalHeardAndNoRestart() {
    std::vector<int> codes = FinalCodes();
    EXPECT_FALSE(EngineStarted());
    // The refusal is told at its line; the hang-up is reported although
    // the engine ended before the first poll.
    EXPECT_EQ(codes, (std::vector<int>{KAVO_EV_ERROR, KAVO_EV_HANGING_UP, KAVO_EV_IDLE})) << CodesText(codes);
    EXPECT_EQ(host.Events()[0].error_number, 614);
    EXPECT_EQ(settings.connections[0].state.load(), STATE_IDLE);
    EXPECT_EQ(CurrentRunHandles(0).output_read, nullptr);
  }

  WorkFolder work;
  HostRecorder host;
  TestPipe output;
  TestPipe input;
  platform::Handle exit_seen = nullptr;
  uint64_t watcher_started_ms = 0;
};

TEST_F(RefusedLoginTest, TheEngineIsNotStartedAgainAfterTheHostHangsUp) {
  ASSERT_NO_FATAL_FAILURE(StartRunWithRefusedLogin());
  dial_down_mode3();
  EndEngine();
  ExpectTheRefusalHeardAndNoRestart();
}

TEST_F(RefusedLoginTest, TheEngineIsNotStartedAgainAfterThePlugInHangsUp) {
  // The watcher's dial timeout hangs up this way.
  ASSERT_NO_FATAL_FAILURE(StartRunWithRefusedLogin());
  DialDown();
  EndEngine();
  ExpectTheRefusalHeardAndNoRestart();
}

TEST_F(RefusedLoginTest, TheEngineIsNotStartedAgainAfterACertificateError) {
  ASSERT_NO_FATAL_FAILURE(StartRunWithRefusedLogin());
  ASSERT_TRUE(WriteAll(output.write, kExpired));
  EndEngine();
  ExpectTheRefusalHeardAndNoRestart();
}

}  // namespace
