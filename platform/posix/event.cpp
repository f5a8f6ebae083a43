// Events: named ones as files in the event folder (platform/named_event.h
// documents the mechanism), unnamed ones in the process.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/named_event.h"
#include "platform/posix/error.h"
#include "platform/posix/handle_table.h"

namespace platform {

using posix::Kind;
using posix::Resource;

namespace {

// ---- unnamed events: state in a pool under the table lock -----------------

struct EventState {
  // Counts the table entries that share this state: DuplicateEvent adds one, ReleaseEvent takes
  // one away.
  uint32_t handles = 0;  // 0: the state is free
  bool signalled = false;
};
// One handle holds at least one state: the pool cannot run out first.
EventState g_states[posix::kHandleTableSize];

// The condition variable needs a clock attribute, which a static initializer cannot give it.
// SetUnnamed and WaitUnnamed both pass through pthread_once, because either may be the first to
// touch it.
pthread_once_t g_changed_once = PTHREAD_ONCE_INIT;
pthread_cond_t g_changed;  // broadcast when an unnamed event is set

void InitChanged() {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // WaitUnnamed builds its deadline from the same clock. Against the default realtime clock that
  // absolute time would mean a quite different moment.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&g_changed, &attr);
  pthread_condattr_destroy(&attr);
}

// Runs with the table lock free, so it may take the lock itself. The descriptor tells the two
// sorts of event apart: a named one has fd >= 0, an unnamed one keeps -1 and uses slot.
void ReleaseEvent(const Resource& r) {
  if (r.fd >= 0) {
    close(r.fd);
    return;
  }
  posix::TableLock hold;
  --g_states[r.slot].handles;
}

// The copy keeps slot and auto_reset, so two handles of an unnamed event share one state, and
// setting it through one wakes waiters on the other.
bool DuplicateEvent(const Resource& source, bool inheritable, Resource* copy) {
  *copy = source;
  if (source.fd >= 0) {
    copy->fd = fcntl(source.fd, inheritable ? F_DUPFD : F_DUPFD_CLOEXEC, 0);
    if (copy->fd < 0) return posix::fail_with_errno(errno);
    return true;
  }
  posix::TableLock hold;
  ++g_states[source.slot].handles;
  return true;
}

const posix::KindOps kEventOps = {ReleaseEvent, DuplicateEvent};

Handle CreateUnnamed(bool manual_reset, bool initially_signalled) {
  // Held from the search to the claim, so that two creators cannot pick the same slot.
  posix::TableLock hold;
  for (uint32_t slot = 0; slot < posix::kHandleTableSize; ++slot) {
    EventState& s = g_states[slot];
    if (s.handles != 0) continue;
    Resource r;
    r.slot = static_cast<int32_t>(slot);
    r.auto_reset = !manual_reset;
    // handle_open would lock the mutex a second time, hence locked_open. The state is marked as
    // taken only once the entry exists, so a full table leaves nothing to undo.
    Handle handle = posix::locked_open(Kind::kEvent, r, &kEventOps);
    if (handle == nullptr) return nullptr;
    s.handles = 1;
    s.signalled = initially_signalled;
    set_last_error(0);
    return handle;
  }
  posix::fail_with(kErrorNotEnoughMemory);
  return nullptr;
}

bool SetUnnamed(const Resource& r, bool signalled) {
  pthread_once(&g_changed_once, InitChanged);
  posix::TableLock hold;
  g_states[r.slot].signalled = signalled;
  // All unnamed events share this condition variable, so waking a single thread could reach a
  // waiter of another event and leave the right one asleep. A reset wakes nobody, since no one
  // waits for it.
  if (signalled) pthread_cond_broadcast(&g_changed);
  return true;
}

bool WaitUnnamed(const Resource& r, uint32_t timeout_ms) {
  pthread_once(&g_changed_once, InitChanged);
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // The deadline is absolute, so wake-ups meant for other events do not lengthen the wait. With
  // 1500 ms at 10 s + 700000000 ns the sum is 11 s + 1200000000 ns, carried to 12 s + 200000000
  // ns; pthread_cond_timedwait rejects a nanosecond part of a full second or more.
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  posix::TableLock hold;
  EventState& s = g_states[r.slot];
  // A wake-up proves nothing by itself: it may be spurious, belong to another event, or come after
  // another waiter has taken the signal. Both waits give up the table lock while asleep and hold
  // it again on return.
  while (!s.signalled) {
    if (timeout_ms == kWaitForever) {
      pthread_cond_wait(&g_changed, posix::table_mutex());
    } else if (pthread_cond_timedwait(&g_changed, posix::table_mutex(), &deadline) == ETIMEDOUT) {
      break;
    }
  }
  // Judged by the state, not by the wait's result, so a signal that arrives just as the time runs
  // out still counts.
  if (!s.signalled) return posix::fail_with(posix::kErrorWaitTimeout);
  // Reset before the lock is released, so one waiter gets an auto-reset signal; a manual-reset
  // event stays set for the others.
  if (r.auto_reset) s.signalled = false;
  return true;
}

// ---- named events: a file of one byte -----------------------------------

// The event folder, made when missing and checked (see named_event.h).
bool EventFolder(char* folder, size_t size) {
  // A variable that is unset or empty selects the default prefix with the effective user id
  // appended, which gives each user a separate folder.
  const char* chosen = std::getenv(kEventFolderVariable);
  int n = chosen != nullptr && chosen[0] != '\0'
              ? std::snprintf(folder, size, "%s", chosen)
              : std::snprintf(folder, size, "%s%u", kDefaultEventFolderPrefix,
                              static_cast<unsigned>(geteuid()));
  // snprintf returns the length it needed, so a value of size or more means that the path was cut.
  if (n < 0 || static_cast<size_t>(n) >= size) return posix::fail_with(posix::kErrorFilenameTooLong);
  if (mkdir(folder, 0700) != 0 && errno != EEXIST) return posix::fail_with_errno(errno, posix::ErrnoContext::kFolder);
  // lstat: a symbolic link that someone else planted there is refused.
  struct stat st;
  if (lstat(folder, &st) != 0) return posix::fail_with_errno(errno, posix::ErrnoContext::kFolder);
  // For a folder of the effective user, mode 0755 passes and 0775 does not: write permission for
  // the group or others would let them replace event files.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return posix::fail_with(kErrorAccessDenied);
  return true;
}

// An empty file counts as not signalled. create_event makes the file before it writes the byte, so
// another process can open and read it in between.
bool ReadState(int fd, bool* signalled) {
  char byte = kEventNotSignalled;
  ssize_t n;
  do {
    n = pread(fd, &byte, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return posix::fail_with_errno(errno);
  *signalled = n == 1 && byte == kEventSignalled;
  return true;
}

bool WriteState(int fd, bool signalled) {
  char byte = signalled ? kEventSignalled : kEventNotSignalled;
  ssize_t n;
  do {
    n = pwrite(fd, &byte, 1, 0);
  } while (n < 0 && errno == EINTR);
  // A write of zero bytes sets no errno, so EIO takes its place and becomes kErrorGenFailure.
  if (n != 1) return posix::fail_with_errno(n < 0 ? errno : EIO);
  return true;
}

// An auto-reset event is taken by one waiter: reading and resetting it
// happen under an exclusive lock of the file.
bool TakeSignal(int fd, bool auto_reset, bool* signalled) {
  // Reading a manual-reset event changes nothing, so it needs no lock.
  if (!auto_reset) return ReadState(fd, signalled);
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return posix::fail_with_errno(errno);
  }
  bool ok = ReadState(fd, signalled) && (!*signalled || WriteState(fd, false));
  flock(fd, LOCK_UN);
  return ok;
}

void SleepMs(uint32_t ms) {
  timespec t = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep stores the remaining time back into t, so an interrupted sleep goes on for the rest
  // only.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

uint64_t NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

// Polls the file; real milliseconds (the test clock divisor does not apply).
bool WaitNamed(const Resource& r, uint32_t timeout_ms) {
  uint64_t start = NowMs();
  for (;;) {
    bool signalled = false;
    // The state is tried before the time is checked, so a timeout of 0 still makes one attempt.
    if (!TakeSignal(r.fd, r.auto_reset, &signalled)) return false;
    if (signalled) return true;
    uint64_t waited = NowMs() - start;
    if (timeout_ms != kWaitForever && waited >= timeout_ms) return posix::fail_with(posix::kErrorWaitTimeout);
    // The last sleep is cut to the time left, so that a poll interval does not overshoot the
    // timeout.
    uint64_t left = timeout_ms == kWaitForever ? kEventPollMs : timeout_ms - waited;
    SleepMs(static_cast<uint32_t>(left < kEventPollMs ? left : kEventPollMs));
  }
}

// Takes over fd: the table entry owns it on success and it is closed here on failure, so callers
// must not close it in either case.
Handle OpenNamed(int fd, bool auto_reset) {
  Resource r;
  r.fd = fd;
  r.auto_reset = auto_reset;
  Handle handle = posix::handle_open(Kind::kEvent, r, &kEventOps);
  if (handle == nullptr) close(fd);
  return handle;
}

}  // namespace

bool named_event_path(const char* name, char* path, size_t size) {
  if (name == nullptr) return posix::fail_with(kErrorInvalidParameter);
  static const char* const kPrefixes[] = {"Global\\", "Local\\"};
  // At most one prefix is removed, and case matters. "Global\Local\x" becomes "Local\x", which the
  // backslash check below then refuses.
  for (const char* prefix : kPrefixes) {
    size_t length = std::strlen(prefix);
    if (std::strncmp(name, prefix, length) == 0) {
      name += length;
      break;
    }
  }
  size_t length = std::strlen(name);
  if (length == 0 || length > NAME_MAX || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
      std::strpbrk(name, "/\\") != nullptr)
    return posix::fail_with(kErrorInvalidParameter);
  char folder[PATH_MAX];
  if (!EventFolder(folder, sizeof folder)) return false;
  int n = std::snprintf(path, size, "%s/%s", folder, name);
  if (n < 0 || static_cast<size_t>(n) >= size) return posix::fail_with(posix::kErrorFilenameTooLong);
  return true;
}

Handle create_event(bool manual_reset, bool initially_signalled, const char* name) {
  if (injected_failure(Fault::EventCreate)) return nullptr;
  if (name == nullptr) return CreateUnnamed(manual_reset, initially_signalled);
  char path[PATH_MAX];
  if (!named_event_path(name, path, sizeof path)) return nullptr;
  // O_EXCL tells a new event from an existing one; the second open covers
  // an event that another process removed in between (only tests do).
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      // If the first state cannot be written, the file is removed again, so that later callers do
      // not find a half-made event.
      if (!WriteState(fd, initially_signalled)) {
        uint32_t error = last_error();
        close(fd);
        unlink(path);
        posix::fail_with(error);
        return nullptr;
      }
      Handle handle = OpenNamed(fd, !manual_reset);
      if (handle != nullptr) set_last_error(0);
      return handle;
    }
    if (errno != EEXIST) break;
    fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      Handle handle = OpenNamed(fd, !manual_reset);
      // The existing event keeps its state, and initially_signalled is ignored. The caller gets a
      // valid handle and learns of the older event from the last error alone, as with CreateEvent.
      if (handle != nullptr) set_last_error(kErrorAlreadyExists);
      return handle;
    }
    if (errno != ENOENT) break;
  }
  posix::fail_with_errno(errno);
  return nullptr;
}

Handle open_event(const char* name) {
  char path[PATH_MAX];
  if (!named_event_path(name, path, sizeof path)) return nullptr;
  // Without O_CREAT a missing event fails with kErrorFileNotFound instead of being made.
  int fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    posix::fail_with_errno(errno);
    return nullptr;
  }
  return OpenNamed(fd, false);
}

bool set_event(Handle event) {
  posix::HandleUse use(event, Kind::kEvent);
  if (!use.ok()) return false;
  const Resource& r = use.resource();
  return r.fd >= 0 ? WriteState(r.fd, true) : SetUnnamed(r, true);
}

bool reset_event(Handle event) {
  posix::HandleUse use(event, Kind::kEvent);
  if (!use.ok()) return false;
  const Resource& r = use.resource();
  return r.fd >= 0 ? WriteState(r.fd, false) : SetUnnamed(r, false);
}

// False with kErrorWaitTimeout (258) when the time is up, with another
// error when the wait failed.
bool wait_event(Handle event, uint32_t timeout_ms) {
  // The use lasts for the whole wait, so another thread that closes the handle neither ends the
  // wait nor frees the descriptor or state under it.
  posix::HandleUse use(event, Kind::kEvent);
  if (!use.ok()) return false;
  const Resource& r = use.resource();
  return r.fd >= 0 ? WaitNamed(r, timeout_ms) : WaitUnnamed(r, timeout_ms);
}

}  // namespace platform
