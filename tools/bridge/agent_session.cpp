#include "tools/bridge/agent_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "tools/bridge/agent_request.h"
#include "tools/bridge/write_all.h"
#include "tools/relay/relay_protocol.h"

namespace agent {
namespace {

// After the relay has gone, the bridge's own stop (SIGTERM, then SIGKILL
// after 3 s) has this long before the bridge itself is killed.
constexpr int kBridgeStopMs = 8000;

// Shared by ReceiveFrame, which puts each frame's data here, and CarryRun, which reads the
// engine's output into it. The contents last only until the next of these reads, so they must be
// used or copied before it.
char frame_data[relay::kMaxFrameData];

// The steady clock keeps deadlines right when the system time is changed.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reads exactly `size` bytes; false at the end, an error or the deadline
// (a deadline of 0 waits for ever).
bool ReadExactly(int fd, char* bytes, size_t size, int64_t deadline_ms) {
  while (size > 0) {
    if (deadline_ms != 0) {
      // The time left is worked out anew for each piece, so a sender that trickles bytes cannot
      // stretch the deadline.
      int64_t left = deadline_ms - NowMs();
      pollfd p = {fd, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    }
    ssize_t got = read(fd, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool SendFrame(int fd, unsigned char type, const char* data, uint32_t length) {
  unsigned char header[relay::kFrameHeaderSize];
  relay::EncodeFrameHeader(type, length, header);
  return bridge::WriteAll(fd, reinterpret_cast<char*>(header), sizeof header) && bridge::WriteAll(fd, data, length);
}

bool ReceiveFrame(int fd, unsigned char* type, uint32_t* length, int64_t deadline_ms) {
  unsigned char header[relay::kFrameHeaderSize];
  if (!ReadExactly(fd, reinterpret_cast<char*>(header), sizeof header, deadline_ms)) return false;
  *type = header[0];
  *length = relay::DecodeLength(header + 1);
  // The length comes from the other side, so it is checked against the buffer before any data is
  // read.
  return *length <= relay::kMaxFrameData && ReadExactly(fd, frame_data, *length, deadline_ms);
}

// A frame of `type` whose data, as text, fits `out`.
bool ReceiveText(int fd, unsigned char type, char* out, size_t out_size) {
  unsigned char got = 0;
  uint32_t length = 0;
  // A NUL inside the data is refused because the string functions used later would stop there and
  // see only part of what was sent.
  if (!ReceiveFrame(fd, &got, &length, NowMs() + relay::kProofTimeoutMs) || got != type ||
      length + 1 > out_size || std::memchr(frame_data, '\0', length) != nullptr)
    return false;
  std::memcpy(out, frame_data, length);
  out[length] = '\0';
  return true;
}

void SendExitCode(int fd, uint32_t code) {
  unsigned char bytes[4];
  // Lowest byte first: code 258 (0x102) goes out as 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(code >> (8 * i));
  SendFrame(fd, relay::kExitCode, reinterpret_cast<char*>(bytes), 4);
}

}  // namespace

void Refuse(int fd, uint32_t code, const char* format, ...) {
  // The reason is cut to fit; the engine's last line always follows it.
  static char output[2 * platform::posix::kMaxArgumentBytes + 64];
  // Space for the fatal line and the newlines around it is held back here, so the last snprintf
  // fits however long the reason is.
  const size_t room = sizeof output - sizeof relay::kEngineFatalLine - 2;
  int n = std::snprintf(output, room, "kavo-agent: ");
  va_list args;
  va_start(args, format);
  int reason = std::vsnprintf(output + n, room - static_cast<size_t>(n), format, args);
  va_end(args);
  // vsnprintf returns the length it wanted, not what it stored; the cap at room - 1 keeps `size`
  // on the text that is really there.
  size_t size = reason < 0 ? static_cast<size_t>(n) : std::min(room - 1, static_cast<size_t>(n + reason));
  std::fprintf(stderr, "%.*s\n", static_cast<int>(size), output);
  size += static_cast<size_t>(std::snprintf(output + size, sizeof output - size, "\n%s\n", relay::kEngineFatalLine));
  SendFrame(fd, relay::kOutput, output, static_cast<uint32_t>(size));
  SendExitCode(fd, code);
  close(fd);
}

namespace {

struct Bridge {
  pid_t pid = -1;
  int input = -1;   // the engine's standard input (packet mode: one answer per write)
  int output = -1;  // its standard output and error
};

// Starts the bridge in `folder` with `args` (argv[0] replaced by the
// bridge's path). Everything the child needs is ready before the fork.
bool StartBridge(const char* bridge, platform::posix::ArgumentVector* args, const char* folder, Bridge* out) {
  int input[2], output[2];
  // O_DIRECT keeps each write a packet of its own, so two answers written in quick succession are
  // not joined in one read.
  if (pipe2(input, O_CLOEXEC | O_DIRECT) != 0) return false;
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return false;
  }
  args->argv[0] = const_cast<char*>(bridge);
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The copies made by dup2 do not carry O_CLOEXEC and survive execv, while the original pipe
    // ends close there.
    if (dup2(input[0], 0) < 0 || dup2(output[1], 1) < 0 || dup2(output[1], 2) < 0 || chdir(folder) != 0)
      _exit(127);
    execv(bridge, args->argv);
    _exit(127);
  }
  // The parent must drop its copies of the child's ends: with output[1] still open here, CarryRun
  // would never see the end of the output.
  close(input[0]);
  close(output[1]);
  if (pid < 0) {
    close(input[1]);
    close(output[0]);
    return false;
  }
  out->pid = pid;
  out->input = input[1];
  out->output = output[0];
  return true;
}

uint32_t ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  // The shell's convention: a bridge killed by signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
  return 1;
}

// Carries frames between the relay and the bridge until the bridge's
// output ends; returns the bridge's exit code.
uint32_t CarryRun(int socket_fd, Bridge* bridge, platform::Handle exit_event) {
  bool relay_gone = false;
  int64_t kill_at = 0;
  for (;;) {
    // poll skips a negative descriptor, so a relay that has gone no longer wakes the loop.
    pollfd fds[2] = {{bridge->output, POLLIN, 0}, {relay_gone ? -1 : socket_fd, POLLIN, 0}};
    // Once the relay has gone, poll wakes at least every 200 ms so that the kill time is noticed
    // even when the bridge is silent.
    int ready = poll(fds, 2, relay_gone ? 200 : -1);
    if (ready < 0 && errno != EINTR) break;
    if (relay_gone && NowMs() >= kill_at) kill(bridge->pid, SIGKILL);
    // Output is handled before relay frames. After an interrupted poll both revents are still the
    // zeros set above, and the round ends without a read.
    if (fds[0].revents != 0) {
      ssize_t got = read(bridge->output, frame_data, sizeof frame_data);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      // Output is still read after the relay has gone, and then discarded, so that the bridge
      // cannot block on a full pipe while it stops.
      if (!relay_gone) SendFrame(socket_fd, relay::kOutput, frame_data, static_cast<uint32_t>(got));
      continue;
    }
    if (fds[1].revents == 0) continue;
    unsigned char type = 0;
    uint32_t length = 0;
    // A frame longer than kMaxFrameData also counts as the relay's end, since the stream cannot be
    // followed past it.
    if (!ReceiveFrame(socket_fd, &type, &length, 0)) {
      // The relay has ended (or was ended): so does the engine.
      relay_gone = true;
      kill_at = NowMs() + kBridgeStopMs;
      // A --version run has no exit event, so it is stopped by signal.
      if (exit_event != nullptr) platform::set_event(exit_event);
      else kill(bridge->pid, SIGTERM);
      continue;
    }
    if (type == relay::kInput && bridge->input >= 0) {
      // SIGPIPE is ignored since agent_main, so a bridge that closed its input shows up as a
      // failed write. Input then stays closed and later input frames are passed over.
      if (write(bridge->input, frame_data, length) != static_cast<ssize_t>(length)) {
        close(bridge->input);
        bridge->input = -1;
      }
    } else if (type == relay::kInputClosed && bridge->input >= 0) {
      close(bridge->input);
      bridge->input = -1;
    } else if (type == relay::kExitEvent && exit_event != nullptr) {
      platform::set_event(exit_event);
    }
  }
  // Closing the input before the wait lets a bridge that still reads see the end of its input.
  if (bridge->input >= 0) close(bridge->input);
  close(bridge->output);
  int status = 0;
  while (waitpid(bridge->pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ExitCodeOf(status);
}

// A folder of named events for this run alone, so that no other run's
// event can end the engine: the bridge inherits KAVO_EVENT_DIR.
bool MakeEventFolder(char* folder, size_t size) {
  const char* temp = std::getenv("TMPDIR");
  int n = std::snprintf(folder, size, "%s/kavo-agent-events.XXXXXX", temp != nullptr && temp[0] ? temp : "/tmp");
  // mkdtemp replaces the X's in `folder` itself, so the caller gets the real name.
  if (n <= 0 || static_cast<size_t>(n) >= size || mkdtemp(folder) == nullptr) return false;
  return setenv("KAVO_EVENT_DIR", folder, 1) == 0;
}

void RemoveEventFolder(const char* folder, const char* event) {
  char path[4096 + 256];
  // rmdir removes only an empty folder, so the event's file goes first.
  if (event != nullptr && std::snprintf(path, sizeof path, "%s/%s", folder, event) < static_cast<int>(sizeof path))
    unlink(path);
  rmdir(folder);
}

}  // namespace

void ServeRelay(int socket_fd, const char* bridge) {
  static char line[platform::posix::kMaxArgumentBytes];
  static char wine_folder[4096], folder[4096];
  static platform::posix::ArgumentVector args;
  const char* event = nullptr;
  if (!ReceiveText(socket_fd, relay::kCommandLine, line, sizeof line) ||
      !ReceiveText(socket_fd, relay::kWorkingFolder, wine_folder, sizeof wine_folder)) {
    std::fprintf(stderr, "kavo-agent: the relay sent no command line and folder\n");
    close(socket_fd);
    return;
  }
  if (!AcceptCommandLine(line, &args, &event)) {
    Refuse(socket_fd, 2, "refused to run \"%s\": only \"openvpn --version\" and \"openvpn --service EVENT 0 --config FILE\" with plain names", line);
    return;
  }
  if (!UnixPathOfWinePath(wine_folder, folder, sizeof folder)) {
    Refuse(socket_fd, 2, "refused to run \"%s\" in %s: the folder must be on Wine's drive Z:", line, wine_folder);
    return;
  }
  std::fprintf(stderr, "kavo-agent: running \"%s\" in %s\n", line, folder);
  char event_folder[4096];
  platform::Handle exit_event = nullptr;
  if (event != nullptr) {
    if (!MakeEventFolder(event_folder, sizeof event_folder) ||
        (exit_event = platform::create_event(true, false, event)) == nullptr) {
      Refuse(socket_fd, 1, "cannot make the exit event %s", event);
      return;
    }
  }
  Bridge run;
  // Reported when the bridge cannot be started, and the same code the child uses when its setup or
  // execv fails.
  uint32_t code = 127;
  if (StartBridge(bridge, &args, folder, &run))
    code = CarryRun(socket_fd, &run, exit_event);
  else
    std::fprintf(stderr, "kavo-agent: cannot start %s: %s\n", bridge, std::strerror(errno));
  std::fprintf(stderr, "kavo-agent: \"%s\" ended with exit code %u\n", line, code);
  SendExitCode(socket_fd, code);
  close(socket_fd);
  if (exit_event != nullptr) {
    // The event is closed before its file and folder are removed.
    platform::close_handle(exit_event);
    RemoveEventFolder(event_folder, event);
  }
}

}  // namespace agent
