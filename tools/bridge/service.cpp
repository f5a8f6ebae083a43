#include "tools/bridge/service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>  // explicit_bzero
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/named_event.h"
#include "platform/platform.h"
#include "tools/bridge/answers.h"
#include "tools/bridge/engine_child.h"
#include "tools/bridge/management_protocol.h"
#include "tools/bridge/management_socket.h"
#include "tools/bridge/output_relay.h"
#include "tools/bridge/prompt_relay.h"
#include "tools/bridge/real_engine.h"
#include "tools/bridge/stop_sequence.h"
#include "tools/bridge/stop_signals.h"
#include "tools/bridge/write_all.h"

namespace bridge {

namespace {

// How long the engine's output is still passed on after it ended (a script
// that it started may hold the pipe open).
constexpr int kLastOutputMs = 2000;

const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The stop signals go to a descriptor that the follow loop polls
// (stop_signals.h); -1 on failure.
int TakeSignals() {
  // A plug-in that has gone makes writes fail instead of ending the bridge.
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
  return OpenStopSignals(kStopSignals, sizeof kStopSignals / sizeof kStopSignals[0]);
}

void ToStdout(void*, const char* data, size_t size) { WriteAll(STDOUT_FILENO, data, size); }

int ExitStatus(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

ssize_t ReadSome(int fd, char* data, size_t size) {
  ssize_t n;
  do {
    n = read(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Everything one run holds.
struct Run {
  pid_t engine = -1;
  platform::Handle exit_event = nullptr;
  int output = -1;  // the read end of the engine's output pipe
  ManagementSocket socket;
  int connection = -1;  // the engine's management connection
  int stop_signals = -1;  // reads SIGTERM, SIGINT and SIGHUP
  bool input_open = true;
  OutputRelay output_relay;
  ManagementLines lines;
  AnswerQueue answers;
  PromptRelay relay;
};

// Passes on what the engine has written; false once its output has ended.
bool PassOutput(Run* run) {
  char data[4096];
  ssize_t n = ReadSome(run->output, data, sizeof data);
  if (n < 0 && errno == EAGAIN) return true;
  if (n <= 0) {
    FlushOutput(&run->output_relay, ToStdout, nullptr);
    close(run->output);
    run->output = -1;
    return false;
  }
  RelayOutput(&run->output_relay, data, static_cast<size_t>(n), ToStdout, nullptr);
  return true;
}

// What the engine wrote before it asked comes out before the prompt.
void PassWaitingOutput(Run* run) {
  while (run->output >= 0 && PassOutput(run)) {
    pollfd fd = {run->output, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0) break;
  }
}

void ReadManagement(Run* run) {
  char data[4096];
  ssize_t n = ReadSome(run->connection, data, sizeof data);
  if (n <= 0) {  // the engine closed it (it is ending)
    close(run->connection);
    run->connection = -1;
    return;
  }
  size_t at = 0;
  while (at < static_cast<size_t>(n)) {
    at += AddManagementBytes(&run->lines, data + at, static_cast<size_t>(n) - at);
    char line[kManagementLineSize];
    CredentialRequest request;
    while (TakeManagementLine(&run->lines, line, sizeof line)) {
      if (ParseCredentialRequest(line, &request)) StartRequest(&run->relay, request);
      else if (IsCommandResult(line)) AcknowledgeReply(&run->relay);
    }
  }
}

void ReadAnswers(Run* run) {
  char data[4096];
  ssize_t n = ReadSome(STDIN_FILENO, data, sizeof data);
  if (n <= 0) {
    run->input_open = false;  // the plug-in closed its end
    return;
  }
  AddRead(&run->answers, data, static_cast<size_t>(n));
  explicit_bzero(data, sizeof data);
}

void MoveRelayOn(Run* run) {
  char text[kManagementLineSize];
  for (;;) {
    RelayAction action = NextRelayAction(&run->relay, &run->answers, text, sizeof text);
    if (action == RelayAction::kNone) break;
    if (action == RelayAction::kWritePrompt) {
      PassWaitingOutput(run);
      WriteAll(STDOUT_FILENO, text, std::strlen(text));
    } else if (run->connection >= 0) {
      WriteAll(run->connection, text, std::strlen(text));
    }
    explicit_bzero(text, sizeof text);
  }
}

// One round of waiting, at most one event poll interval long, and what
// came in: the engine's output first, so that it keeps its order.
void WaitForInput(Run* run) {
  pollfd fds[4];
  nfds_t count = 0;
  if (run->output >= 0) fds[count++] = {run->output, POLLIN, 0};
  int management = run->connection >= 0 ? run->connection : run->socket.listener;
  if (management >= 0) fds[count++] = {management, POLLIN, 0};
  if (run->input_open) fds[count++] = {STDIN_FILENO, POLLIN, 0};
  fds[count++] = {run->stop_signals, POLLIN, 0};  // ends the wait; read by FollowEngine
  if (poll(fds, count, static_cast<int>(platform::kEventPollMs)) <= 0) return;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0 || fds[i].fd == run->stop_signals) continue;
    if (fds[i].fd == run->output) {
      PassOutput(run);
    } else if (fds[i].fd == STDIN_FILENO) {
      ReadAnswers(run);
    } else if (fds[i].fd == run->connection) {
      ReadManagement(run);
    } else {
      run->connection = AcceptEngine(&run->socket);
      if (run->connection < 0)
        std::fprintf(stderr, "bridge: the engine's management connection failed: %s\n", std::strerror(errno));
      CloseManagementSocket(&run->socket);
    }
  }
}

// Follows the engine until it ends or is to be ended; its exit status.
int FollowEngine(Run* run) {
  int status = 0;
  for (;;) {
    WaitForInput(run);
    MoveRelayOn(run);
    if (waitpid(run->engine, &status, WNOHANG) == run->engine) return ExitStatus(status);
    if (StopSignalArrived(run->stop_signals) || platform::wait_event(run->exit_event, 0)) break;
  }
  if (!StopChild(run->engine, kEngineStop, sizeof kEngineStop / sizeof kEngineStop[0], &status)) {
    std::fprintf(stderr, "bridge: the engine (pid %d) outlived its stop\n", static_cast<int>(run->engine));
    return 128 + SIGKILL;
  }
  return ExitStatus(status);
}

// The engine's last lines, up to the end of its output or kLastOutputMs.
void PassLastOutput(Run* run) {
  timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (run->output >= 0) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    long waited = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
    if (waited >= kLastOutputMs) break;
    pollfd fd = {run->output, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(kLastOutputMs - waited)) > 0) PassOutput(run);
  }
  FlushOutput(&run->output_relay, ToStdout, nullptr);
}

// The engine's output pipe: the read end (kept, non-blocking) and the write
// end for the engine.
bool MakeOutputPipe(int* read_end, int* write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  *read_end = fds[0];
  *write_end = fds[1];
  return true;
}

}  // namespace

int RunService(const char* event_name, const char* config_file) {
  static Run run;
  char engine_path[4096];
  if (!FindRealEngine(std::getenv("PATH"), engine_path, sizeof engine_path)) {
    std::fprintf(stderr, "bridge: no OpenVPN engine: neither \"openvpn\" on PATH nor %s\n",
                 kDefaultEnginePath);
    return 1;
  }
  run.exit_event = platform::open_event(event_name);
  if (run.exit_event == nullptr) {
    std::fprintf(stderr, "bridge: no exit event \"%s\" (error %u)\n", event_name,
                 static_cast<unsigned>(platform::last_error()));
    return 1;
  }
  run.stop_signals = TakeSignals();
  if (run.stop_signals < 0) {
    std::fprintf(stderr, "bridge: cannot read the stop signals: %s\n", std::strerror(errno));
    return 1;
  }
  int engine_output = -1;
  if (!MakeOutputPipe(&run.output, &engine_output)) {
    std::fprintf(stderr, "bridge: cannot make a pipe: %s\n", std::strerror(errno));
    return 1;
  }
  if (!ListenForEngine(&run.socket)) return 1;

  char* argv[] = {engine_path, const_cast<char*>("--config"), const_cast<char*>(config_file),
                  const_cast<char*>("--management"), run.socket.path, const_cast<char*>("unix"),
                  const_cast<char*>("--management-client"),
                  const_cast<char*>("--management-query-passwords"), nullptr};
  run.engine = StartEngine(engine_path, argv, engine_output);
  int start_errno = errno;
  close(engine_output);
  if (run.engine < 0) {
    std::fprintf(stderr, "bridge: cannot start the engine: %s\n", std::strerror(start_errno));
    CloseManagementSocket(&run.socket);
    return 1;
  }

  int exit_status = FollowEngine(&run);
  PassLastOutput(&run);
  CloseManagementSocket(&run.socket);
  if (run.connection >= 0) close(run.connection);
  if (run.output >= 0) close(run.output);
  ClearAnswers(&run.answers);
  platform::close_handle(run.exit_event);
  return exit_status;
}

}  // namespace bridge
