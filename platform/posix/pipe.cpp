// Anonymous pipes, handle duplication, reads and writes.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/posix/error.h"
#include "platform/posix/handle_table.h"

namespace platform {

using posix::Kind;
using posix::Resource;

namespace {

void ClosePipeEnd(const Resource& r) { close(r.fd); }

// A second descriptor of the same pipe end; FD_CLOEXEC decides whether the
// children that inherit handles get it.
bool DuplicatePipeEnd(const Resource& source, bool inheritable, Resource* copy) {
  int fd = fcntl(source.fd, inheritable ? F_DUPFD : F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return posix::fail_with_errno(errno);
  *copy = source;
  copy->fd = fd;
  copy->inheritable = inheritable;
  return true;
}

const posix::KindOps kPipeOps = {ClosePipeEnd, DuplicatePipeEnd};

// One write() with SIGPIPE blocked in this thread, so that a reader that has
// gone gives EPIPE and never ends the process. A SIGPIPE that the write
// raised is taken off the thread's pending set before the old mask returns;
// one that was pending before the write is left alone.
ssize_t WriteWithoutSigpipe(int fd, const void* data, size_t size) {
  sigset_t sigpipe, old_mask, pending;
  sigemptyset(&sigpipe);
  sigaddset(&sigpipe, SIGPIPE);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &sigpipe, &old_mask);

  ssize_t written;
  do {
    written = write(fd, data, size);
  } while (written < 0 && errno == EINTR);
  int saved = errno;

  if (written < 0 && saved == EPIPE && !was_pending) {
    const timespec zero = {0, 0};
    while (sigtimedwait(&sigpipe, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved;
  return written;
}

}  // namespace

bool create_pipe(Handle* read_end, Handle* write_end, bool inheritable) {
  if (injected_failure(Fault::PipeCreate)) return false;
  int fds[2];
  if (pipe2(fds, inheritable ? 0 : O_CLOEXEC) != 0) return posix::fail_with_errno(errno);
  Resource r;
  r.inheritable = inheritable;
  r.fd = fds[0];
  Handle reader = posix::handle_open(Kind::kPipe, r, &kPipeOps);
  r.fd = fds[1];
  Handle writer = reader == nullptr ? nullptr : posix::handle_open(Kind::kPipe, r, &kPipeOps);
  if (writer == nullptr) {  // table full: last error set
    if (reader != nullptr) posix::handle_close(reader, Kind::kPipe);
    else close(fds[0]);
    close(fds[1]);
    return false;
  }
  *read_end = reader;
  *write_end = writer;
  return true;
}

bool duplicate_handle(Handle source, Handle* target, bool inheritable) {
  if (injected_failure(Fault::HandleDuplicate)) return false;
  posix::HandleUse use(source, Kind::kAny);
  if (!use.ok()) return false;
  if (use.ops()->duplicate == nullptr) return posix::fail_with(kErrorInvalidHandle);
  Resource copy;
  if (!use.ops()->duplicate(use.resource(), inheritable, &copy)) return false;
  Handle handle = posix::handle_open(use.kind(), copy, use.ops());
  if (handle == nullptr) {
    uint32_t error = last_error();
    if (use.ops()->release != nullptr) use.ops()->release(copy);
    return posix::fail_with(error);
  }
  *target = handle;
  return true;
}

bool read_file(Handle handle, void* buffer, uint32_t size, uint32_t* bytes_read) {
  if (bytes_read != nullptr) *bytes_read = 0;
  posix::HandleUse use(handle, Kind::kPipe);
  if (!use.ok()) return false;
  // read() of 0 bytes says nothing about the writers; Win32 succeeds.
  if (size == 0) return true;
  ssize_t n;
  do {
    n = read(use.resource().fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return posix::fail_with_errno(errno);
  if (n == 0) return posix::fail_with(kErrorBrokenPipe);  // every writer has gone
  if (bytes_read != nullptr) *bytes_read = static_cast<uint32_t>(n);
  return true;
}

bool pipe_unread_bytes(Handle read_end, uint32_t* count) {
  *count = 0;
  posix::HandleUse use(read_end, Kind::kPipe);
  if (!use.ok()) return false;
  int unread = 0;
  if (ioctl(use.resource().fd, FIONREAD, &unread) != 0) return posix::fail_with_errno(errno);
  *count = static_cast<uint32_t>(unread);
  return true;
}

// Packet mode: each write() is one packet, and a read() takes at most one.
bool keep_write_boundaries(Handle write_end) {
  posix::HandleUse use(write_end, Kind::kPipe);
  if (!use.ok()) return false;
  int flags = fcntl(use.resource().fd, F_GETFL);
  if (flags < 0 || fcntl(use.resource().fd, F_SETFL, flags | O_DIRECT) != 0)
    return posix::fail_with_errno(errno);
  return true;
}

// Like Win32's WriteFile on a blocking pipe, the call returns once all of
// `data` is written (a write that a signal cut short goes on).
bool write_file(Handle handle, const void* data, uint32_t size, uint32_t* bytes_written) {
  if (bytes_written != nullptr) *bytes_written = 0;
  posix::HandleUse use(handle, Kind::kPipe);
  if (!use.ok()) return false;
  const char* next = static_cast<const char*>(data);
  uint32_t done = 0;
  while (done < size) {
    ssize_t n = WriteWithoutSigpipe(use.resource().fd, next + done, size - done);
    if (n < 0) return posix::fail_with_errno(errno, posix::ErrnoContext::kPipeWrite);
    done += static_cast<uint32_t>(n);
    if (bytes_written != nullptr) *bytes_written = done;
  }
  return true;
}

}  // namespace platform
