// The output monitor, run on the test's thread over a pipe that the test
// writes as an engine would; "ifconfig 1..." lines serve as probes, since
// the host hears of them at the moment the monitor has handled every line
// before them.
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
#include "engine/launch.h"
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
const std::string kProbe = "ifconfig 1.0.0.1 1.0.0.2\n";
const std::string kRestarting = "process restarting\n";
const std::string kExpired = "VERIFY ERROR: depth=0, error=certificate has expired: CN=server\n";
const std::string kNotYetValid = "VERIFY ERROR: depth=0, error=certificate is not yet valid: CN=server\n";
const char* const kCredentialFailures[] = {
    "TLS Error: Need PEM pass phrase for private key",
    "EVP_DecryptFinal:bad decrypt",
    "PKCS12_parse:mac verify failure",
    "Received AUTH_FAILED control message",
    "Auth username is empty",
    // 2.6
    "AUTH: Received control message: AUTH_FAILED",
    "AUTH: Received control message: AUTH_FAILED,Session expired",
    ">PASSWORD:Verification Failed: 'Auth'",
    "Error: private key password verification failed",
};

// What the connection looked like when the host heard of a probe line.
struct Snapshot {
  int32_t state;
  int32_t restart_pending;
  bool operator==(const Snapshot& o) const { return state == o.state && restart_pending == o.restart_pending; }
};

void PrintTo(const Snapshot& s, std::ostream* os) { *os << "{state " << s.state << ", restart " << s.restart_pending << "}"; }

struct MonitorOutcome {
  std::string printed;
  std::vector<ReceivedEvent> events;
  std::vector<Snapshot> probes;
  std::string log;
  std::string answers;  // what reached the engine's input
  int32_t final_state = -1;
  int32_t final_restart_pending = -1;
  bool restart_asked = false;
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
        out.probes.push_back({c.state.load(), run->restart_pending.load()});
        if (on_probe) on_probe();
      };
      ScriptedWriter engine(&output, std::move(steps), true);
      CaptureStdout();
      out.restart_asked = FollowEngineOutput(*run) == RunEnd::kRestart;
      out.printed = CapturedStdout();
      engine.Join();
      out.final_restart_pending = run->restart_pending.load();
      EndMonitor(*run);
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
    Snapshot at_probe;
    std::string printed;
    bool signalled;
  } cases[] = {
      {"an unknown line while dialing", "hello\n" + kProbe, {STATE_DIALING, 0}, "", false},
      {"the marker while dialing", kMarker + "\n" + kProbe, {STATE_ONLINE, 0}, "", false},
      {"restarting while online", kMarker + "\n" + kRestarting + kProbe, {STATE_REDIALING, 0}, "", false},
      {"restarting while dialing", kRestarting + kProbe, {STATE_DIALING, 0}, "", false},
      // Handled by the redialing handler only: the online handler would
      // find "process restarting" in it again.
      {"the marker while redialing", kMarker + "\n" + kRestarting + kMarker + " process restarting\n" + kProbe,
       {STATE_ONLINE, 0}, "", false},
      {"a credential failure while online", kMarker + "\nReceived AUTH_FAILED control message\n" + kProbe,
       {STATE_ONLINE, 0}, "", false},
      {"the marker and a credential failure while dialing", kMarker + " Auth username is empty\n" + kProbe,
       {STATE_ONLINE, 1}, "", false},
      {"expired while dialing", kExpired + kProbe, {STATE_HANGING_UP, 0}, "Cert expired ...\n", true},
      {"not yet valid while dialing", kNotYetValid + kProbe, {STATE_HANGING_UP, 0}, "Cert not yet valid!\n", true},
      {"expired while redialing", kMarker + "\n" + kRestarting + kExpired + kProbe, {STATE_HANGING_UP, 0},
       "Cert expired \n", true},
      {"not yet valid while redialing", kMarker + "\n" + kRestarting + kNotYetValid + kProbe,
       {STATE_HANGING_UP, 0}, "Cert not yet valid\n", true},
      // The online handler hands the line on to the redialing handler.
      {"restarting and expired in one line while online",
       kMarker + "\nprocess restarting error=certificate has expired\n" + kProbe, {STATE_HANGING_UP, 0},
       "Cert expired \n", true},
      {"expired while online", kMarker + "\n" + kExpired + kProbe, {STATE_ONLINE, 0}, "", false},
      {"both certificate errors in one line",
       "error=certificate has expired error=certificate is not yet valid\n" + kProbe, {STATE_HANGING_UP, 0},
       "Cert expired ...\nCert not yet valid!\n", true},
  };
  for (const Case& c : cases) {
    MonitorOutcome out = Run(c.output);
    ASSERT_EQ(out.probes.size(), 1u) << c.what;
    EXPECT_EQ(out.probes[0], c.at_probe) << c.what;
    EXPECT_EQ(out.printed, ConsoleText(c.printed)) << c.what;
    EXPECT_EQ(out.exit_signalled, c.signalled) << c.what;
    EXPECT_EQ(out.final_state, STATE_IDLE) << c.what;
    EXPECT_TRUE(out.handles_forgotten) << c.what;
    EXPECT_TRUE(out.handles_closed) << c.what;
  }
}

TEST_F(OutputMonitorTest, EachCredentialFailureSetsTheRestartWhileDialingOrRedialing) {
  for (const char* failure : kCredentialFailures) {
    for (bool redialing : {false, true}) {
      std::string before = redialing ? kMarker + "\n" + kRestarting : "";
      MonitorOutcome out = Run(before + "[x] " + failure + " [y]\n" + kProbe);
      ASSERT_EQ(out.probes.size(), 1u) << failure;
      EXPECT_EQ(out.probes[0], (Snapshot{redialing ? STATE_REDIALING : STATE_DIALING, 1})) << failure;
      // The engine ended on its own: no restart, and the flag is cleared.
      EXPECT_EQ(out.final_state, STATE_IDLE) << failure;
      EXPECT_EQ(out.final_restart_pending, 0) << failure;
      EXPECT_EQ(out.printed, "") << failure;
    }
  }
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
  const std::string redialing = online + "SIGUSR1[hard,] received, process restarting\n";
  struct Case {
    const char* what;
    std::string before;  // the state the line comes in
    std::string line;
    const char* trace;   // the line, a probe, the line again, a probe
    bool hung_up;
  } cases[] = {
      {"AUTH_FAILED, 2.6, dialing", "", "AUTH: Received control message: AUTH_FAILED", "614 A A", false},
      {"AUTH_FAILED, 2.6, redialing", redialing, "AUTH: Received control message: AUTH_FAILED", "614 A A", false},
      {"AUTH_FAILED while online", online, "AUTH: Received control message: AUTH_FAILED", "A A", false},
      {"a wrong pass phrase, 2.6", "", "Error: private key password verification failed", "614 A A", false},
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
      {"an options error", "",
       "Options error: Unrecognized option or missing or extra parameter(s) in ovpn.ovpn:3: bogus (2.6.14)",
       "617 A A", false},
      {"a fatal error", "", "Exiting due to fatal error", "617 A A", false},
      {"a fatal error while online", online, "Exiting due to fatal error", "617 A A", false},
      {"no adapter, at every line", "", "There are no TAP-Windows adapters on this system.", "611 A 611 A", false},
      // A refusal is told once per run: the engine's last words after a
      // refused pass phrase add nothing.
      {"a refused pass phrase and the fatal end",
       "", "Error: private key password verification failed\nExiting due to fatal error", "614 A A", false},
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
      "Connection reset, restarting [0]\n" + kProbe +
      "TCP: connect to [AF_INET]127.0.0.1:11940 failed: Connection refused\n" + kProbe + kMarker + "\n" +
      "[kavo-e2e-server] Inactivity timeout (--ping-restart), restarting\n" + kProbe +
      "read UDPv4 [ECONNREFUSED]: Connection refused (fd=3,code=111)\n" + kProbe);
  EXPECT_EQ(Trace(out.events), "616 A 616 A A A 616 A");
  ASSERT_EQ(out.probes.size(), 5u);
  EXPECT_EQ(out.probes[1].state, STATE_REDIALING) << "a reset while online begins a reconnect";
  EXPECT_EQ(out.probes[3].state, STATE_REDIALING) << "so does an inactivity time-out";
}

TEST_F(OutputMonitorTest, TheFinalStateDependsOnTheStateAtTheEnd) {
  struct Case {
    const char* what;
    std::string output;
    std::function<void()> on_probe;
    int32_t restart_pending;
    bool restart_asked;
  } cases[] = {
      {"online", kMarker + "\nAuth username is empty\n" + kMarker + "\n", nullptr, 0, false},
      {"online with the flag set while dialing", kMarker + " Auth username is empty\n", nullptr, 1, false},
      {"dialing", "Auth username is empty\n", nullptr, 0, false},
      {"redialing", kMarker + "\n" + kRestarting + "Auth username is empty\n", nullptr, 0, false},
      // The watcher has reported the hang-up already and set idle.
      {"idle", "Auth username is empty\n" + kProbe,
       [this] { settings.connections[index].state.store(STATE_IDLE); }, 1, false},
      // Still hanging up at the end: hung up by the plug-in itself (the
      // dial timeout), the run asks to be started again; by the host, not.
      {"hung up by the plug-in", "Auth username is empty\n" + kProbe, [this] { SignalOpenVPNExit(index); }, 1,
       true},
      {"hung up by the host", "Auth username is empty\n" + kProbe,
       [this] {
         NoteHostHangUp();
         SignalOpenVPNExit(index);
       },
       1, false},
  };
  for (const Case& c : cases) {
    MonitorOutcome out = Run(c.output, c.on_probe);
    EXPECT_EQ(out.final_state, STATE_IDLE) << c.what;
    EXPECT_EQ(out.final_restart_pending, c.restart_pending) << c.what;
    EXPECT_EQ(out.restart_asked, c.restart_asked) << c.what;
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
                           "\nThere are no TAP\n" + kExpired + "xThere are no TAPx\n");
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

TEST_F(OutputMonitorTest, TheAddressIsTakenFromIfconfigOneAndCut) {
  MonitorOutcome out = Run(
      "ifconfig 10.8.0.6 10.8.0.5\n"
      "/sbin/ifconfig 172.16.0.1/24 broadcast\n"
      "ifconfig 10.0.0.1,mtu 1500\n"
      "ifconfig 1234567890123456789\n"
      "ifconfig 1\n"
      "ifconfig 20.0.0.1 20.0.0.2\n"
      "ifconfig  10.0.0.9\n"
      "ifconfig 10.8.0.6 10.8.0.5\n");
  std::vector<std::string> addresses;
  for (const ReceivedEvent& e : out.events) {
    ASSERT_EQ(e.code, KAVO_EV_ADDRESS);
    EXPECT_EQ(e.context, host.context());
    addresses.push_back(e.address);
  }
  EXPECT_EQ(addresses, (std::vector<std::string>{"10.8.0.6", "172.16.0.1", "10.0.0.1", "123456789012345", "1",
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
  EndMonitor(*run);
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
  MonitorOutcome out = Run("There are no TAP\nifconfig 10.8.0.6 10.8.0.5\n");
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
    EndMonitor(*first);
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

// A run of connection 0 through the real watcher, with the test as the
// engine: after a credential failure the run is hung up in one of three
// ways and ends while the state is still hanging up.
class MonitorRestartTest : public testing::Test {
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
  // makes the monitor see a credential failure.
  void StartRunWithCredentialFailure() {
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
    ASSERT_TRUE(WriteBytes(output.write, "Received AUTH_FAILED control message\n"));
    for (int i = 0; i < 200 && run->restart_pending.load() == 0; ++i) SleepRealMs(10);
    ASSERT_EQ(run->restart_pending.load(), 1);
  }

  // The engine ends: its output pipe breaks.
  void EndEngine() { output.CloseWrite(); }

  // Waits until the first watcher's first poll has passed and the run has
  // settled, and returns what the host heard.
  std::vector<int> FinalCodes() {
    EXPECT_TRUE(host.WaitFor(KAVO_EV_IDLE, 1, 15000));
    uint64_t first_poll = watcher_started_ms + 4000;
    while (platform::monotonic_ms() < first_poll + 300) SleepRealMs(20);
    return host.Codes();
  }

  // The restarted run ends in idle, and only one watcher says idle: the
  // first one, superseded, says nothing at its poll.
  static void ExpectOneIdleAtTheEnd(const std::vector<int>& codes) {
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), KAVO_EV_IDLE) << CodesText(codes);
    for (size_t i = 0; i + 1 < codes.size(); ++i) EXPECT_NE(codes[i], KAVO_EV_IDLE) << CodesText(codes);
  }

  bool EngineStarted() {
    for (const std::string& line : work.Record())
      if (line.rfind("start ", 0) == 0) return true;
    return false;
  }

  WorkFolder work;
  HostRecorder host;
  TestPipe output;
  TestPipe input;
  platform::Handle exit_seen = nullptr;
  uint64_t watcher_started_ms = 0;
};

TEST_F(MonitorRestartTest, AfterTheHostHungUpTheEngineIsNotStartedAgain) {
  ASSERT_NO_FATAL_FAILURE(StartRunWithCredentialFailure());
  dial_down_mode3();
  EXPECT_EQ(settings.connections[0].state.load(), STATE_HANGING_UP);
  EXPECT_TRUE(platform::wait_event(exit_seen, 5000));
  EndEngine();
  std::vector<int> codes = FinalCodes();
  EXPECT_FALSE(EngineStarted());
  // The credential failure is told at its line; the hang-up is reported
  // although the engine ended before the first poll.
  EXPECT_EQ(codes, (std::vector<int>{KAVO_EV_ERROR, KAVO_EV_HANGING_UP, KAVO_EV_IDLE})) << CodesText(codes);
  EXPECT_EQ(host.Events()[0].error_number, 614);
  EXPECT_EQ(settings.connections[0].state.load(), STATE_IDLE);
  EXPECT_EQ(CurrentRunHandles(0).output_read, nullptr);
}

TEST_F(MonitorRestartTest, AfterThePlugInHungUpItselfTheEngineIsStartedAgain) {
  // The watcher's dial timeout hangs up this way.
  ASSERT_NO_FATAL_FAILURE(StartRunWithCredentialFailure());
  DialDown();
  EXPECT_TRUE(platform::wait_event(exit_seen, 5000));
  platform::set_clock_divisor_for_tests(100);  // the new watcher runs fast
  EndEngine();
  ASSERT_TRUE(work.WaitForRecord("start ", 10000));
  dial_down_mode3();
  ASSERT_NO_FATAL_FAILURE(ExpectOneIdleAtTheEnd(FinalCodes()));
  EXPECT_TRUE(work.WaitForRecord("event openvpngui_exit_event_0 signalled", 5000));
  EXPECT_EQ(work.Read("log/ovpn.log"), ConsoleText("restarted engine\n")) << "a new log for the new run";
}

TEST_F(MonitorRestartTest, ACertificateErrorHangsUpAndTheEngineIsStartedAgain) {
  ASSERT_NO_FATAL_FAILURE(StartRunWithCredentialFailure());
  ASSERT_TRUE(WriteBytes(output.write, kExpired));
  EXPECT_TRUE(platform::wait_event(exit_seen, 5000));
  platform::set_clock_divisor_for_tests(100);
  EndEngine();
  ASSERT_TRUE(work.WaitForRecord("start ", 10000));
  dial_down_mode3();
  ASSERT_NO_FATAL_FAILURE(ExpectOneIdleAtTheEnd(FinalCodes()));
}

}  // namespace
