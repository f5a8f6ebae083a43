// A scripted stand-in for the OpenVPN engine, for tests. Placed as
// bin/openvpn.exe in a working folder, it keeps the engine's contract:
//
//   openvpn --version
//       runs the [version] section of the script;
//   openvpn --service EVENT 0 --config FILE
//       runs the [service] section; `wait_exit` waits for the named event.
//
// The script is "standin.script" beside the executable. Each line is one
// command; text after the command is taken as it stands:
//
//   out TEXT          TEXT and "\n" on standard output
//   err TEXT          TEXT and "\n" on standard error
//   write TEXT        TEXT with C escapes (\n \r \t \\ \0 \xHH), nothing
//                     added, on standard output
//   read N            reads N bytes of standard input (fewer at its end)
//   unread            records the bytes waiting unread in the standard
//                     input pipe: "unread N" (before any read: a read
//                     may buffer more than it takes)
//   wait_unread N MS  waits until at least N bytes wait unread in the
//                     standard input pipe (an answer has come), or MS
//   sleep MS          pauses, deaf to the exit event (an engine that
//                     ignores it)
//   pause MS          pauses as a real engine does: the exit event ends
//                     the engine in the pause (exit code 0)
//   wait_exit [MS]    waits for the exit event (for ever, or MS)
//   stamp NAME        records the moment: "stamp NAME MS" (the platform's
//                     monotonic milliseconds, the clock of every process)
//   exit CODE         ends with that exit code
//
// An engine that comes online and then restarts its tunnel, as a lost
// server or a SIGUSR1 makes it:
//
//   [service]
//   out Initialization Sequence Completed
//   pause 500
//   out SIGUSR1[hard,] received, process restarting
//   pause 500
//   out Initialization Sequence Completed
//   pause 60000
//
// Without a script the version section prints a 2.6 version line and the
// service section waits for the exit event; a script without a [version]
// section gets that version line too. Lines before any section header
// belong to [version].
//
// What it receives is appended to "standin.record" beside the executable,
// one fact per line: "start PID MODE", "cmdline TEXT" (Windows), "arg N TEXT", "cwd PATH",
// "priority VALUE", "stdin HEX", "unread N", "event NAME
// signalled|timeout|missing", "end PID CODE".
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "tools/standin_os.h"

namespace {

char record_path[4096 + 32];

void Record(const char* format, ...) {
  std::FILE* f = StandinOpen(record_path, "ab");
  if (f == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(f, format, args);
  va_end(args);
  std::fputc('\n', f);
  std::fclose(f);
}

void WriteOut(std::FILE* stream, const char* data, size_t n) {
  std::fwrite(data, 1, n, stream);
  std::fflush(stream);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes C escapes of `text` into out; returns the byte count.
size_t Unescape(const char* text, char* out, size_t size) {
  size_t n = 0;
  for (const char* p = text; *p != '\0' && n < size; ++p) {
    if (*p != '\\' || p[1] == '\0') {
      out[n++] = *p;
      continue;
    }
    ++p;
    switch (*p) {
      case 'n': out[n++] = '\n'; break;
      case 'r': out[n++] = '\r'; break;
      case 't': out[n++] = '\t'; break;
      case '0': out[n++] = '\0'; break;
      case 'x': {
        int hi = HexValue(p[1]);
        int lo = hi < 0 ? -1 : HexValue(p[2]);
        if (lo < 0) {
          out[n++] = 'x';
        } else {
          out[n++] = static_cast<char>(hi * 16 + lo);
          p += 2;
        }
        break;
      }
      default: out[n++] = *p; break;
    }
  }
  return n;
}

void ReadInput(long count) {
  static char buffer[65536];
  static char hex[2 * sizeof buffer + 1];
  if (count < 0 || count > static_cast<long>(sizeof buffer)) count = sizeof buffer;
  size_t got = 0;
  while (got < static_cast<size_t>(count)) {
    size_t n = std::fread(buffer + got, 1, static_cast<size_t>(count) - got, stdin);
    if (n == 0) break;
    got += n;
  }
  for (size_t i = 0; i < got; ++i)
    std::snprintf(hex + 2 * i, 3, "%02x", static_cast<unsigned char>(buffer[i]));
  hex[2 * got] = '\0';
  Record("stdin %s", hex);
}

// "N MS": waits until N bytes wait unread in the standard input, for at
// most MS real milliseconds.
void WaitUnread(const char* argument) {
  char* rest = nullptr;
  const long count = std::strtol(argument, &rest, 10);
  const uint64_t deadline = platform::monotonic_ms() + std::strtoul(rest, nullptr, 10);
  while (StandinUnreadInput() < count && platform::monotonic_ms() < deadline) StandinSleep(1);
}

// Waits up to `ms` for the exit event; true when it came (recorded as
// "event NAME signalled"). Without an event it is a plain pause.
bool PauseUntilExit(const char* event_name, uint32_t ms) {
  platform::Handle event = event_name != nullptr ? platform::open_event(event_name) : nullptr;
  if (event == nullptr) {
    StandinSleep(ms);
    return false;
  }
  bool signalled = platform::wait_event(event, ms);
  platform::close_handle(event);
  if (signalled) Record("event %s signalled", event_name);
  return signalled;
}

void WaitExit(const char* event_name, const char* argument) {
  uint32_t timeout = platform::kWaitForever;
  if (argument[0] != '\0') timeout = static_cast<uint32_t>(std::strtoul(argument, nullptr, 10));
  if (event_name == nullptr) {
    Record("event - missing");
    return;
  }
  platform::Handle event = platform::open_event(event_name);
  if (event == nullptr) {
    Record("event %s missing", event_name);
    return;
  }
  bool signalled = platform::wait_event(event, timeout);
  platform::close_handle(event);
  Record("event %s %s", event_name, signalled ? "signalled" : "timeout");
}

const char kDefaultScript[] =
    "[version]\n"
    "out OpenVPN 2.6.14 x86_64-standin [SSL (OpenSSL)] [LZO] [LZ4] [EPOLL]\n"
    "out library versions: OpenSSL 3.0, LZO 2.10\n"
    "[service]\n"
    "wait_exit\n";

// Runs the commands of `section`; returns the exit code.
int RunScript(char* script, const char* section, const char* event_name) {
  bool in_section = std::strcmp(section, "[version]") == 0;
  for (char* line = std::strtok(script, "\n"); line != nullptr; line = std::strtok(nullptr, "\n")) {
    size_t len = std::strlen(line);
    if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';
    if (line[0] == '[') {
      in_section = std::strcmp(line, section) == 0;
      continue;
    }
    if (!in_section || line[0] == '#' || line[0] == '\0') continue;

    char* argument = std::strchr(line, ' ');
    if (argument != nullptr) *argument++ = '\0'; else argument = line + len;

    if (std::strcmp(line, "out") == 0 || std::strcmp(line, "err") == 0) {
      std::FILE* stream = line[0] == 'o' ? stdout : stderr;
      WriteOut(stream, argument, std::strlen(argument));
      WriteOut(stream, "\n", 1);
    } else if (std::strcmp(line, "write") == 0) {
      static char bytes[65536];
      WriteOut(stdout, bytes, Unescape(argument, bytes, sizeof bytes));
    } else if (std::strcmp(line, "read") == 0) {
      ReadInput(std::strtol(argument, nullptr, 10));
    } else if (std::strcmp(line, "unread") == 0) {
      Record("unread %ld", StandinUnreadInput());
    } else if (std::strcmp(line, "wait_unread") == 0) {
      WaitUnread(argument);
    } else if (std::strcmp(line, "sleep") == 0) {
      StandinSleep(static_cast<unsigned>(std::strtoul(argument, nullptr, 10)));
    } else if (std::strcmp(line, "pause") == 0) {
      if (PauseUntilExit(event_name, static_cast<uint32_t>(std::strtoul(argument, nullptr, 10)))) return 0;
    } else if (std::strcmp(line, "stamp") == 0) {
      Record("stamp %s %llu", argument, static_cast<unsigned long long>(platform::monotonic_ms()));
    } else if (std::strcmp(line, "wait_exit") == 0) {
      WaitExit(event_name, argument);
    } else if (std::strcmp(line, "exit") == 0) {
      return std::atoi(argument);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  StandinPrepareStreams();
  static char folder[4096];
  if (!StandinExecutableFolder(folder, sizeof folder)) return 90;
  std::snprintf(record_path, sizeof record_path, "%s/standin.record", folder);

  bool service = argc > 2 && std::strcmp(argv[1], "--service") == 0;
  const char* section = service ? "[service]" : "[version]";
  const char* event_name = service ? argv[2] : nullptr;

  Record("start %lu %s", StandinProcessId(), service ? "service" : "version");
  if (StandinCommandLine() != nullptr) Record("cmdline %s", StandinCommandLine());
  for (int i = 0; i < argc; ++i) Record("arg %d %s", i, argv[i]);
  char cwd[4096];
  if (StandinCurrentFolder(cwd, sizeof cwd)) Record("cwd %s", cwd);
  Record("priority %ld", StandinPriority());

  static char script[1 << 20];
  char script_path[4096 + 32];
  std::snprintf(script_path, sizeof script_path, "%s/standin.script", folder);
  std::FILE* f = StandinOpen(script_path, "rb");
  if (f != nullptr) {
    size_t n = std::fread(script, 1, sizeof script - 1, f);
    script[n] = '\0';
    std::fclose(f);
  } else {
    std::snprintf(script, sizeof script, "%s", kDefaultScript);
  }

  // A script that starts with another section and has no [version] one
  // still answers --version as a 2.6 engine.
  if (!service && script[0] == '[' && std::strstr(script, "[version]") == nullptr)
    std::snprintf(script, sizeof script, "%s", kDefaultScript);
  int code = RunScript(script, section, event_name);
  Record("end %lu %d", StandinProcessId(), code);
  return code;
}
