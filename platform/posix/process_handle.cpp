#include "platform/posix/process_handle.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/error.h"

namespace platform {
namespace posix {

namespace {

void ReleaseProcess(const Resource& r) {
  if (r.fd >= 0) close(r.fd);
}

bool DuplicateProcess(const Resource& source, bool, Resource* copy) {
  *copy = source;
  if (source.fd < 0) return true;
  copy->fd = fcntl(source.fd, F_DUPFD_CLOEXEC, 0);
  if (copy->fd < 0) return fail_with_errno(errno);
  return true;
}

}  // namespace

const KindOps kProcessOps = {ReleaseProcess, DuplicateProcess};

int open_pidfd(pid_t pid) {
  long fd = syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);  // pidfds are close-on-exec
}

Handle open_process_handle(pid_t pid, int pidfd) {
  Resource r;
  r.pid = pid;
  r.fd = pidfd;
  Handle handle = handle_open(Kind::kProcess, r, &kProcessOps);
  if (handle == nullptr && pidfd >= 0) close(pidfd);
  return handle;
}

bool signal_process(const Resource& process, int signal) {
  long result = process.fd >= 0 ? syscall(SYS_pidfd_send_signal, process.fd, signal, nullptr, 0)
                                : kill(process.pid, signal);
  if (result != 0) return fail_with_errno(errno);
  return true;
}

bool process_ended(const Resource& process) {
  if (process.fd < 0) return kill(process.pid, 0) != 0 && errno == ESRCH;
  pollfd p = {process.fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

}  // namespace posix
}  // namespace platform
