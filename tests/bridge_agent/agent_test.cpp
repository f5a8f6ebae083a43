// kavo-agent as the relay meets it: over loopback TCP, with a stand-in for
// the bridge (a script that shows what it was asked to run), no Wine. The
// test plays the relay's side of the proof exchange.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/bridge_agent/relay_side.h"
#include "tests/support/child_wait.h"
#include "tests/support/process_table.h"
#include "tests/support/program_folder.h"
#include "tools/relay/relay_protocol.h"

namespace {

const char kBridgeScript[] =
    "#!/bin/sh\n"
    "echo \"ran $*\" >>ran\n"
    "case $1 in\n"
    "  --version) echo 'version of the stand-in bridge'; cat; exit 3 ;;\n"
    "  --service)\n"
    "    while [ \"$(head -c 1 \"$KAVO_EVENT_DIR/$2\" 2>/dev/null)\" != 1 ]; do sleep 0.05; done\n"
    "    echo \"event $2 signalled\"; echo stopped >stopped; exit 0 ;;\n"
    "esac\n";

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

int OpenFdsOf(pid_t pid) {
  int count = 0;
  DIR* fds = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  while (dirent* entry = readdir(fds))
    if (entry->d_name[0] != '.') ++count;
  closedir(fds);
  return count;
}

// Waits until `condition` holds or `ms` have passed; returns it.
template <typename Condition>
bool WaitFor(Condition condition, int ms) {
  for (int waited = 0;; waited += 20) {
    if (condition()) return true;
    if (waited >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool WaitForFile(const std::string& path, int ms) {
  return WaitFor([&] { return Exists(path); }, ms);
}

struct Reply {
  std::string output;
  int exit_code = -1;  // -1: the connection closed without one
};

class Agent : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kavo-agent-run.XXXXXX";
    folder_ = mkdtemp(pattern);
    std::string bridge = folder_ + "/bridge.sh";
    std::ofstream(bridge) << kBridgeScript;
    chmod(bridge.c_str(), 0700);
    key_file_ = folder_ + "/kavo-relay.key";
    StartAgent();
  }
  // Starts the agent and reads its key file once it says it listens.
  void StartAgent() {
    std::string agent = (ProgramFolder() / "kavo-agent").string(), bridge = folder_ + "/bridge.sh";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      execl(agent.c_str(), agent.c_str(), "--bridge", bridge.c_str(), "--key-file", key_file_.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    pollfd p = {out[0], POLLIN, 0};
    char said[128] = {};
    bool listening = poll(&p, 1, 10000) == 1 && read(out[0], said, sizeof said - 1) > 0;
    close(out[0]);
    ASSERT_TRUE(listening) << "the agent did not start";
    ASSERT_NE(std::strstr(said, "kavo-agent: listening on 127.0.0.1:"), nullptr) << said;
    std::ifstream(key_file_) >> port_ >> secret_;
    ASSERT_EQ(secret_.size(), relay::kSecretDigits);
    relay_side::KeyOf(secret_, key_);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      EXPECT_TRUE(ChildEnds(pid_, 10000, "the agent to end at SIGTERM"));
    }
    EXPECT_FALSE(Exists(key_file_)) << "the agent removes its key file when it ends";
    std::system(("rm -rf " + folder_).c_str());
  }

  int Connect() {
    int fd = ConnectTo(port_);
    EXPECT_GE(fd, 0);
    return fd;
  }
  // A connection to 127.0.0.1:port that gives up reading after 10 s, or -1.
  static int ConnectTo(unsigned port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
    timeval timeout = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
  }
  static void Send(int fd, const std::string& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  static void SendFrame(int fd, unsigned char type, const std::string& data) {
    unsigned char header[relay::kFrameHeaderSize];
    relay::EncodeFrameHeader(type, static_cast<uint32_t>(data.size()), header);
    Send(fd, std::string(reinterpret_cast<char*>(header), sizeof header) + data);
  }
  // Connects, proves the key, gives the command line and the work folder
  // (`sub_folder` of the test's folder).
  int StartRun(const std::string& command_line, const std::string& sub_folder = "") {
    int fd = Connect();
    EXPECT_EQ(relay_side::Prove(fd, key_), relay_side::Outcome::kProved);
    SendFrame(fd, relay::kCommandLine, command_line);
    std::string wine_folder = "Z:" + folder_ + sub_folder;
    for (char& c : wine_folder)
      if (c == '/') c = '\\';
    SendFrame(fd, relay::kWorkingFolder, wine_folder);
    return fd;
  }
  // The version run of the stand-in bridge, which reads its input to the end.
  Reply VersionRun(const std::string& sub_folder = "") {
    int fd = StartRun("openvpn --version", sub_folder);
    SendFrame(fd, relay::kInputClosed, "");
    return ReadReply(fd);
  }
  // Frames until the exit code or the end of the connection.
  static Reply ReadReply(int fd) {
    Reply reply;
    unsigned char header[relay::kFrameHeaderSize];
    static unsigned char data[relay::kMaxFrameData];
    while (relay_side::ReadAll(fd, header, sizeof header)) {
      uint32_t length = relay::DecodeLength(header + 1);
      if (length > relay::kMaxFrameData || !relay_side::ReadAll(fd, data, length)) break;
      if (header[0] == relay::kOutput) reply.output.append(reinterpret_cast<char*>(data), length);
      if (header[0] == relay::kExitCode && length == 4) {
        reply.exit_code = static_cast<int>(relay::DecodeLength(data));
        break;
      }
    }
    close(fd);
    return reply;
  }

  std::string folder_, key_file_, secret_;
  unsigned char key_[relay::kKeyBytes];
  unsigned port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(Agent, ListensOnLoopbackOnly) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // Bound to 127.0.0.1, the port is still free on every other address.
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), -1);
  close(fd);
  std::ifstream tcp("/proc/net/tcp");
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port_);
  std::string all((std::istreambuf_iterator<char>(tcp)), {});
  EXPECT_NE(all.find(wanted), std::string::npos) << "listening on 127.0.0.1:" << port_;
}

TEST_F(Agent, AnotherKeyIsRefusedBothWays) {
  unsigned char other[relay::kKeyBytes];
  std::memcpy(other, key_, sizeof other);
  other[31] ^= 1;
  struct Case {
    const char* name;
    const unsigned char* relay_checks_with;  // the key the relay holds
    const unsigned char* relay_proves_with;
    relay_side::Outcome outcome;
  } cases[] = {
      // A relay with a stale key file: the agent cannot prove that key.
      {"the relay holds another key", other, other, relay_side::Outcome::kAgentDidNotProve},
      // The agent's proof checks out, the relay's does not.
      {"the relay proves another key", key_, other, relay_side::Outcome::kProved},
  };
  for (const Case& c : cases) {
    int fd = Connect();
    EXPECT_EQ(relay_side::Prove(fd, c.relay_checks_with, c.relay_proves_with), c.outcome) << c.name;
    // A run's first frames, which the agent may already have refused by
    // closing: whether they are sent at all does not matter.
    const char frames[] = "C\x11\0\0\0openvpn --versionD\x06\0\0\0Z:\\tmp";
    send(fd, frames, sizeof frames - 1, MSG_NOSIGNAL);
    Reply reply = ReadReply(fd);
    EXPECT_EQ(reply.exit_code, -1) << c.name << ": closed without a run";
    EXPECT_EQ(reply.output, "") << c.name;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(Exists(folder_ + "/ran")) << "nothing ran";
  EXPECT_EQ(CountChildren(pid_), 0) << "nothing was forked";
}

TEST_F(Agent, AFloodOfKeylessConnectionsLeavesNoProcessAndNoSocket) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int baseline = OpenFdsOf(pid_);
  int most_children = 0;
  for (int i = 0; i < 1500; ++i) {
    int fd = Connect();
    // Half send the old protocol's hello, half close at once.
    if (i % 2 == 0) Send(fd, std::string(relay::kSecretDigits, 'a') + "\n");
    close(fd);
    if (i % 100 == 0) most_children = std::max(most_children, CountChildren(pid_));
  }
  EXPECT_EQ(most_children, 0) << "a connection without the key is never forked for";
  // The agent still serves a relay with the key; it takes connections in
  // turn, so once that run is over it has taken every one of the flood.
  EXPECT_EQ(VersionRun().exit_code, 3);
  EXPECT_TRUE(WaitFor([&] { return CountChildren(pid_) == 0; }, 5000)) << "the run's process is reaped";
  EXPECT_TRUE(WaitFor([&] { return OpenFdsOf(pid_) <= baseline; }, 5000))
      << OpenFdsOf(pid_) << " open against " << baseline << " before the flood";
}

TEST_F(Agent, IdleConnectionsAreBoundedAndLockNoRelayOut) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int baseline = OpenFdsOf(pid_);
  std::vector<int> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(Connect());
  // A bound, not a time: under ThreadSanitizer on a busy machine the
  // agent's hundred accepts and closes were seen to take over 5 s.
  EXPECT_TRUE(WaitFor([&] { return OpenFdsOf(pid_) <= baseline + 16; }, 30000))
      << "the agent holds " << OpenFdsOf(pid_) - baseline << " idle connections";
  EXPECT_EQ(VersionRun().exit_code, 3) << "a relay gets in past the idle ones";
  // Past the proof's time limit the agent lets the last of them go.
  EXPECT_TRUE(WaitFor([&] { return OpenFdsOf(pid_) <= baseline; }, 3 * relay::kProofTimeoutMs));
  for (int fd : idle) close(fd);
  EXPECT_TRUE(WaitFor([&] { return CountChildren(pid_) == 0; }, 5000));
}

TEST_F(Agent, RunsInAFolderNamedInAnyScript) {
  const std::string sub = "/\xe4\xb8\xad\xe6\x96\x87 VPN";  // "中文 VPN" in UTF-8
  ASSERT_EQ(mkdir((folder_ + sub).c_str(), 0700), 0);
  Reply reply = VersionRun("\\\xe4\xb8\xad\xe6\x96\x87 VPN");
  EXPECT_EQ(reply.exit_code, 3);
  EXPECT_TRUE(Exists(folder_ + sub + "/ran")) << "the bridge ran in that folder";
}

TEST_F(Agent, RemovesItsKeyFileAtEveryEndItCanCatch) {
  struct Case {
    int signal_number;
    bool crash;  // the agent then ends by that signal, not with 0
  } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGQUIT, false},
               {SIGSEGV, true},  {SIGABRT, true}, {SIGBUS, true}};
  for (const Case& c : cases) {
    kill(pid_, c.signal_number);
    int status = 0;
    std::string what = std::string("the agent to end at ") + strsignal(c.signal_number);
    ASSERT_TRUE(ChildEnds(pid_, 10000, what.c_str(), &status));
    if (c.crash) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << strsignal(c.signal_number);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << strsignal(c.signal_number);
    }
    EXPECT_FALSE(Exists(key_file_)) << strsignal(c.signal_number);
    StartAgent();
  }
  // SIGKILL cannot be caught: the key file stays, naming a port where no
  // one listens, and the next agent replaces it.
  unsigned stale_port = port_;
  kill(pid_, SIGKILL);
  ASSERT_TRUE(ChildEnds(pid_, 10000, "the agent to end at SIGKILL"));
  EXPECT_TRUE(Exists(key_file_));
  EXPECT_LT(ConnectTo(stale_port), 0) << "nobody listens on the stale key file's port";
  StartAgent();
  EXPECT_EQ(VersionRun().exit_code, 3);
}

TEST_F(Agent, CarriesInputOutputAndTheExitCodeOfTheVersionRun) {
  int fd = StartRun("\"Z:\\w\\bin\\openvpn.exe\" --version");
  SendFrame(fd, relay::kInput, "first answer\n");
  SendFrame(fd, relay::kInput, "second");
  SendFrame(fd, relay::kInputClosed, "");
  Reply reply = ReadReply(fd);
  EXPECT_EQ(reply.exit_code, 3);
  EXPECT_EQ(reply.output, "version of the stand-in bridge\nfirst answer\nsecond");
}

TEST_F(Agent, RefusesAnyOtherRunAndSaysWhyAsAnEngineThatCannotStart) {
  struct Case {
    const char* line;
    const char* wine_folder;  // null: the test's folder
    const char* why;
  } cases[] = {
      {"openvpn --config /etc/passwd", nullptr, "kavo-agent: refused to run \"openvpn --config /etc/passwd\": only"},
      {"openvpn --service e 0 --config --up", nullptr, "kavo-agent: refused to run"},
      {"openvpn --version", "C:\\Host\\bin", "in C:\\Host\\bin: the folder must be on Wine's drive Z:"},
  };
  for (const Case& c : cases) {
    int fd = Connect();
    ASSERT_EQ(relay_side::Prove(fd, key_), relay_side::Outcome::kProved);
    SendFrame(fd, relay::kCommandLine, c.line);
    std::string folder = "Z:" + folder_;
    for (char& ch : folder)
      if (ch == '/') ch = '\\';
    SendFrame(fd, relay::kWorkingFolder, c.wine_folder != nullptr ? c.wine_folder : folder);
    Reply reply = ReadReply(fd);
    EXPECT_EQ(reply.exit_code, 2) << c.line;
    EXPECT_NE(reply.output.find(c.why), std::string::npos) << reply.output;
    // One line of reason, then the engine's own last line of a failed start.
    EXPECT_EQ(std::count(reply.output.begin(), reply.output.end(), '\n'), 2) << reply.output;
    EXPECT_EQ(reply.output.rfind("\nExiting due to fatal error\n"), reply.output.size() - 28) << reply.output;
  }
  EXPECT_FALSE(Exists(folder_ + "/ran"));
}

TEST_F(Agent, TheExitEventEndsTheService) {
  int fd = StartRun("openvpn --service openvpngui_exit_event_0 0 --config \"ovpn.ovpn\"");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(Exists(folder_ + "/stopped"));
  SendFrame(fd, relay::kExitEvent, "");
  Reply reply = ReadReply(fd);
  EXPECT_EQ(reply.exit_code, 0);
  EXPECT_EQ(reply.output, "event openvpngui_exit_event_0 signalled\n");
}

TEST_F(Agent, ARelayThatGoesAwayEndsTheService) {
  int fd = StartRun("openvpn --service openvpngui_exit_event_0 0 --config ovpn.ovpn");
  ASSERT_TRUE(WaitForFile(folder_ + "/ran", 5000));
  close(fd);
  EXPECT_TRUE(WaitForFile(folder_ + "/stopped", 5000));
}

}  // namespace
