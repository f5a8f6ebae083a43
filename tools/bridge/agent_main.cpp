// kavo-agent: the Linux side of the relay that the Windows DLL launches
// under Wine as its engine (tools/relay/relay_protocol.h). It listens on
// 127.0.0.1 only, writes its port and a fresh key to a key file that only
// its user can read (the relay's "kavo-relay.key", beside the relay), has
// each connection prove the key before anything else (agent_gate.h), and
// runs each proved relay's engine command through the bridge, in a process
// of its own. It ends at SIGTERM, SIGINT, SIGHUP or SIGQUIT, and its runs
// with it; it removes its key file whenever it ends in a way it can catch,
// so that a key file left behind means an agent that was killed.
// The stop signals are read in the serve loop (stop_signals.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/bridge/agent_gate.h"
#include "tools/bridge/agent_key.h"
#include "tools/bridge/agent_session.h"
#include "tools/bridge/stop_sequence.h"
#include "tools/bridge/stop_signals.h"

namespace {

const char kUsage[] =
    "usage: kavo-agent --bridge KAVO_BRIDGE --key-file FILE\n"
    "Serves the relay (bin\\openvpn.exe of a Wine working folder): FILE is the\n"
    "relay's kavo-relay.key, beside it in that bin folder.\n";

const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// A run ends at SIGTERM (its default action); one that outlives it is killed.
constexpr bridge::StopStep kRunStop[] = {{SIGTERM, 2000}, {SIGKILL, 2000}};

char key_file[PATH_MAX];
agent::KeyFileIdentity key_file_written;

constexpr size_t kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

void OnCrash(int signal_number) {
  agent::RemoveKeyFile(key_file, key_file_written);
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void Handle(int signal_number, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

constexpr int kMaxRuns = 32;
pid_t runs[kMaxRuns];
agent::Gate gate;

// Every ended child is reaped, whether or not it holds a place in `runs`.
void ReapRuns() {
  pid_t pid;
  while ((pid = waitpid(-1, nullptr, WNOHANG)) > 0)
    for (pid_t& slot : runs)
      if (slot == pid) slot = 0;
}

pid_t* FreeRunPlace() {
  for (pid_t& slot : runs)
    if (slot <= 0) return &slot;
  return nullptr;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int Listen(unsigned* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// A proved relay's run, in a process of its own.
void StartRun(int connection, int listener, int stop_fd, const char* bridge) {
  pid_t* place = FreeRunPlace();
  if (place == nullptr) {
    agent::Refuse(connection, 1, "too many runs at once (%d)", kMaxRuns);
    return;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // A run ends with the agent, and only the agent itself owns the key file.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    for (int s : kCrashSignals) std::signal(s, SIG_DFL);
    bridge::UnblockSignals(kStopSignals, kStopSignalCount);
    close(stop_fd);
    close(listener);
    agent::CloseAll(&gate);
    agent::ServeRelay(connection, bridge);
    _exit(0);
  }
  if (pid < 0) {
    agent::Refuse(connection, 1, "cannot start a run: %s", std::strerror(errno));
    return;
  }
  *place = pid;
  close(connection);
}

void Serve(int listener, int stop_fd, const char* bridge) {
  while (!bridge::StopSignalArrived(stop_fd)) {
    ReapRuns();
    pollfd fds[2 + agent::kMaxWaiting];
    fds[0] = {listener, POLLIN, 0};
    fds[1] = {stop_fd, POLLIN, 0};
    int64_t now = NowMs(), deadline = now + 200;
    int waiting = agent::WaitingFds(gate, fds + 2, &deadline);
    int timeout = deadline > now ? static_cast<int>(deadline - now) : 0;
    if (poll(fds, static_cast<nfds_t>(2 + waiting), timeout) < 0 && errno != EINTR) break;
    now = NowMs();
    int connection;
    while ((connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) agent::Admit(&gate, connection, now);
    int proved[agent::kMaxWaiting];
    int count = agent::Advance(&gate, now, proved);
    for (int i = 0; i < count; ++i) StartRun(proved[i], listener, stop_fd, bridge);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* bridge = nullptr;
  const char* key_file_arg = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--bridge") == 0) bridge = argv[i + 1];
    else if (std::strcmp(argv[i], "--key-file") == 0) key_file_arg = argv[i + 1];
  }
  if (bridge == nullptr || key_file_arg == nullptr || argc != 5 || std::strlen(key_file_arg) >= sizeof key_file) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::strcpy(key_file, key_file_arg);
  // The bridge runs in the relay's folder: name it by its absolute path.
  static char bridge_path[PATH_MAX];
  if (realpath(bridge, bridge_path) == nullptr) {
    std::fprintf(stderr, "kavo-agent: no bridge %s: %s\n", bridge, std::strerror(errno));
    return 1;
  }
  int stop_fd = bridge::OpenStopSignals(kStopSignals, kStopSignalCount);
  if (stop_fd < 0) {
    std::fprintf(stderr, "kavo-agent: cannot read the stop signals: %s\n", std::strerror(errno));
    return 1;
  }
  for (int s : kCrashSignals) Handle(s, OnCrash);
  std::signal(SIGPIPE, SIG_IGN);

  unsigned port = 0;
  char secret[relay::kSecretDigits + 1];
  int listener = Listen(&port);
  if (listener < 0 || !agent::MakeSecret(secret) || !relay::DecodeKey(secret, gate.key) ||
      !agent::WriteKeyFile(key_file, port, secret, &key_file_written)) {
    std::fprintf(stderr, "kavo-agent: cannot listen on 127.0.0.1 or write %s: %s\n", key_file, std::strerror(errno));
    return 1;
  }
  explicit_bzero(secret, sizeof secret);
  std::printf("kavo-agent: listening on 127.0.0.1:%u\n", port);
  std::fflush(stdout);

  Serve(listener, stop_fd, bridge_path);

  close(listener);
  agent::RemoveKeyFile(key_file, key_file_written);
  agent::CloseAll(&gate);
  int status;
  for (pid_t pid : runs)
    if (pid > 0) bridge::StopChild(pid, kRunStop, sizeof kRunStop / sizeof kRunStop[0], &status);
  return 0;
}
