// kavo-agent as the relay meets it: over loopback TCP, with a stand-in for
// the bridge (a script that shows what it was asked to run), no Wine.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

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

bool WaitForFile(const std::string& path, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (Exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Exists(path);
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
    std::string agent = (ProgramFolder() / "kavo-agent").string();
    pid_ = fork();
    if (pid_ == 0) {
      execl(agent.c_str(), agent.c_str(), "--bridge", bridge.c_str(), "--key-file", key_file_.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(WaitForFile(key_file_, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream(key_file_) >> port_ >> secret_;
    ASSERT_EQ(secret_.size(), relay::kSecretDigits);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    EXPECT_FALSE(Exists(key_file_)) << "the agent removes its key file when it ends";
    std::system(("rm -rf " + folder_).c_str());
  }

  int Connect() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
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
  // Connects, gives the secret, the command line and the work folder.
  int StartRun(const std::string& command_line) {
    int fd = Connect();
    Send(fd, secret_ + "\n");
    SendFrame(fd, relay::kCommandLine, command_line);
    std::string wine_folder = "Z:" + folder_;
    for (char& c : wine_folder)
      if (c == '/') c = '\\';
    SendFrame(fd, relay::kWorkingFolder, wine_folder);
    return fd;
  }
  static bool ReadExactly(int fd, char* bytes, size_t size) {
    while (size > 0) {
      ssize_t got = recv(fd, bytes, size, 0);
      if (got <= 0) return false;
      bytes += got;
      size -= static_cast<size_t>(got);
    }
    return true;
  }
  // Frames until the exit code or the end of the connection.
  static Reply ReadReply(int fd) {
    Reply reply;
    unsigned char header[relay::kFrameHeaderSize];
    static char data[relay::kMaxFrameData];
    while (ReadExactly(fd, reinterpret_cast<char*>(header), sizeof header)) {
      uint32_t length = relay::DecodeLength(header + 1);
      if (length > relay::kMaxFrameData || !ReadExactly(fd, data, length)) break;
      if (header[0] == relay::kOutput) reply.output.append(data, length);
      if (header[0] == relay::kExitCode && length == 4) {
        reply.exit_code = static_cast<int>(relay::DecodeLength(reinterpret_cast<unsigned char*>(data)));
        break;
      }
    }
    close(fd);
    return reply;
  }

  std::string folder_, key_file_, secret_;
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

TEST_F(Agent, RefusesARelayWithoutTheSecret) {
  struct Case {
    const char* name;
    std::string hello;
  } cases[] = {
      {"wrong digits", std::string(relay::kSecretDigits, '0') + "\n"},
      {"the secret without its line end", secret_ + "x"},
  };
  for (const Case& c : cases) {
    int fd = Connect();
    Send(fd, c.hello);
    SendFrame(fd, relay::kCommandLine, "openvpn --version");
    SendFrame(fd, relay::kWorkingFolder, "Z:\\tmp");
    Reply reply = ReadReply(fd);
    EXPECT_EQ(reply.exit_code, -1) << c.name;
    EXPECT_EQ(reply.output, "") << c.name;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(Exists(folder_ + "/ran")) << "nothing ran";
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

TEST_F(Agent, RefusesAnyOtherCommandLine) {
  Reply reply = ReadReply(StartRun("openvpn --config /etc/passwd"));
  EXPECT_EQ(reply.exit_code, 2);
  EXPECT_EQ(reply.output, "");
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
