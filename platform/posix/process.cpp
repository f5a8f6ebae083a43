// Starting processes: the argument split, and create_process by a double
// fork, so that the engine is nobody's child (no zombie is left behind) and
// has no controlling terminal. Its handle holds its pidfd
// (process_handle.h), opened while the intermediate child still keeps the
// engine's pid from being reused.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/command_line.h"
#include "platform/posix/error.h"
#include "platform/posix/handle_table.h"
#include "platform/posix/path.h"
#include "platform/posix/process_handle.h"
#include "platform/posix/raw_syscall.h"

namespace platform {

namespace posix {

bool split_command_line(const char* line, ArgumentVector* out) {
  size_t used = 0;
  bool fits = true;
  auto put = [&](char c) {
    if (used < kMaxArgumentBytes) out->text[used++] = c;
    else fits = false;
  };
  auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  const char* p = line;

  // The program's name: quotes toggle, backslashes are plain.
  out->argv[0] = out->text;
  bool quoted = false;
  for (; *p != '\0' && (quoted || !is_blank(*p)); ++p) {
    if (*p == '"') quoted = !quoted;
    else put(*p);
  }
  put('\0');
  out->argc = 1;

  quoted = false;
  for (;;) {
    while (is_blank(*p)) ++p;
    if (*p == '\0') break;
    if (out->argc == kMaxArguments) return false;
    out->argv[out->argc++] = out->text + (used < kMaxArgumentBytes ? used : 0);
    for (;;) {
      bool copy = true;
      size_t backslashes = 0;
      for (; *p == '\\'; ++p) ++backslashes;
      if (*p == '"') {
        if (backslashes % 2 == 0) {
          if (quoted && p[1] == '"') {
            ++p;  // "" inside quotes: one literal quote
          } else {
            copy = false;
            quoted = !quoted;
          }
        }
        backslashes /= 2;
      }
      for (; backslashes > 0; --backslashes) put('\\');
      if (*p == '\0' || (!quoted && is_blank(*p))) break;
      if (copy) put(*p);
      ++p;
    }
    put('\0');
  }
  out->argv[out->argc] = nullptr;
  return fits;
}

}  // namespace posix

using posix::Kind;

namespace {

// What the children tell the parent through the report pipe.
enum ReportTag : int {
  kReportPid = 1,     // value: the engine's pid (from the intermediate child)
  kReportForkFailed,  // value: errno
  kReportChdirFailed,
  kReportSetupFailed,
  kReportExecFailed,
};
struct Report {
  int tag;
  int value;
};

// Everything the engine's process needs, made ready before fork, so that
// the children need no memory and take no lock.
struct Launch {
  char path[PATH_MAX];
  char working_dir[PATH_MAX];  // empty: the parent's
  posix::ArgumentVector args;
  bool use_std_handles = false;
  int std_fds[3] = {-1, -1, -1};  // -1: /dev/null
  bool inherit_handles = false;
  bool set_nice = false;
  int nice = 0;
  int report_fd = -1;
  // The intermediate child waits on it (it reads its end of the file) until
  // the parent has the engine's pidfd: till then the engine is its child,
  // and its pid, even once it has ended, is no other process's.
  int hold_fd = -1;
  int hold_write_fd = -1;  // the parent's end, closed in the children
};

// The children below make raw system calls only (raw_syscall.h says why).
KAVO_AFTER_FORK void SendReport(int fd, int tag, int value) {
  Report r = {tag, value};
  while (posix::raw::write_bytes(fd, &r, sizeof r) < 0 && errno == EINTR) {
  }
}

[[noreturn]] KAVO_AFTER_FORK void FailInChild(const Launch& l, int tag) {
  SendReport(l.report_fd, tag, errno);
  posix::raw::exit_process(127);
}

// Closes every descriptor from 3 up but the report pipe, which closes itself
// at exec.
KAVO_AFTER_FORK void CloseUninherited(int keep) {
  if (keep > 3) posix::raw::close_fd_range(3, static_cast<unsigned>(keep) - 1);
  if (posix::raw::close_fd_range(static_cast<unsigned>(keep) + 1, ~0u) == 0) return;
  for (int fd = 3; fd < 65536; ++fd) {  // a kernel without close_range
    if (fd != keep) posix::raw::close_fd(fd);
  }
}

// The engine's process, between fork and exec. Every signal is blocked on
// entry (the parent blocked them around fork), so that no handler of the
// host runs here.
[[noreturn]] KAVO_AFTER_FORK void RunEngineChild(const Launch& l) {
  namespace raw = posix::raw;
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) raw::default_signal_action(s);
  }
  // Without the right to raise it, the engine keeps the normal priority.
  if (l.set_nice) raw::set_nice(l.nice);
  if (l.working_dir[0] != '\0' && raw::change_folder(l.working_dir) != 0) FailInChild(l, kReportChdirFailed);

  if (l.use_std_handles) {
    // Copies above 2 first, so that a source that is itself 0, 1 or 2 is
    // not overwritten before it is used.
    int copies[3];
    for (int i = 0; i < 3; ++i) {
      int source = l.std_fds[i] >= 0 ? l.std_fds[i]
                                     : static_cast<int>(raw::open_path("/dev/null", O_RDWR | O_CLOEXEC));
      copies[i] = source < 0 ? -1 : static_cast<int>(raw::control_fd(source, F_DUPFD_CLOEXEC, 3));
      if (copies[i] < 0) FailInChild(l, kReportSetupFailed);
    }
    for (int i = 0; i < 3; ++i) {
      if (raw::duplicate_onto(copies[i], i) < 0) FailInChild(l, kReportSetupFailed);
    }
  }
  for (int i = 0; i < 3; ++i) {
    long flags = raw::control_fd(i, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) != 0) raw::control_fd(i, F_SETFD, flags & ~FD_CLOEXEC);
  }
  // With inheritance on, every descriptor without FD_CLOEXEC (the
  // inheritable handles) goes to the engine, as on Win32.
  if (!l.inherit_handles) CloseUninherited(l.report_fd);

  raw::unblock_all_signals();
  raw::execute(l.path, l.args.argv, environ);
  FailInChild(l, kReportExecFailed);
}

// The intermediate child: a new session without a terminal, whose child
// (the engine) is adopted by init when this one exits at once.
[[noreturn]] KAVO_AFTER_FORK void RunIntermediateChild(const Launch& l) {
  posix::raw::set_session();
  pid_t pid = posix::raw::fork_process();
  if (pid == 0) RunEngineChild(l);
  if (pid < 0) SendReport(l.report_fd, kReportForkFailed, errno);
  else SendReport(l.report_fd, kReportPid, pid);
  posix::raw::close_fd(l.hold_write_fd);
  char byte;
  while (posix::raw::read_bytes(l.hold_fd, &byte, 1) < 0 && errno == EINTR) {
  }
  posix::raw::exit_process(0);
}

// The nice value of a Win32 priority class; false for none.
bool NiceForPriorityClass(uint32_t creation_flags, int* nice) {
  struct ClassNice {
    uint32_t flag;
    int nice;
  };
  static const ClassNice kClasses[] = {
      {kIdlePriorityClass, 19},        {kBelowNormalPriorityClass, 10},
      {kNormalPriorityClass, 0},       {kAboveNormalPriorityClass, -5},
      {kHighPriorityClass, -10},
  };
  for (const ClassNice& c : kClasses) {
    if ((creation_flags & c.flag) != 0) {
      *nice = c.nice;
      return true;
    }
  }
  return false;
}

// The application's path with '/' separators, made absolute against the
// parent's current folder (the child changes folder before exec).
bool ResolveApplication(const char* application, char* path, size_t size) {
  char converted[PATH_MAX];
  if (!posix::copy_path(application, converted, sizeof converted))
    return posix::fail_with(posix::kErrorFilenameTooLong);
  if (converted[0] == '/') {
    std::memcpy(path, converted, std::strlen(converted) + 1);
    return true;
  }
  if (getcwd(path, size) == nullptr) return posix::fail_with_errno(errno);
  size_t length = std::strlen(path);
  if (length + 1 + std::strlen(converted) + 1 > size)
    return posix::fail_with(posix::kErrorFilenameTooLong);
  path[length] = '/';
  std::memcpy(path + length + 1, converted, std::strlen(converted) + 1);
  return true;
}

// A descriptor above 2, so that dup2 onto 0, 1, 2 in the child cannot
// overwrite it.
int AboveStdStreams(int fd) {
  if (fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

// Reads the children's reports until every write end has closed (the
// engine's at its exec). At the engine's pid its pidfd is opened into
// *pidfd, and the intermediate child is let go (`hold_fd` closed), which
// closes its end of the reports. Returns the engine's pid, or 0 with the
// last error set.
pid_t CollectReports(int fd, int* hold_fd, int* pidfd) {
  pid_t pid = 0;
  int failed_tag = 0, failed_errno = 0;
  for (;;) {
    Report r;
    ssize_t n = read(fd, &r, sizeof r);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof r)) break;
    if (r.tag == kReportPid) {
      pid = r.value;
      if (pid > 0) *pidfd = posix::open_pidfd(pid);
      close(*hold_fd);
      *hold_fd = -1;
    } else if (r.tag == kReportForkFailed) {
      failed_tag = r.tag;
      failed_errno = r.value;
      close(*hold_fd);
      *hold_fd = -1;
    } else {
      failed_tag = r.tag;
      failed_errno = r.value;
    }
  }
  if (failed_tag == kReportChdirFailed) {
    posix::fail_with(posix::kErrorDirectory);  // as Win32 for a bad working folder
    return 0;
  }
  if (failed_tag != 0) {
    posix::fail_with_errno(failed_errno);
    return 0;
  }
  if (pid <= 0) {
    posix::fail_with(posix::kErrorGenFailure);
    return 0;
  }
  return pid;
}

// Two pipes above the standard streams, close-on-exec; false with the
// last error set.
bool MakeChildPipe(int (&ends)[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) return posix::fail_with_errno(errno);
  ends[0] = AboveStdStreams(ends[0]);
  ends[1] = AboveStdStreams(ends[1]);
  if (ends[0] >= 0 && ends[1] >= 0) return true;
  posix::fail_with_errno(errno);
  if (ends[0] >= 0) close(ends[0]);
  if (ends[1] >= 0) close(ends[1]);
  return false;
}

// The engine's pid, or 0 with the last error set; its pidfd (or -1) in
// *pidfd.
pid_t ForkEngine(Launch& l, int* pidfd) {
  int report[2];
  int hold[2];
  if (!MakeChildPipe(report)) return 0;
  if (!MakeChildPipe(hold)) {
    close(report[0]);
    close(report[1]);
    return 0;
  }
  l.report_fd = report[1];
  l.hold_fd = hold[0];
  l.hold_write_fd = hold[1];

  sigset_t all, old_mask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  pid_t middle = posix::raw::fork_process();
  if (middle == 0) RunIntermediateChild(l);
  int fork_errno = errno;
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  close(report[1]);
  close(hold[0]);

  pid_t pid = 0;
  int hold_fd = hold[1];
  if (middle < 0) {
    posix::fail_with_errno(fork_errno);
  } else {
    pid = CollectReports(report[0], &hold_fd, pidfd);
    if (hold_fd >= 0) close(hold_fd);  // no pid came: the child is let go all the same
    hold_fd = -1;
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (hold_fd >= 0) close(hold_fd);
  close(report[0]);
  if (pid == 0 && *pidfd >= 0) {
    close(*pidfd);
    *pidfd = -1;
  }
  return pid;
}

}  // namespace

void get_startup_info(StartupInfo* info) {
  std::memset(info, 0, sizeof *info);
  info->size = 68;  // as GetStartupInfoA gives a 32-bit process
}

bool create_process(const char* application, const char* command_line, bool inherit_handles,
                    uint32_t creation_flags, const char* working_dir, const StartupInfo* startup,
                    ProcessInfo* info) {
  if (injected_failure(Fault::ProcessCreate)) return false;
  Launch l;
  if (command_line == nullptr) command_line = "";
  if (!posix::split_command_line(command_line, &l.args))
    return posix::fail_with(kErrorInvalidParameter);
  // Without an application, the command line's first word names it.
  if (application == nullptr) application = l.args.argv[0];
  if (application[0] == '\0') return posix::fail_with(kErrorInvalidParameter);
  if (!ResolveApplication(application, l.path, sizeof l.path)) return false;
  if (l.args.argv[0][0] == '\0' && command_line[0] == '\0') l.args.argv[0] = l.path;

  l.working_dir[0] = '\0';
  if (working_dir != nullptr && !posix::copy_path(working_dir, l.working_dir, sizeof l.working_dir))
    return posix::fail_with(posix::kErrorFilenameTooLong);
  l.set_nice = NiceForPriorityClass(creation_flags, &l.nice);
  l.inherit_handles = inherit_handles;

  // The standard handles stay in use (their descriptors open) until the
  // engine has its copies.
  l.use_std_handles = startup != nullptr && (startup->flags & kStartfUseStdHandles) != 0;
  Handle std_handles[3] = {nullptr, nullptr, nullptr};
  if (l.use_std_handles) {
    std_handles[0] = startup->std_input;
    std_handles[1] = startup->std_output;
    std_handles[2] = startup->std_error;
  }
  posix::HandleUse in(std_handles[0], Kind::kPipe), out(std_handles[1], Kind::kPipe),
      err(std_handles[2], Kind::kPipe);
  const posix::HandleUse* uses[3] = {&in, &out, &err};
  for (int i = 0; i < 3; ++i) {
    if (std_handles[i] == nullptr) continue;
    if (!uses[i]->ok()) return posix::fail_with(kErrorInvalidHandle);
    l.std_fds[i] = uses[i]->resource().fd;
  }

  int pidfd = -1;
  pid_t pid = ForkEngine(l, &pidfd);
  if (pid == 0) return false;

  Handle thread = posix::handle_open(Kind::kThread, posix::Resource{}, &posix::kPlainOps);
  if (thread == nullptr) {  // the table is full: the engine is ended again
    posix::Resource r;
    r.pid = pid;
    r.fd = pidfd;
    posix::signal_process(r, SIGKILL);
    if (pidfd >= 0) close(pidfd);
    return posix::fail_with(kErrorNotEnoughMemory);
  }
  // Without a pidfd the kill below goes by the pid, which is still the
  // engine's: it is running or was only just ended.
  Handle process = posix::open_process_handle(pid, pidfd);
  if (process == nullptr) {
    kill(pid, SIGKILL);
    posix::handle_close(thread, Kind::kThread);
    return posix::fail_with(kErrorNotEnoughMemory);
  }
  info->process = process;
  info->thread = thread;
  info->process_id = static_cast<uint32_t>(pid);
  return true;
}

}  // namespace platform
