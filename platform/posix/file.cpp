// File streams, files rewritten in place and folder listings.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_write.h"
#include "platform/posix/error.h"
#include "platform/posix/handle_table.h"
#include "platform/posix/path.h"

namespace platform {

using posix::Kind;

namespace {

// One more listing than this fails with kErrorNotEnoughMemory, even when the handle table has
// room.
constexpr size_t kMaxListings = 64;  // open at the same time
constexpr uint32_t kFileAttributeNormal = 0x80;
// Taken from the field itself, so the length checks follow any change to FindData. It includes the
// terminator.
constexpr size_t kNameSize = sizeof(FindData{}.file_name);

// The handle's Resource carries the DIR pointer and the index of this record, which keeps the
// pattern for later find_next_file calls.
struct Listing {
  std::atomic<bool> busy{false};
  bool match_all = false;
  char pattern[kNameSize];  // the last component, when not "*"
};
Listing g_listings[kMaxListings];

// The slot is given back last; from that moment another thread may claim it and overwrite the
// pattern.
void ReleaseListing(const posix::Resource& r) {
  closedir(static_cast<DIR*>(r.pointer));
  g_listings[r.slot].busy.store(false);
}
// Without a duplicate function a listing handle cannot be duplicated: two handles would share one
// DIR and its position.
const posix::KindOps kListingOps = {ReleaseListing, nullptr};

// The next entry that matches, in readdir's order. Names longer than a
// FindData holds are passed over: they cannot be given whole.
bool NextMatch(DIR* dir, const Listing& listing, FindData* data) {
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* d = readdir(dir);
    if (d == nullptr) {
      if (errno != 0) return posix::fail_with_errno(errno);
      return posix::fail_with(kErrorNoMoreFiles);
    }
    size_t length = std::strlen(d->d_name);
    if (length >= kNameSize) continue;
    // Win32 compares names without regard to case.
    if (!listing.match_all && fnmatch(listing.pattern, d->d_name, FNM_CASEFOLD) != 0) continue;

    // d_type saves a stat call where the file system fills it in. When fstatat fails, as for a
    // link to nothing, the entry is listed as a normal file.
    bool directory = d->d_type == DT_DIR;
    if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) {
      // stat follows a link: a link to a folder lists as a folder.
      struct stat st;
      directory = fstatat(dirfd(dir), d->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    data->attributes = directory ? kFileAttributeDirectory : kFileAttributeNormal;
    std::memcpy(data->file_name, d->d_name, length + 1);
    return true;
  }
}

bool ClaimListing(size_t* slot) {
  for (size_t i = 0; i < kMaxListings; ++i) {
    bool expected = false;
    // Test and claim are one atomic step, so two threads cannot get the same slot and no lock is
    // needed.
    if (g_listings[i].busy.compare_exchange_strong(expected, true)) {
      *slot = i;
      return true;
    }
  }
  return posix::fail_with(kErrorNotEnoughMemory);
}

Handle FailListing(uint32_t error) {
  posix::fail_with(error);
  return kInvalidHandle;
}

}  // namespace

// Win32's text and binary modes make no difference here; 'e' keeps the
// stream's descriptor from the engine (O_CLOEXEC).
std::FILE* open_file(const char* path, const char* mode) {
  char converted[PATH_MAX];
  if (!posix::copy_path(path, converted, sizeof converted)) {
    posix::fail_with(posix::kErrorFilenameTooLong);
    return nullptr;
  }
  char mode_e[16];
  size_t length = std::strlen(mode);
  // Leaves room for the added 'e' and the terminator, so a mode may have up to 14 characters: "rb"
  // becomes "rbe".
  if (length + 2 > sizeof mode_e) {
    posix::fail_with(kErrorInvalidParameter);
    return nullptr;
  }
  std::memcpy(mode_e, mode, length);
  mode_e[length] = 'e';
  mode_e[length + 1] = '\0';
  std::FILE* file = std::fopen(converted, mode_e);
  if (file == nullptr) posix::fail_with_errno(errno);
  return file;
}

namespace {

// The open(2) access of a stream mode that open_rewritten_file takes.
bool AccessOfMode(const char* mode, int* access) {
  if (std::strcmp(mode, "rb") == 0 || std::strcmp(mode, "r") == 0) *access = O_RDONLY;
  else if (std::strcmp(mode, "r+b") == 0 || std::strcmp(mode, "r+") == 0) *access = O_RDWR;
  else return false;
  return true;
}

// What open_rewritten_file opens: a regular file, or a folder (whose reads
// fail); never a FIFO, a device or a socket, whose open may block.
bool NeverBlocks(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

// A stream over `fd`, which is closed when there is none.
std::FILE* StreamOver(int fd, const char* mode) {
  std::FILE* file = fdopen(fd, mode);
  if (file == nullptr) {
    posix::fail_with_errno(errno);
    close(fd);
  }
  return file;
}

}  // namespace

std::FILE* open_rewritten_file(const char* path, const char* mode) {
  char converted[PATH_MAX];
  int access = 0;
  if (!posix::copy_path(path, converted, sizeof converted)) {
    posix::fail_with(posix::kErrorFilenameTooLong);
    return nullptr;
  }
  if (!AccessOfMode(mode, &access)) {
    posix::fail_with(kErrorInvalidParameter);
    return nullptr;
  }
  struct stat at_name;
  if (lstat(converted, &at_name) != 0) {
    posix::fail_with_errno(errno);
    return nullptr;
  }
  int flags = access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  struct stat named = at_name;
  if (S_ISLNK(at_name.st_mode)) {
    if (stat(converted, &named) != 0) {
      posix::fail_with_errno(errno);
      return nullptr;
    }
    // A stranger's link to a file of ours would make us write that file.
    if (at_name.st_uid != geteuid() && at_name.st_uid != named.st_uid) {
      posix::fail_with(kErrorStoppedOnSymlink);
      return nullptr;
    }
  } else {
    flags |= O_NOFOLLOW;  // a link put there since is not followed
  }
  if (!NeverBlocks(named.st_mode)) {
    posix::fail_with(kErrorCantAccessFile);
    return nullptr;
  }
  int fd = open(converted, flags);
  if (fd < 0) {
    posix::fail_with_errno(errno);
    return nullptr;
  }
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !NeverBlocks(opened.st_mode)) {
    close(fd);
    posix::fail_with(kErrorCantAccessFile);
    return nullptr;
  }
  return StreamOver(fd, mode);
}

// pwrite goes to the file itself, whatever the stream holds; it returns
// what reached the file, so *written is exact.
bool write_bytes_at(std::FILE* file, uint64_t offset, const char* bytes, size_t size, size_t* written) {
  int fd = fileno(file);
  while (*written < size) {
    ssize_t n = pwrite(fd, bytes + *written, size - *written, static_cast<off_t>(offset + *written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return posix::fail_with_errno(errno);
    if (n == 0) return posix::fail_with(posix::kErrorDiskFull);
    *written += static_cast<size_t>(n);
  }
  return true;
}

bool set_file_length(std::FILE* file, uint64_t length) {
  if (injected_failure(Fault::FileLength)) return false;
  // A smaller length cuts the file, a larger one extends it with zero bytes. The stream's position
  // does not move.
  while (ftruncate(fileno(file), static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return posix::fail_with_errno(errno);
  }
  return true;
}

bool flush_file(std::FILE* file) {
  if (injected_failure(Fault::FileFlush)) return false;
  // fsync covers what has reached the descriptor, as the data of write_file_at has. Bytes still in
  // the stream's own buffer are not pushed out here.
  if (fsync(fileno(file)) != 0) return posix::fail_with_errno(errno);
  return true;
}

bool close_file(std::FILE* file) {
  const bool injected = injected_failure(Fault::FileClose);
  // fclose runs even when a failure is injected, and the stream is gone whatever it returns, so
  // the caller must not use or close it again after false.
  if (std::fclose(file) != 0 && !injected) return posix::fail_with_errno(errno);
  if (injected) return posix::fail_with(kErrorNotEnoughMemory);
  return true;
}

bool get_file_facts(std::FILE* file, FileIdentity* identity, uint64_t* length) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return posix::fail_with_errno(errno);
  identity->volume = static_cast<uint64_t>(st.st_dev);
  identity->file = static_cast<uint64_t>(st.st_ino);
  *length = static_cast<uint64_t>(st.st_size);
  return true;
}

namespace {

// All of `size` bytes at the descriptor's position; false with errno set
// (ENOSPC for a write that takes nothing).
bool WriteWhole(int fd, const char* bytes, size_t size) {
  for (size_t done = 0; done < size;) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Flushes the folder that holds `path`, so that a name given or taken in
// it is on the disk.
bool FlushFolderOf(const char* path) {
  // The path must fit in PATH_MAX with its terminator, as a path converted into a buffer of that
  // size does.
  char folder[PATH_MAX];
  std::memcpy(folder, path, std::strlen(path) + 1);
  char* slash = std::strrchr(folder, '/');
  // "a" gives ".", "/a" gives "/", and "/d/a" gives "/d". The root needs its own case, because
  // cutting at its slash would leave an empty path.
  if (slash == nullptr) std::strcpy(folder, ".");
  else if (slash == folder) slash[1] = '\0';
  else *slash = '\0';
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool flushed = fsync(fd) == 0;
  // close may change errno, and the caller reads the error of fsync from it.
  int error = errno;
  close(fd);
  errno = error;
  return flushed;
}

}  // namespace

bool write_new_file(const char* path, const FilePart* parts, size_t count) {
  if (injected_failure(Fault::FileCreate)) return false;
  char converted[PATH_MAX];
  if (!posix::copy_path(path, converted, sizeof converted)) return posix::fail_with(posix::kErrorFilenameTooLong);
  if (unlink(converted) != 0 && errno != ENOENT) return posix::fail_with(kErrorAlreadyExists);
  // O_EXCL with O_NOFOLLOW: a link put in the name's place is not written through.
  int fd = open(converted, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return posix::fail_with_errno(errno);
  bool written = true;
  for (size_t i = 0; written && i < count; ++i) written = WriteWhole(fd, static_cast<const char*>(parts[i].data), parts[i].size);
  written = written && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written) return true;
  unlink(converted);
  return posix::fail_with_errno(error);
}

namespace {

// A rename whose new name is on the disk once it returns; `flags` as
// renameat2 takes them (0: a file at `to` is replaced).
bool RenameAndFlush(const char* from, const char* to, unsigned flags) {
  if (injected_failure(Fault::FileRename)) return false;
  char converted_from[PATH_MAX];
  char converted_to[PATH_MAX];
  if (!posix::copy_path(from, converted_from, sizeof converted_from) ||
      !posix::copy_path(to, converted_to, sizeof converted_to))
    return posix::fail_with(posix::kErrorFilenameTooLong);
  if (renameat2(AT_FDCWD, converted_from, AT_FDCWD, converted_to, flags) != 0) return posix::fail_with_errno(errno);
  if (!FlushFolderOf(converted_to)) return posix::fail_with_errno(errno);
  return true;
}

}  // namespace

bool rename_file_durably(const char* from, const char* to) { return RenameAndFlush(from, to, 0); }

bool rename_file_unless_taken(const char* from, const char* to) { return RenameAndFlush(from, to, RENAME_NOREPLACE); }

bool delete_file(const char* path) {
  if (injected_failure(Fault::FileDelete)) return false;
  char converted[PATH_MAX];
  if (!posix::copy_path(path, converted, sizeof converted)) return posix::fail_with(posix::kErrorFilenameTooLong);
  // A missing file is a failure here, with kErrorFileNotFound, unlike the unlink in
  // write_new_file.
  if (unlink(converted) != 0) return posix::fail_with_errno(errno);
  return true;
}

namespace {

// What open_own_file refuses in what stat says of a file, before it is
// opened: true when it may be opened.
bool IsOwnFile(const struct stat& st, uint64_t most_bytes) {
  if (!S_ISREG(st.st_mode)) return posix::fail_with(kErrorCantAccessFile);
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0 || st.st_nlink != 1)
    return posix::fail_with(kErrorInvalidOwner);
  if (static_cast<uint64_t>(st.st_size) > most_bytes) return posix::fail_with(kErrorFileTooLarge);
  return true;
}

}  // namespace

std::FILE* open_own_file(const char* path, uint64_t most_bytes) {
  char converted[PATH_MAX];
  if (!posix::copy_path(path, converted, sizeof converted)) {
    posix::fail_with(posix::kErrorFilenameTooLong);
    return nullptr;
  }
  struct stat at_name;
  if (lstat(converted, &at_name) != 0) {
    posix::fail_with_errno(errno);
    return nullptr;
  }
  if (!IsOwnFile(at_name, most_bytes)) return nullptr;
  int fd = open(converted, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    posix::fail_with_errno(errno);
    return nullptr;
  }
  // The file opened is the one looked at, not one put in its place since.
  struct stat opened;
  bool same = fstat(fd, &opened) == 0 && opened.st_dev == at_name.st_dev && opened.st_ino == at_name.st_ino;
  if (!same || !IsOwnFile(opened, most_bytes)) {
    if (!same) posix::fail_with(kErrorCantAccessFile);
    close(fd);
    return nullptr;
  }
  std::FILE* file = StreamOver(fd, "rb");
  if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

// `pattern` is FOLDER\* (or FOLDER/*); another last component is matched
// with fnmatch, where "*.*" means every name, as on Win32.
Handle find_first_file(const char* pattern, FindData* data) {
  char folder[PATH_MAX];
  if (!posix::copy_path(pattern, folder, sizeof folder)) return FailListing(posix::kErrorFilenameTooLong);
  char* slash = std::strrchr(folder, '/');
  const char* name_pattern = slash == nullptr ? folder : slash + 1;
  if (std::strlen(name_pattern) >= kNameSize) return FailListing(posix::kErrorFilenameTooLong);

  size_t slot = 0;
  if (!ClaimListing(&slot)) return kInvalidHandle;
  Listing& listing = g_listings[slot];
  listing.match_all = std::strcmp(name_pattern, "*") == 0 || std::strcmp(name_pattern, "*.*") == 0;
  std::memcpy(listing.pattern, name_pattern, std::strlen(name_pattern) + 1);
  if (slash == nullptr) std::strcpy(folder, ".");
  else if (slash == folder) slash[1] = '\0';  // "/*": the root
  else *slash = '\0';

  DIR* dir = opendir(folder);
  if (dir == nullptr) {
    posix::fail_with_errno(errno, posix::ErrnoContext::kFolder);
    // Until handle_open succeeds no table entry owns the slot or the DIR, so each failure path has
    // to give them back by hand.
    listing.busy.store(false);
    return kInvalidHandle;
  }
  Handle handle = nullptr;
  if (NextMatch(dir, listing, data)) {
    posix::Resource r;
    r.pointer = dir;
    r.slot = static_cast<int32_t>(slot);
    handle = posix::handle_open(Kind::kListing, r, &kListingOps);
  } else if (last_error() == kErrorNoMoreFiles) {
    posix::fail_with(kErrorFileNotFound);  // nothing matched
  }
  // Reached both when no entry was delivered and when the handle table is full; the last error
  // already tells which.
  if (handle == nullptr) {
    closedir(dir);
    listing.busy.store(false);
    return kInvalidHandle;
  }
  return handle;
}

bool find_next_file(Handle listing, FindData* data) {
  posix::HandleUse use(listing, Kind::kListing);
  if (!use.ok()) return false;
  // Goes on from the same DIR position, after the entry that find_first_file delivered. The use
  // keeps the DIR open if another thread closes the handle meanwhile.
  return NextMatch(static_cast<DIR*>(use.resource().pointer), g_listings[use.resource().slot], data);
}

// ReleaseListing runs from here, or from the last HandleUse when a find_next_file call is still
// under way.
bool find_close(Handle listing) { return posix::handle_close(listing, Kind::kListing); }

}  // namespace platform
