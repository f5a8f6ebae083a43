// The process snapshot (the process ids in /proc at that moment) and ending
// a process by id.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/error.h"
#include "platform/posix/handle_table.h"
#include "platform/posix/process_handle.h"

namespace platform {

using posix::Kind;

namespace {

constexpr size_t kMaxSnapshots = 4;      // open at the same time
constexpr size_t kMaxSnapshotPids = 8192;  // more processes are left out
// The kernel cuts a command name (comm) to 15 characters.
constexpr size_t kCommLength = 15;

struct Snapshot {
  std::atomic<bool> busy{false};
  size_t count = 0;  // written before the handle exists, then only read
  int pids[kMaxSnapshotPids];
  std::atomic<size_t> next{0};
};
Snapshot g_snapshots[kMaxSnapshots];

void ReleaseSnapshot(const posix::Resource& r) { g_snapshots[r.slot].busy.store(false); }
const posix::KindOps kSnapshotOps = {ReleaseSnapshot, nullptr};

// The numeric names in /proc, read with getdents64 into a local buffer
// (opendir would allocate).
bool ListPids(Snapshot& s) {
  int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return posix::fail_with_errno(errno);
  s.count = 0;
  alignas(dirent64) char buffer[8192];
  for (;;) {
    ssize_t n = getdents64(proc, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const dirent64* d = reinterpret_cast<const dirent64*>(buffer + at);
      at += d->d_reclen;
      int pid = 0;
      const char* c = d->d_name;
      for (; *c >= '0' && *c <= '9' && pid < INT_MAX / 10; ++c) pid = pid * 10 + (*c - '0');
      if (*c != '\0' || pid <= 0 || s.count == kMaxSnapshotPids) continue;
      s.pids[s.count++] = pid;
    }
  }
  close(proc);
  return true;
}

// Reads /proc/PID/LEAF into `buffer` (`size` bytes, terminated): the
// length read, or -1 when it cannot be opened or read.
ssize_t ReadProcFile(int pid, const char* leaf, char* buffer, size_t size) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/%s", pid, leaf);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t length;
  do {
    length = read(fd, buffer, size - 1);
  } while (length < 0 && errno == EINTR);
  close(fd);
  if (length >= 0) buffer[length] = '\0';
  return length;
}

// The executable's file name: the base name of /proc/PID/exe, else (no
// right to read the link, a zombie, a kernel thread) the command name when
// it is short enough not to have been cut, else empty. False when the
// process has gone.
bool ExecutableName(int pid, char* name, size_t size) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/exe", pid);
  char target[PATH_MAX];
  ssize_t n = readlink(path, target, sizeof target - 1);
  if (n > 0) {
    target[n] = '\0';
    const char kDeleted[] = " (deleted)";
    size_t suffix = sizeof kDeleted - 1;
    if (static_cast<size_t>(n) > suffix && std::strcmp(target + n - suffix, kDeleted) == 0)
      target[n - suffix] = '\0';
    const char* base = std::strrchr(target, '/');
    base = base == nullptr ? target : base + 1;
    size_t length = strnlen(base, size - 1);
    std::memcpy(name, base, length);
    name[length] = '\0';
    return true;
  }

  char comm[32];
  ssize_t length = ReadProcFile(pid, "comm", comm, sizeof comm);
  if (length < 0) return false;
  if (length > 0 && comm[length - 1] == '\n') comm[--length] = '\0';
  name[0] = '\0';
  if (static_cast<size_t>(length) < kCommLength) std::snprintf(name, size, "%s", comm);
  return true;
}

// True when the process has ended but its parent has not reaped it yet (a
// zombie), or has gone: Win32 lists no process that has ended, so that the
// sweep does not end it again at every call.
bool Ended(int pid) {
  char stat[512];
  ssize_t n = ReadProcFile(pid, "stat", stat, sizeof stat);
  if (n <= 0) return true;
  stat[n] = '\0';
  // "PID (COMM) STATE ...": the command name may hold ')' itself.
  const char* end_of_name = std::strrchr(stat, ')');
  if (end_of_name == nullptr || end_of_name[1] != ' ') return false;
  return end_of_name[2] == 'Z' || end_of_name[2] == 'X';
}

// The next process of the snapshot that still exists.
bool NextEntry(Handle snapshot, ProcessEntry* entry, bool first) {
  posix::HandleUse use(snapshot, Kind::kSnapshot);
  if (!use.ok()) return false;
  if (entry->size < sizeof(ProcessEntry)) return posix::fail_with(posix::kErrorBadLength);
  Snapshot& s = g_snapshots[use.resource().slot];
  if (first) s.next.store(0);
  for (;;) {
    size_t i = s.next.fetch_add(1);
    if (i >= s.count) {
      s.next.store(s.count);
      return posix::fail_with(kErrorNoMoreFiles);
    }
    if (Ended(s.pids[i]) || !ExecutableName(s.pids[i], entry->exe_file, sizeof entry->exe_file)) continue;
    entry->process_id = static_cast<uint32_t>(s.pids[i]);
    return true;
  }
}

}  // namespace

Handle snapshot_processes() {
  if (injected_failure(Fault::ProcessSnapshot)) return kInvalidHandle;
  size_t slot = 0;
  for (; slot < kMaxSnapshots; ++slot) {
    bool expected = false;
    if (g_snapshots[slot].busy.compare_exchange_strong(expected, true)) break;
  }
  if (slot == kMaxSnapshots) {
    posix::fail_with(kErrorNotEnoughMemory);
    return kInvalidHandle;
  }
  Snapshot& s = g_snapshots[slot];
  s.next.store(0);
  posix::Resource r;
  r.slot = static_cast<int32_t>(slot);
  Handle handle = ListPids(s) ? posix::handle_open(Kind::kSnapshot, r, &kSnapshotOps) : nullptr;
  if (handle == nullptr) {
    s.busy.store(false);
    return kInvalidHandle;
  }
  return handle;
}

bool process_first(Handle snapshot, ProcessEntry* entry) { return NextEntry(snapshot, entry, true); }
bool process_next(Handle snapshot, ProcessEntry* entry) { return NextEntry(snapshot, entry, false); }

Handle open_process_for_termination(uint32_t process_id) {
  if (injected_failure(Fault::ProcessOpen)) return nullptr;
  if (process_id == 0 || process_id > INT_MAX) {
    posix::fail_with(kErrorInvalidParameter);
    return nullptr;
  }
  pid_t pid = static_cast<pid_t>(process_id);
  if (kill(pid, 0) != 0) {
    posix::fail_with_errno(errno);  // EPERM: access denied; ESRCH: no such process
    return nullptr;
  }
  // From here on the handle names this process, whatever becomes of its pid.
  int pidfd = posix::open_pidfd(pid);
  if (pidfd < 0 && errno == ESRCH) {
    posix::fail_with_errno(errno);  // it has ended and been reaped since
    return nullptr;
  }
  return posix::open_process_handle(pid, pidfd);
}

// SIGKILL, the closest to TerminateProcess; the exit code cannot be chosen
// (the process's status says "killed by signal 9").
bool terminate_process(Handle process, uint32_t exit_code) {
  (void)exit_code;
  if (injected_failure(Fault::ProcessTerminate)) return false;
  posix::HandleUse use(process, Kind::kProcess);
  if (!use.ok()) return false;
  return posix::signal_process(use.resource(), SIGKILL);
}

// Through the pidfd, an ended process is seen as ended whether or not it
// has been reaped yet.
bool process_has_ended(Handle process) {
  posix::HandleUse use(process, Kind::kProcess);
  if (!use.ok()) return false;
  return posix::process_ended(use.resource());
}

}  // namespace platform
