// What the host hears when a dial-up against the real engine goes wrong,
// one case per line of scenarios.txt: a refused login, a refused
// certificate, no server, a reconnect, a server that is lost or comes
// back. Each case dials through the Linux library in process, takes the
// scenario's action once online, and judges what the host heard against
// the line (scenario_table.h); it prints the times from the engine's lines
// to the host's events.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

#include "kavo_openvpn.h"
#include "tests/e2e/namespace_processes.h"
#include "tests/e2e/real_dial_up.h"
#include "tests/e2e/scenario_table.h"

namespace {

// Must differ from kPassword; the test also searches the engine's log for it.
constexpr char kWrongPassword[] = "not-the-password";

using Clock = std::chrono::steady_clock;

// Follows the engine's log file as the plug-in writes it and stamps each
// line on the host recorder's clock when it appears.
class LogFollower {
 public:
  // The recorder is not owned and must outlive the follower. The thread starts in the body, when
  // every member it uses has been initialized.
  LogFollower(fs::path file, const HostRecorder* clock) : file_(std::move(file)), clock_(clock) {
    thread_ = std::thread([this] { Follow(); });
  }
  ~LogFollower() { Stop(); }
  // May be called twice: the test calls it to fix the list before judging, the destructor calls it
  // again, and joinable() makes the second call harmless.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<Timed> Lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }

 private:
  // Runs on its own thread and looks at the file every 2 ms. The file may not exist yet, so
  // opening is tried again in each round until it succeeds; offset is how far the file has been
  // read.
  void Follow() {
    int fd = -1;
    off_t offset = 0;
    std::string pending;
    while (!stop_) {
      if (fd < 0) fd = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat info;
      if (fd >= 0 && fstat(fd, &info) == 0) {
        // A file shorter than what was already read has been emptied, so reading starts again at 0
        // and the unfinished line is dropped.
        if (info.st_size < offset) offset = 0, pending.clear();  // emptied by a new run
        char data[4096];
        ssize_t n;
        while ((n = pread(fd, data, sizeof data, offset)) > 0) {
          offset += n;
          pending.append(data, static_cast<size_t>(n));
        }
        Take(&pending);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fd >= 0) close(fd);
  }
  void Take(std::string* pending) {
    // One stamp serves all lines completed in this round. It uses the recorder's clock, because
    // Judge subtracts these times from those of the events.
    const double now = static_cast<double>(clock_->ElapsedMs());
    std::lock_guard<std::mutex> hold(lock_);
    // Takes complete lines only: from "one\ntw" it stores "one" and leaves "tw" until its line end
    // arrives.
    for (size_t end; (end = pending->find('\n')) != std::string::npos; pending->erase(0, end + 1))
      lines_.push_back({now, pending->substr(0, end)});
  }

  fs::path file_;
  const HostRecorder* clock_;
  std::atomic<bool> stop_{false};
  // Guards lines_, which the thread fills while Lines copies it.
  mutable std::mutex lock_;
  std::vector<Timed> lines_;
  std::thread thread_;
};

// What the test did, placed among the events by how many had come before.
struct Mark {
  // Decides the mark's place: 0 puts it before the first event, 2 after the second.
  size_t after_events;
  double ms;
  const char* word;
};

// Places marks by count, not by time, so a mark and an event with equal stamps keep their order.
// For DIALING, ONLINE and the marks DIAL at 0 and ACT at 2, the result is DIAL, DIALING, ONLINE,
// ACT.
std::vector<Timed> Merge(const std::vector<ReceivedEvent>& events, const std::vector<Mark>& marks) {
  std::vector<Timed> heard;
  size_t next_mark = 0;
  // Runs one step past the last event, to place the marks made after it.
  for (size_t i = 0; i <= events.size(); ++i) {
    while (next_mark < marks.size() && marks[next_mark].after_events <= i) {
      heard.push_back({marks[next_mark].ms, marks[next_mark].word});
      ++next_mark;
    }
    if (i < events.size())
      heard.push_back({static_cast<double>(events[i].at_ms),
                       EventWord(events[i].code, events[i].error_number, events[i].address)});
  }
  return heard;
}

std::vector<Scenario> AllScenarios(std::string* error) {
  std::vector<Scenario> scenarios;
  ReadScenarios(KAVO_SCENARIOS, &scenarios, error);
  return scenarios;
}

// Used while the tests are being registered, where nothing can fail yet; the error is dropped here
// and EveryLineParses reports it.
std::vector<Scenario> AllScenarios() {
  std::string error;
  return AllScenarios(&error);
}

// Asks the server, through its management socket, to end the session of
// its first client with a halt.
bool HaltFirstClient(const fs::path& socket_path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  const char command[] = "client-kill 0 HALT\n";
  bool sent = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              write(fd, command, sizeof command - 1) == static_cast<ssize_t>(sizeof command - 1);
  // The server takes the command before it sees the connection close.
  char answer[256];
  for (int i = 0; sent && i < 20; ++i) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) > 0 && read(fd, answer, sizeof answer) > 0 && std::strstr(answer, "SUCCESS") != nullptr)
      break;
  }
  close(fd);
  return sent;
}

// Never negative: after the deadline the waits get 0 ms.
int Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

}  // namespace

// A case's name in test output.
void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

namespace {

class Scenarios : public RealDialUp, public testing::WithParamInterface<Scenario> {
 protected:
  size_t Count(int code) const {
    std::vector<int> codes = events.Codes();
    return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
  }
  void AddMark(const char* word) { marks.push_back({events.Events().size(), static_cast<double>(events.ElapsedMs()), word}); }
  pid_t RealEngine() const {
    for (const EngineProcess& p : EngineProcesses(server.pid()))
      if (p.name == "openvpn") return p.pid;
    return -1;
  }
  // The scenario's action (most at the first EV_ONLINE), and the host's
  // hang-up at the first EV_ONLINE after it.
  void Act(const Scenario& s, Clock::time_point deadline) {
    if (s.action == "hang-up-at-once") {
      AddMark("ACT");
      AddMark("HANGUP");
      kavo.dial_down_mode3();
      return;
    }
    ASSERT_TRUE(events.WaitFor(KAVO_EV_ONLINE, 1, Remaining(deadline))) << Heard() << "\n" << EngineLog();
    const size_t online = Count(KAVO_EV_ONLINE), idle = Count(KAVO_EV_IDLE), dialing = Count(KAVO_EV_DIALING);
    AddMark("ACT");
    if (s.action == "stay-online") {
      // Three polls find the tunnel up, then the host hangs up.
      if (events.WaitFor(KAVO_EV_STILL_ONLINE, Count(KAVO_EV_STILL_ONLINE) + 3, Remaining(deadline))) {
        AddMark("HANGUP");
        kavo.dial_down_mode3();
      }
      return;
    }
    if (s.action == "halt-client") {
      EXPECT_TRUE(HaltFirstClient(work.root / "server" / "management.sock")) << "the server took no command";
    } else if (s.action == "sigusr1-engine") {
      pid_t engine = RealEngine();
      ASSERT_GT(engine, 0) << ProcessesText(EngineProcesses(server.pid()));
      server.Pause();
      kill(engine, SIGUSR1);
      bool heard_dialing = events.WaitFor(KAVO_EV_DIALING, dialing + 1, std::min(15000, Remaining(deadline)));
      server.Resume();
      EXPECT_TRUE(heard_dialing) << "no EV_DIALING after the engine's restart: " << Heard();
    } else if (s.action == "kill-server") {
      server.Kill();
    } else if (s.action == "restart-server") {
      server.Kill();
      bool heard_dialing = events.WaitFor(KAVO_EV_DIALING, dialing + 1, Remaining(deadline));
      ASSERT_TRUE(heard_dialing) << "no EV_DIALING after the server was killed: " << Heard();
      ASSERT_NO_FATAL_FAILURE(StartServer());
    }
    while (Remaining(deadline) > 0 && Count(KAVO_EV_IDLE) == idle) {
      if (!events.WaitFor(KAVO_EV_ONLINE, online + 1, std::min(100, Remaining(deadline)))) continue;
      AddMark("HANGUP");
      kavo.dial_down_mode3();
      return;
    }
  }

  std::vector<Mark> marks;
};

TEST_P(Scenarios, TheHostHearsWhatHappened) {
  const Scenario& s = GetParam();
  if (s.server != "none") {
    server.UseConfig(s.server + ".conf");
    ASSERT_NO_FATAL_FAILURE(StartServer());
  }
  // "wrong-password-CONFIG" dials CONFIG.ovpn with a wrong password.
  const std::string wrong = "wrong-password";
  const bool wrong_password = s.client.compare(0, wrong.size(), wrong) == 0;
  const std::string config = wrong_password && s.client.size() > wrong.size() ? s.client.substr(wrong.size() + 1)
                             : wrong_password                                 ? "good"
                                                                              : s.client;
  if (config != "good")
    fs::copy_file(work.root / "server" / (config + ".ovpn"), work.root / "config" / "ovpn.ovpn",
                  fs::copy_options::overwrite_existing);
  LogFollower log(work.root / "log" / "ovpn.log", &events);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(s.seconds);
  AddMark("DIAL");
  ASSERT_NO_FATAL_FAILURE(DialUp(kUser, wrong_password ? kWrongPassword : kPassword));
  if (s.action != "-") {
    ASSERT_NO_FATAL_FAILURE(Act(s, deadline));
  }

  bool idle = events.WaitFor(KAVO_EV_IDLE, 1, Remaining(deadline));
  if (!idle) {
    AddMark("HANGUP");
    kavo.dial_down_mode3();
    events.WaitFor(KAVO_EV_IDLE, 1, 15000);
  }
  // Nothing may follow the idle event.
  events.WaitForQuiet(1500, 5000);
  log.Stop();

  Verdict verdict = Judge(s, Merge(events.Events(), marks), log.Lines());
  std::cout << "[ scenario " << s.name << " ]\n" << verdict.report << std::flush;
  EXPECT_TRUE(idle) << "no EV_IDLE within " << s.seconds << " s: the host was left waiting";
  for (const std::string& failure : verdict.failures) ADD_FAILURE() << failure;
  if (!verdict.failures.empty()) std::cout << "the engine's log:\n" << EngineLog() << std::flush;
  EXPECT_TRUE(NoEngineLeft()) << ProcessesText(EngineProcesses(server.pid()));
  std::string engine_log = EngineLog();
  EXPECT_EQ(engine_log.find(kPassword), std::string::npos) << "the password was logged";
  EXPECT_EQ(engine_log.find(kWrongPassword), std::string::npos) << "the password was logged";
  // An answered prompt is taken off the output, never logged (nor glued to
  // the line after it).
  EXPECT_EQ(engine_log.find("Enter Auth"), std::string::npos) << engine_log;
}

// A table without scenarios would otherwise add a failing test of GoogleTest's own;
// EveryLineParses covers that case with the reason.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Scenarios);
INSTANTIATE_TEST_SUITE_P(Table, Scenarios, testing::ValuesIn(AllScenarios()),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           std::string name = info.param.name;
                           // GoogleTest allows only letters, digits and underscores in the names
                           // of cases.
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(ScenarioTable, EveryLineParses) {
  std::string error;
  // Some scenarios alone prove little, since those before a bad line are returned too; the error
  // must also be empty.
  EXPECT_FALSE(AllScenarios(&error).empty()) << error;
  EXPECT_EQ(error, "");
}

// The judge must catch what a wrong run looks like, or a scenario proves
// nothing.
struct JudgeCase {
  // Also the name of the case in the test output, so letters and digits only.
  const char* name;
  std::vector<Timed> heard;
  std::vector<Timed> log;
  const char* failure;  // in the first failure; "" when the run is right
};

void PrintTo(const JudgeCase& c, std::ostream* os) { *os << c.name; }

class ScenarioJudge : public testing::TestWithParam<JudgeCase> {};

TEST_P(ScenarioJudge, FindsWhatIsWrong) {
  Scenario s;
  s.events = "^(DIALING )*ACT (DIALING )*ERROR:614 (DIALING )*IDLE $";
  s.limits = {{"ERROR:614", '<', 2000}, {"DIALING", '#', 1}};
  s.causes = {{"AUTH_FAILED", "ERROR:614", 500}, {"AUTH_FAILED", "IDLE", 3000}};
  Verdict verdict = Judge(s, GetParam().heard, GetParam().log);
  if (std::string(GetParam().failure).empty()) {
    for (const std::string& failure : verdict.failures) ADD_FAILURE() << failure;
    EXPECT_NE(verdict.report.find("\"AUTH_FAILED\" (at 1.140 s) to ERROR:614: 10 ms"), std::string::npos) << verdict.report;
  } else {
    ASSERT_FALSE(verdict.failures.empty());
    EXPECT_NE(verdict.failures.front().find(GetParam().failure), std::string::npos) << verdict.failures.front();
  }
}

// The first line comes before the ACT at 1000 ms and does not hold the text, so the second must be
// the one found.
const std::vector<Timed> kAuthFailedLog = {{900, "VERIFY OK"}, {1140, "AUTH: Received control message: AUTH_FAILED"}};

INSTANTIATE_TEST_SUITE_P(
    Runs, ScenarioJudge,
    testing::Values(
        JudgeCase{"Right",
                  {{0, "DIAL"}, {500, "DIALING"}, {1000, "ACT"}, {1150, "ERROR:614"}, {1500, "DIALING"}, {4000, "IDLE"}},
                  kAuthFailedLog, ""},
        JudgeCase{"NoError", {{0, "DIAL"}, {1000, "ACT"}, {4000, "IDLE"}}, kAuthFailedLog, "the host heard"},
        JudgeCase{"TooLate",
                  {{0, "DIAL"}, {1000, "ACT"}, {1500, "DIALING"}, {3500, "ERROR:614"}, {4000, "IDLE"}},
                  {{3400, "AUTH_FAILED"}}, "ERROR:614 came 2500 ms after ACT, expected within 2000 ms"},
        JudgeCase{"CountedFromTheMark",
                  {{0, "DIAL"}, {1000, "ACT"}, {1150, "ERROR:614"}, {4000, "IDLE"}}, kAuthFailedLog,
                  "0 DIALING after ACT, expected 1"},
        JudgeCase{"LateAfterItsLine",
                  {{0, "DIAL"}, {1000, "ACT"}, {1900, "ERROR:614"}, {1950, "DIALING"}, {4000, "IDLE"}},
                  kAuthFailedLog, "ERROR:614 came 760 ms after the line \"AUTH: Received control message: AUTH_FAILED\""},
        JudgeCase{"BeforeItsLine",
                  {{0, "DIAL"}, {1000, "ACT"}, {1150, "ERROR:614"}, {1500, "DIALING"}, {4000, "IDLE"}},
                  {{3400, "AUTH: Received control message: AUTH_FAILED"}}, "no ERROR:614 after the line"},
        // A poll's event is bounded from the first poll when its line came
        // before it: the watcher starts polling seconds after the launch.
        JudgeCase{"AtTheFirstPollAfterAnEarlyLine",
                  {{0, "DIAL"}, {1000, "ACT"}, {1150, "ERROR:614"}, {4300, "DIALING"}, {4400, "IDLE"}},
                  kAuthFailedLog, ""},
        JudgeCase{"LateAfterTheFirstPoll",
                  {{0, "DIAL"}, {1000, "ACT"}, {1150, "ERROR:614"}, {1500, "DIALING"}, {4600, "IDLE"}},
                  kAuthFailedLog, "IDLE came 3100 ms after the first poll, which came after the line \"AUTH: "},
        JudgeCase{"LateAfterItsLineWhenItCameAfterTheFirstPoll",
                  {{0, "DIAL"}, {1000, "ACT"}, {1100, "DIALING"}, {1150, "ERROR:614"}, {4300, "IDLE"}},
                  kAuthFailedLog, "IDLE came 3160 ms after the line \"AUTH: "},
        JudgeCase{"NotTheCause",
                  {{0, "DIAL"}, {1000, "ACT"}, {1150, "ERROR:614"}, {1500, "DIALING"}, {4000, "IDLE"}},
                  {{1140, "Connection refused"}}, "no line with \"AUTH_FAILED\""}),
    [](const testing::TestParamInfo<JudgeCase>& info) { return std::string(info.param.name); });

}  // namespace
