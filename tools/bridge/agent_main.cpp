// kavo-agent: the Linux side of the relay that the Windows DLL launches
// under Wine as its engine (tools/relay/relay_protocol.h). It listens on
// 127.0.0.1 only, writes its port and a fresh secret to a key file that only
// its user can read (the relay's "kavo-relay.key", beside the relay), and
// runs each relay's engine command through the bridge, in a process of its
// own per connection. It ends at SIGTERM or SIGINT, and its runs with it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/bridge/agent_key.h"
#include "tools/bridge/agent_session.h"

namespace {

const char kUsage[] =
    "usage: kavo-agent --bridge KAVO_BRIDGE --key-file FILE\n"
    "Serves the relay (bin\\openvpn.exe of a Wine working folder): FILE is the\n"
    "relay's kavo-relay.key, beside it in that bin folder.\n";

volatile sig_atomic_t stop_requested = 0;
void OnStop(int) { stop_requested = 1; }

constexpr int kMaxRuns = 32;
pid_t runs[kMaxRuns];

void ReapRuns() {
  for (pid_t& pid : runs)
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid) pid = 0;
}

bool AddRun(pid_t pid) {
  for (pid_t& slot : runs)
    if (slot <= 0) return slot = pid, true;
  return false;
}

int Listen(unsigned* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const char* bridge = nullptr;
  const char* key_file = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--bridge") == 0) bridge = argv[i + 1];
    else if (std::strcmp(argv[i], "--key-file") == 0) key_file = argv[i + 1];
  }
  if (bridge == nullptr || key_file == nullptr || argc != 5) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The bridge runs in the relay's folder: name it by its absolute path.
  static char bridge_path[PATH_MAX];
  if (realpath(bridge, bridge_path) == nullptr) {
    std::fprintf(stderr, "kavo-agent: no bridge %s: %s\n", bridge, std::strerror(errno));
    return 1;
  }
  bridge = bridge_path;
  std::signal(SIGTERM, OnStop);
  std::signal(SIGINT, OnStop);
  std::signal(SIGPIPE, SIG_IGN);

  unsigned port = 0;
  char secret[relay::kSecretDigits + 1];
  int listener = Listen(&port);
  if (listener < 0 || !agent::MakeSecret(secret) || !agent::WriteKeyFile(key_file, port, secret)) {
    std::fprintf(stderr, "kavo-agent: cannot listen on 127.0.0.1 or write %s: %s\n", key_file, std::strerror(errno));
    return 1;
  }
  std::printf("kavo-agent: listening on 127.0.0.1:%u\n", port);
  std::fflush(stdout);

  while (!stop_requested) {
    ReapRuns();
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    pid_t pid = fork();
    if (pid == 0) {
      // A run ends with the agent.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      std::signal(SIGTERM, SIG_DFL);
      std::signal(SIGINT, SIG_DFL);
      close(listener);
      agent::ServeRelay(connection, secret, bridge);
      _exit(0);
    }
    close(connection);
    if (pid < 0 || !AddRun(pid)) std::fprintf(stderr, "kavo-agent: cannot serve a relay\n");
  }
  close(listener);
  unlink(key_file);
  for (pid_t pid : runs)
    if (pid > 0) kill(pid, SIGTERM);
  for (pid_t pid : runs)
    if (pid > 0) waitpid(pid, nullptr, 0);
  return 0;
}
