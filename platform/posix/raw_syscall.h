// System calls made straight to the kernel, for the children of
// create_process between fork and exec. The C library's wrappers are not
// enough there: a sanitizer runtime (and any other interposer) wraps them
// with locks that another thread of the parent may have held at the fork,
// and the child would wait on them for ever.
//
// For the same reason everything that runs there is built without sanitizer
// instrumentation (KAVO_AFTER_FORK): ThreadSanitizer's runtime records a
// function's entry and each memory access in a trace whose lock another
// thread of the parent may hold, and the child hangs before its exec.
#ifndef KAVO_PLATFORM_POSIX_RAW_SYSCALL_H
#define KAVO_PLATFORM_POSIX_RAW_SYSCALL_H

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#if defined(__has_attribute)
#if __has_attribute(disable_sanitizer_instrumentation)
#define KAVO_AFTER_FORK __attribute__((disable_sanitizer_instrumentation))
#endif
#endif
#ifndef KAVO_AFTER_FORK
#define KAVO_AFTER_FORK
#endif

namespace platform {
namespace posix {
namespace raw {

// Every call returns what the kernel returns, with errno set on failure.
KAVO_AFTER_FORK inline long call(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
  return ::syscall(number, a, b, c, d);
}

// A new process from the calling thread, as fork without its handlers.
KAVO_AFTER_FORK inline pid_t fork_process() { return static_cast<pid_t>(call(SYS_clone, SIGCHLD)); }

KAVO_AFTER_FORK inline long set_session() { return call(SYS_setsid); }

KAVO_AFTER_FORK inline long write_bytes(int fd, const void* data, size_t size) {
  return call(SYS_write, fd, reinterpret_cast<long>(data), static_cast<long>(size));
}

KAVO_AFTER_FORK inline long read_bytes(int fd, void* data, size_t size) {
  return call(SYS_read, fd, reinterpret_cast<long>(data), static_cast<long>(size));
}

KAVO_AFTER_FORK inline long open_path(const char* path, int flags) {
  return call(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path), flags);
}

KAVO_AFTER_FORK inline long close_fd(int fd) { return call(SYS_close, fd); }

// Fails for fd == to, which the callers never pass.
KAVO_AFTER_FORK inline long duplicate_onto(int fd, int to) { return call(SYS_dup3, fd, to, 0); }

KAVO_AFTER_FORK inline long control_fd(int fd, int command, long argument = 0) {
  return call(SYS_fcntl, fd, command, argument);
}

KAVO_AFTER_FORK inline long close_fd_range(unsigned first, unsigned last) {
#if defined(SYS_close_range)
  return call(SYS_close_range, first, last, 0);
#else
  errno = ENOSYS;
  return -1;
#endif
}

KAVO_AFTER_FORK inline long change_folder(const char* path) { return call(SYS_chdir, reinterpret_cast<long>(path)); }

KAVO_AFTER_FORK inline long set_nice(int nice) { return call(SYS_setpriority, PRIO_PROCESS, 0, nice); }

// The default action for `signal`. The kernel's record of an action is all
// zeros for SIG_DFL with no flags and an empty mask, whatever its layout.
KAVO_AFTER_FORK inline long default_signal_action(int signal) {
  long action[8] = {};
  return call(SYS_rt_sigaction, signal, reinterpret_cast<long>(action), 0, _NSIG / 8);
}

KAVO_AFTER_FORK inline long unblock_all_signals() {
  unsigned long none[_NSIG / (8 * sizeof(unsigned long))] = {};
  return call(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(none), 0, _NSIG / 8);
}

KAVO_AFTER_FORK inline long execute(const char* path, char* const* argv, char* const* envp) {
  return call(SYS_execve, reinterpret_cast<long>(path), reinterpret_cast<long>(argv),
              reinterpret_cast<long>(envp));
}

[[noreturn]] KAVO_AFTER_FORK inline void exit_process(int status) {
  for (;;) call(SYS_exit_group, status);
}

}  // namespace raw
}  // namespace posix
}  // namespace platform

#endif  // KAVO_PLATFORM_POSIX_RAW_SYSCALL_H
