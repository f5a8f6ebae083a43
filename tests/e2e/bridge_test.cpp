// The bridge as a program, with the fake engine in place of the real one:
// how it runs the engine, ends it, dies with it, and relays its prompts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/e2e/bridge_runner.h"
#include "tests/e2e/fake_engine.h"
#include "tests/e2e/private_temp.h"
#include "tests/support/child_wait.h"
#include "tests/support/work_folder.h"

namespace {

// Registered while statics are initialised, so before the tests run; googletest owns the object
// and deletes it.
const testing::Environment* const kPrivateTemp = testing::AddGlobalTestEnvironment(new PrivateTempEnvironment);

// The engine's record lines once it runs, and once it ignores SIGTERM: a
// stop that is to meet an engine that ignores it waits for the latter.
// Far beyond the time a bridge and its fake engine take to end their output.
constexpr int kOutputMs = 15000;
constexpr char kStarted[] = "start ";
constexpr char kIgnoring[] = "ignoring SIGTERM";
constexpr char kIgnoresTerm[] = "ignore_term\nwait\n";

class BridgeTest : public testing::Test {
 protected:
  void SetUp() override {
    // Engines whose bridge was killed become this process's children.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    UseFakeEngine(work.root / "fakebin");
    static int counter = 0;
    // The process id and the counter keep names apart between test processes running side by side
    // and between tests in one process, as in "kavo_bridge_test_4711_2".
    event_name = "kavo_bridge_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  }

  void TearDown() override {
    // Nothing outlives the test: a bridge or an engine still there is killed.
    for (pid_t pid : {child.pid, static_cast<pid_t>(plugin_side.pid), EnginePid()}) {
      if (pid <= 0) continue;
      kill(pid, SIGKILL);
      WaitForChild(pid, 5000);  // one that was reaped already is no child any more
    }
    if (child.input >= 0) close(child.input);
    if (child.output >= 0) close(child.output);
    CloseBridgeHandles(&plugin_side);
    event = platform::close_and_forget(event);
  }

  void MakeEvent() {
    event = platform::create_event(true, false, event_name.c_str());
    ASSERT_NE(event, nullptr);
    ASSERT_TRUE(platform::reset_event(event));
  }
  void Script(const std::string& script) { work.Write("config/ovpn.ovpn", script); }
  fs::path RecordFile() const { return work.root / "config" / "fake_engine.record"; }
  pid_t EnginePid() const {
    for (const std::string& line : RecordLines(RecordFile()))
      if (line.rfind("start ", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(6)));
    return -1;
  }
  bool StartService() {
    return StartBridgeAsChild(work.root / "config", {"--service", event_name, "0", "--config", "ovpn.ovpn"},
                              &child);
  }
  // Starts the bridge as the plug-in does, its engine on `script`, and
  // waits until the engine has recorded a line that begins with `line`.
  void StartServiceUntil(const char* script, const char* line) {
    MakeEvent();
    Script(script);
    ASSERT_TRUE(StartService());
    ASSERT_NE(WaitForRecordLine(RecordFile(), line, 10000), "") << "the engine never recorded \"" << line << "\"";
  }
  static void ExpectGone(pid_t engine) {
    EXPECT_EQ(kill(engine, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
  // Waits for the bridge to end; its exit status (128 + signal), or -1.
  int BridgeExit(int timeout_ms = 15000) {
    int status = 0;
    if (!WaitForChild(child.pid, timeout_ms, &status)) return -1;
    child.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  WorkFolder work;
  std::string event_name;
  platform::Handle event = nullptr;
  ChildBridge child;
  PluginSideBridge plugin_side;
  // Atomic because the watchdog thread reads it while the test thread writes it.
  std::atomic<bool> stop_watchdog{false};
};

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST_F(BridgeTest, TheEngineRunsOnTheConfigInTheWorkingFolderAndAsksThroughTheBridge) {
  MakeEvent();
  Script("exit 0\n");
  ASSERT_TRUE(StartService());
  // Kept for the check of the engine's parent below, as BridgeExit sets child.pid to -1.
  pid_t bridge_pid = child.pid;
  EXPECT_EQ(BridgeExit(), 0);

  std::vector<std::string> record = RecordLines(RecordFile());
  std::vector<std::string> args;
  for (const std::string& line : record) {
    if (line.rfind("arg ", 0) != 0) continue;
    // The search starts at the number, so its length doesn't matter: in "arg 1 --config" the space
    // is found at 5 and the text begins at 6.
    args.push_back(line.substr(line.find(' ', 4) + 1));
  }
  // Fatal on a mismatch, because the lines below index up to args[6].
  ASSERT_EQ(args.size(), 7u) << testing::PrintToString(record);
  EXPECT_EQ(args[0], "--config");
  EXPECT_EQ(args[1], "ovpn.ovpn");
  EXPECT_EQ(args[2], "--management");
  EXPECT_EQ(fs::path(args[3]).filename(), "engine.sock");
  EXPECT_EQ(args[4], "unix");
  EXPECT_EQ(args[5], "--management-client");
  EXPECT_EQ(args[6], "--management-query-passwords");
  // The socket's private folder is gone with the bridge.
  EXPECT_FALSE(fs::exists(fs::path(args[3]).parent_path()));
  // The bridge has ended and the record is complete, so one look without waiting is enough.
  EXPECT_EQ(WaitForRecordLine(RecordFile(), "cwd ", 0), "cwd " + (work.root / "config").string());
  // The plug-in's pipe is the bridge's: the engine reads nothing of it.
  EXPECT_EQ(WaitForRecordLine(RecordFile(), "stdin ", 0), "stdin null");
  EXPECT_EQ(WaitForRecordLine(RecordFile(), "parent ", 0), "parent " + std::to_string(bridge_pid));
}

TEST_F(BridgeTest, AnEngineThatEndsByItselfEndsTheBridgeWithItsStatus) {
  MakeEvent();
  for (int code : {0, 3, 42}) {
    Script("out last words\nexit " + std::to_string(code) + "\n");
    ASSERT_TRUE(StartService());
    close(child.input);
    child.input = -1;
    std::string output;
    ASSERT_TRUE(OutputEnds(child.output, kOutputMs, "the bridge's output to end with its engine", &output));
    close(child.output);
    child.output = -1;
    EXPECT_EQ(BridgeExit(), code);
    EXPECT_EQ(output, "last words\n");
  }
}

TEST_F(BridgeTest, TheSignalledEventStopsTheEngineOrderly) {
  ASSERT_NO_FATAL_FAILURE(StartServiceUntil("wait\n", kStarted));
  pid_t engine = EnginePid();
  ASSERT_TRUE(platform::set_event(event));
  EXPECT_EQ(BridgeExit(), 0);
  EXPECT_NE(WaitForRecordLine(RecordFile(), "signal 15", 0), "");
  ExpectGone(engine);
}

TEST_F(BridgeTest, AnEngineThatIgnoresTheOrderlyStopIsKilled) {
  ASSERT_NO_FATAL_FAILURE(StartServiceUntil(kIgnoresTerm, kIgnoring));
  pid_t engine = EnginePid();
  ASSERT_TRUE(platform::set_event(event));
  EXPECT_EQ(BridgeExit(), 128 + SIGKILL);
  EXPECT_EQ(WaitForRecordLine(RecordFile(), "signal", 0), "");
  ExpectGone(engine);
}

TEST_F(BridgeTest, ASignalToTheBridgeStopsTheEngineOrderly) {
  ASSERT_NO_FATAL_FAILURE(StartServiceUntil("wait\n", kStarted));
  kill(child.pid, SIGTERM);
  EXPECT_EQ(BridgeExit(), 0);
  EXPECT_NE(WaitForRecordLine(RecordFile(), "signal 15", 0), "");
}

TEST_F(BridgeTest, KillingTheBridgeKillsTheEngine) {
  ASSERT_NO_FATAL_FAILURE(StartServiceUntil(kIgnoresTerm, kIgnoring));
  pid_t engine = EnginePid();
  kill(child.pid, SIGKILL);
  EXPECT_EQ(BridgeExit(), 128 + SIGKILL);
  // The orphaned engine came to this process (a subreaper): it was killed.
  int status = 0;
  ASSERT_TRUE(ChildEnds(engine, 10000, "the orphaned engine to be killed", &status));
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST_F(BridgeTest, WithoutItsExitEventTheBridgeStartsNoEngine) {
  Script("wait\n");
  ASSERT_TRUE(StartService());
  close(child.input);
  child.input = -1;
  std::string output;
  ASSERT_TRUE(OutputEnds(child.output, kOutputMs, "the bridge's output to end without an exit event", &output));
  EXPECT_EQ(BridgeExit(), 1);
  EXPECT_NE(output.find("bridge: no exit event \"" + event_name + "\""), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(RecordFile()));
}

TEST_F(BridgeTest, VersionOutputIsTheEnginesUnchanged) {
  ASSERT_TRUE(StartBridgeAsChild(work.root, {"--version"}, &child));
  std::string through_bridge;
  ASSERT_TRUE(OutputEnds(child.output, kOutputMs, "the bridge's output to end after the version", &through_bridge));
  EXPECT_EQ(BridgeExit(), kFakeVersionExitCode);
  // The fake writes standard error at once and its buffered standard output
  // at its end.
  EXPECT_EQ(through_bridge, std::string(kFakeVersionStderr) + kFakeVersionStdout);
}

TEST_F(BridgeTest, OtherCommandLinesGetTheUsage) {
  const std::vector<std::vector<std::string>> lines = {
      {}, {"--help"}, {"--service", "e", "1", "--config", "f"}, {"--service", "e", "0", "--cd", "f"},
      {"--version", "extra"}};
  for (const auto& args : lines) {
    ASSERT_TRUE(StartBridgeAsChild(work.root, args, &child));
    std::string output;
    ASSERT_TRUE(OutputEnds(child.output, kOutputMs, "the bridge's output to end after the usage", &output));
    close(child.input);
    close(child.output);
    child.input = child.output = -1;
    EXPECT_EQ(BridgeExit(), 2);
    EXPECT_EQ(output.rfind("usage: openvpn --version\n", 0), 0u) << output;
  }
}

// Reads the bridge's output (as the plug-in does) until `text` ends what
// has come so far; false when the output ended first.
bool ReadUntilItEndsWith(platform::Handle output, const std::string& text, std::string* all) {
  char buffer[4096];
  uint32_t n = 0;
  // The length is compared first because the subtraction would wrap around on a shorter text.
  // Matching against all the output so far also finds a prompt that arrives in pieces, and needs
  // no line end, which the prompts don't have.
  while (all->size() < text.size() || all->compare(all->size() - text.size(), text.size(), text) != 0) {
    if (!platform::read_file(output, buffer, sizeof buffer, &n)) return false;
    all->append(buffer, n);
  }
  return true;
}

// Returns only once the write end is closed everywhere, so the engine has to be stopped first.
std::string ReadToTheEnd(platform::Handle output) {
  std::string text;
  char buffer[4096];
  uint32_t n = 0;
  while (platform::read_file(output, buffer, sizeof buffer, &n)) text.append(buffer, n);
  return text;
}

// One call for each answer, since the cases depend on where one write ends and the next begins.
bool Write(platform::Handle input, const std::string& bytes) {
  uint32_t written = 0;
  return platform::write_file(input, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
}

TEST_F(BridgeTest, CredentialPromptsAreRelayedAndTheAnswersReachTheEngine) {
  struct Case {
    const char* name;
    const char* request;
    const char* first_prompt;
    std::vector<std::string> writes;  // the plug-in's writes, one each
    std::vector<std::string> replies;
    std::vector<std::string> secrets;  // never in the output
  };
  const Case cases[] = {
      {"two writes without line ends", "Need 'Auth' username/password", "Enter Auth Username:",
       {"alice-e2e", "s3cr\"t\\pw"},
       {"username \"Auth\" \"alice-e2e\"", "password \"Auth\" \"s3cr\\\"t\\\\pw\""},
       {"alice-e2e", "s3cr"}},
      {"texts ending in line ends", "Need 'Auth' username/password", "Enter Auth Username:",
       {"alice-e2e\n", "s3cr-pw\n"},
       {"username \"Auth\" \"alice-e2e\"", "password \"Auth\" \"s3cr-pw\""},
       {"alice-e2e", "s3cr-pw"}},
      {"empty credentials", "Need 'Auth' username/password", "Enter Auth Username:", {"\n", "\n"},
       {"username \"Auth\" \"\"", "password \"Auth\" \"\""}, {}},
      {"a private key pass phrase", "Need 'Private Key' password", "Enter Private Key Password:", {"\n"},
       {"password \"Private Key\" \"\""}, {}},
  };
  MakeEvent();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(RecordFile());
    Script("out before the request\nconnect\n"
           "send >INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\n"
           "send >PASSWORD:" + std::string(c.request) + "\nexpect " + std::to_string(c.replies.size()) +
           "\nout after the answers\nwait\n");
    ASSERT_TRUE(platform::reset_event(event));
    ASSERT_TRUE(StartBridgeAsPlugin(work.root / "config", event_name.c_str(), &plugin_side));
    // A relay that is stuck ends with the event, so that the reads below end.
    std::thread watchdog([this] {
      for (int i = 0; i < 200 && !stop_watchdog.load(); ++i) SleepMs(100);
      platform::set_event(event);
    });

    std::string output;
    EXPECT_TRUE(ReadUntilItEndsWith(plugin_side.output, c.first_prompt, &output)) << output;
    for (const std::string& w : c.writes) EXPECT_TRUE(Write(plugin_side.input, w));
    EXPECT_TRUE(ReadUntilItEndsWith(plugin_side.output, "after the answers\n", &output)) << output;
    stop_watchdog.store(true);
    watchdog.join();
    stop_watchdog.store(false);
    output += ReadToTheEnd(plugin_side.output);
    CloseBridgeHandles(&plugin_side);

    std::vector<std::string> got;
    for (const std::string& line : RecordLines(RecordFile()))
      if (line.rfind("got ", 0) == 0) got.push_back(line.substr(4));
    EXPECT_EQ(got, c.replies);
    EXPECT_LT(output.find("before the request\n"), output.find(c.first_prompt)) << output;
    if (c.replies.size() == 2) {
      EXPECT_LT(output.find("Enter Auth Username:"), output.find("Enter Auth Password:")) << output;
    }
    for (const std::string& secret : c.secrets) EXPECT_EQ(output.find(secret), std::string::npos) << output;
    EXPECT_TRUE(ChildEnds(static_cast<pid_t>(plugin_side.pid), 10000, "the bridge to end at its input's end"));
  }
}

}  // namespace
