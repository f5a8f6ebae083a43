// A scripted engine for the bridge's tests, found by the bridge as
// "openvpn" on PATH. It takes the bridge's command lines:
//
//   openvpn --version
//       prints kFakeVersionOutput (standard output and standard error) and
//       exits with 1;
//   openvpn --config FILE --management PATH unix --management-client ...
//       runs FILE as a script, one command a line:
//
//   out TEXT        TEXT and "\n" on standard output
//   connect         connects to the management socket PATH
//   send TEXT       TEXT and "\r\n" to the management connection
//   expect N        reads N lines from the management connection, records
//                   each ("got LINE") and answers each with "SUCCESS: ..."
//   ignore_term     from now on SIGTERM is ignored (recorded: "ignoring SIGTERM")
//   wait            waits for a signal
//   exit CODE       ends with that exit code
//
// It records in "fake_engine.record" in its working folder, one fact a
// line: "start PID", "parent PID", "arg N TEXT", "cwd PATH", "stdin null"
// or "stdin other", "got LINE", "ignoring SIGTERM", "signal N", "end CODE".
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/e2e/fake_engine.h"

namespace {

int g_record = -1;
bool g_term_ignored = false;

void Record(const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n < 0) return;
  size_t length = static_cast<size_t>(n) < sizeof line - 1 ? static_cast<size_t>(n) : sizeof line - 2;
  line[length++] = '\n';
  ssize_t ignored = write(g_record, line, length);  // O_APPEND: one line, one write
  (void)ignored;
}

void OnSignal(int signal) {
  char line[32];
  int n = std::snprintf(line, sizeof line, "signal %d\n", signal);
  ssize_t ignored = write(g_record, line, static_cast<size_t>(n));
  (void)ignored;
  _exit(0);
}

// Waits for SIGINT or (unless it is ignored) SIGTERM, and ends as its
// handler does. The signals are taken with sigwaitinfo, not through the
// handler: a blocked signal stays pending until it is taken, where a
// runtime that defers handlers (ThreadSanitizer's) may hold one back.
[[noreturn]] void WaitForStop() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  // An ignored SIGTERM stays out: Linux keeps a blocked signal pending even
  // when it is ignored.
  if (!g_term_ignored) sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  for (;;) {
    int taken = sigwaitinfo(&stop, nullptr);
    if (taken > 0) OnSignal(taken);
  }
}

bool StdinIsNull() {
  struct stat in, null;
  return fstat(STDIN_FILENO, &in) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) &&
         in.st_rdev == null.st_rdev;
}

int Connect(const char* path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Record("connect failed %s", std::strerror(errno));
    return -1;
  }
  return fd;
}

// One line from the connection, without its line end; false at its end.
bool ReadLine(int fd, char* line, size_t size) {
  size_t used = 0;
  for (;;) {
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') break;
    if (used + 1 < size) line[used++] = c;
  }
  line[used] = '\0';
  return true;
}

void WriteText(int fd, const char* text, const char* end) {
  char line[2048];
  int n = std::snprintf(line, sizeof line, "%s%s", text, end);
  ssize_t ignored = write(fd, line, static_cast<size_t>(n));
  (void)ignored;
}

int RunScript(const char* script_path, const char* management_path) {
  std::FILE* script = std::fopen(script_path, "r");
  if (script == nullptr) {
    Record("no script %s", script_path);
    return 2;
  }
  int connection = -1;
  char line[2048];
  while (std::fgets(line, sizeof line, script) != nullptr) {
    line[std::strcspn(line, "\r\n")] = '\0';
    char* argument = std::strchr(line, ' ');
    if (argument != nullptr) *argument++ = '\0';
    else argument = line + std::strlen(line);

    if (std::strcmp(line, "out") == 0) {
      WriteText(STDOUT_FILENO, argument, "\n");
    } else if (std::strcmp(line, "connect") == 0) {
      connection = Connect(management_path);
    } else if (std::strcmp(line, "send") == 0) {
      WriteText(connection, argument, "\r\n");
    } else if (std::strcmp(line, "expect") == 0) {
      for (long i = std::strtol(argument, nullptr, 10); i > 0; --i) {
        char got[2048];
        if (!ReadLine(connection, got, sizeof got)) {
          Record("management ended");
          break;
        }
        Record("got %s", got);
        WriteText(connection, "SUCCESS: taken", "\r\n");
      }
    } else if (std::strcmp(line, "ignore_term") == 0) {
      signal(SIGTERM, SIG_IGN);
      g_term_ignored = true;
      Record("ignoring SIGTERM");
    } else if (std::strcmp(line, "wait") == 0) {
      WaitForStop();
    } else if (std::strcmp(line, "exit") == 0) {
      int code = std::atoi(argument);
      Record("end %d", code);
      return code;
    }
  }
  Record("end 0");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs(kFakeVersionStdout, stdout);
    std::fputs(kFakeVersionStderr, stderr);
    return kFakeVersionExitCode;
  }
  g_record = open("fake_engine.record", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  Record("start %d", static_cast<int>(getpid()));
  Record("parent %d", static_cast<int>(getppid()));
  const char* config = nullptr;
  const char* management = nullptr;
  for (int i = 1; i < argc; ++i) {
    Record("arg %d %s", i, argv[i]);
    if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) config = argv[i + 1];
    if (std::strcmp(argv[i], "--management") == 0 && i + 1 < argc) management = argv[i + 1];
  }
  char cwd[PATH_MAX];
  Record("cwd %s", getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?");
  Record("stdin %s", StdinIsNull() ? "null" : "other");
  if (config == nullptr || management == nullptr) {
    Record("end 2");
    return 2;
  }
  return RunScript(config, management);
}
