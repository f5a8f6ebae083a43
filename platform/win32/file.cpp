/*
 * Backs file reading, writing, renaming, deleting and folder listing with Win32 calls, leaving the
 * reason for a failed call in the thread's last error. Functions that take a `std::FILE*` borrow
 * the system handle beneath it and act on that directly, so they bypass the stream's buffer while
 * moving the file pointer it shares. Functions that take a path open and close their own handles.
 * Where cleanup follows a failure, the error is saved first and set again afterwards, because the
 * cleanup calls can overwrite it.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/file_write.h"
#include "platform/platform.h"

namespace platform {

std::FILE* open_file(const char* path, const char* mode) { return std::fopen(path, mode); }

std::FILE* open_rewritten_file(const char* path, const char* mode) { return std::fopen(path, mode); }

namespace {

// The handle is borrowed: the stream still owns it, so it must not be passed to CloseHandle. A
// descriptor without a system handle gives INVALID_HANDLE_VALUE, which callers test for.
HANDLE FileHandle(std::FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

bool MoveTo(HANDLE handle, uint64_t offset) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

// WriteFile on the file's own handle, past the C runtime's buffer and its
// text mode; it reports what reached the file, so *written is exact.
bool write_bytes_at(std::FILE* file, uint64_t offset, const char* bytes, size_t size, size_t* written) {
  HANDLE handle = FileHandle(file);
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!MoveTo(handle, offset)) return false;
  // `*written` is read before it is set, so it must be zero on entry. After a failure it tells the
  // caller how much of `bytes` got out.
  while (*written < size) {
    // WriteFile counts in a 32-bit DWORD, so a larger size goes out in pieces of at most 256 MiB:
    // 600 MiB becomes 256, 256 and 88.
    DWORD chunk = static_cast<DWORD>(size - *written > 0x10000000 ? 0x10000000 : size - *written);
    DWORD n = 0;
    BOOL ok = WriteFile(handle, bytes + *written, chunk, &n, nullptr);
    *written += n;
    if (!ok) return false;
    // A successful write of no bytes would repeat this loop without end, so it is made a failure.
    if (n == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
  }
  return true;
}

bool set_file_length(std::FILE* file, uint64_t length) {
  if (injected_failure(Fault::FileLength)) return false;
  HANDLE handle = FileHandle(file);
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // SetEndOfFile cuts or extends the file at the current pointer, hence the move first. The
  // pointer stays at `length` afterwards.
  return MoveTo(handle, length) && SetEndOfFile(handle) != 0;
}

// Covers only what has reached the handle; bytes still in the stream's own buffer need an fflush
// before this call.
bool flush_file(std::FILE* file) {
  if (injected_failure(Fault::FileFlush)) return false;
  HANDLE handle = FileHandle(file);
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return FlushFileBuffers(handle) != 0;
}

// The C runtime keeps no system error of its own for a failed close; the
// last error is the one CloseHandle left.
bool close_file(std::FILE* file) {
  // An injected failure still closes the stream below, so `file` is gone whatever this returns.
  const bool injected = injected_failure(Fault::FileClose);
  SetLastError(0);
  bool closed = std::fclose(file) == 0;
  if (injected) {
    SetLastError(kErrorNotEnoughMemory);
    return false;
  }
  // The last error was zeroed before fclose, so zero here means no system call gave a reason, and
  // a general one is supplied.
  if (!closed && GetLastError() == 0) SetLastError(ERROR_GEN_FAILURE);
  return closed;
}

bool get_file_facts(std::FILE* file, FileIdentity* identity, uint64_t* length) {
  HANDLE handle = FileHandle(file);
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity->volume = info.dwVolumeSerialNumber;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 2
  // give 0x100000002.
  identity->file = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  *length = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  return true;
}

namespace {

// DeleteFileA, which refuses a read-only file: the attribute is taken off
// first, and put back when the file still cannot go.
bool DeleteEvenIfReadOnly(const char* path) {
  if (DeleteFileA(path)) return true;
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  DWORD attributes = GetFileAttributesA(path);
  // Access was denied for some reason other than the read-only attribute, so clearing it would not
  // help; the first error is restored for the caller.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (!SetFileAttributesA(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) return false;
  if (DeleteFileA(path)) return true;
  DWORD error = GetLastError();
  SetFileAttributesA(path, attributes);
  SetLastError(error);
  return false;
}

bool WriteWhole(HANDLE file, const char* bytes, size_t size) {
  for (size_t done = 0; done < size;) {
    DWORD chunk = static_cast<DWORD>(size - done > 0x10000000 ? 0x10000000 : size - done);
    DWORD n = 0;
    if (!WriteFile(file, bytes + done, chunk, &n, nullptr)) return false;
    if (n == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    done += n;
  }
  return true;
}

}  // namespace

bool write_new_file(const char* path, const FilePart* parts, size_t count) {
  if (injected_failure(Fault::FileCreate)) return false;
  // A missing file is the normal case. Any other failed delete is reported as the name being
  // taken.
  if (!DeleteEvenIfReadOnly(path) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  // CREATE_NEW: what stands at the name now is never opened instead.
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool written = true;
  for (size_t i = 0; written && i < count; ++i) written = WriteWhole(file, static_cast<const char*>(parts[i].data), parts[i].size);
  written = written && FlushFileBuffers(file) != 0;
  // Taken before CloseHandle can replace it; it has meaning only when `written` is false.
  DWORD error = GetLastError();
  if (!CloseHandle(file) && written) {
    written = false;
    error = GetLastError();
  }
  if (written) return true;
  // A partly written file is not left under the name.
  DeleteFileA(path);
  SetLastError(error);
  return false;
}

bool rename_file_durably(const char* from, const char* to) {
  if (injected_failure(Fault::FileRename)) return false;
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool rename_file_unless_taken(const char* from, const char* to) {
  if (injected_failure(Fault::FileRename)) return false;
  // Without MOVEFILE_REPLACE_EXISTING the move itself fails when `to` exists, so no separate check
  // can be overtaken by another process.
  return MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) != 0;
}

bool delete_file(const char* path) {
  if (injected_failure(Fault::FileDelete)) return false;
  return DeleteEvenIfReadOnly(path);
}

namespace {

constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

}  // namespace

std::FILE* open_own_file(const char* path, uint64_t most_bytes) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return nullptr;
  if ((attributes & kNotAFile) != 0) {
    SetLastError(kErrorCantAccessFile);
    return nullptr;
  }
  // The link itself, were one put there since: it is refused below.
  HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  DWORD refusal = 0;
  // These checks query the open handle, not the path, so they describe the very file that will be
  // read. `info` is filled by the second test, and the later ones rely on it.
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & kNotAFile) != 0)
    refusal = kErrorCantAccessFile;
  else if (info.nNumberOfLinks != 1)
    refusal = kErrorInvalidOwner;
  else if ((static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow) > most_bytes)
    refusal = kErrorFileTooLarge;
  if (refusal != 0) {
    CloseHandle(handle);
    SetLastError(refusal);
    return nullptr;
  }
  // From here ownership moves up: the descriptor takes over the handle, then the stream takes over
  // the descriptor. Each failure path therefore closes only the outermost owner.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "rb");
  if (file == nullptr) {
    _close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

namespace {

void CopyFindData(const WIN32_FIND_DATAA& from, FindData* to) {
  to->attributes = from.dwFileAttributes;
  static_assert(sizeof to->file_name == sizeof from.cFileName, "same name width");
  for (size_t i = 0; i < sizeof to->file_name; ++i) to->file_name[i] = from.cFileName[i];
  to->file_name[sizeof to->file_name - 1] = '\0';
}

}  // namespace

// Failure returns INVALID_HANDLE_VALUE, not null, and leaves `*data` untouched.
Handle find_first_file(const char* pattern, FindData* data) {
  WIN32_FIND_DATAA found;
  HANDLE listing = FindFirstFileA(pattern, &found);
  if (listing != INVALID_HANDLE_VALUE) CopyFindData(found, data);
  return listing;
}

// False means either the end of the listing or an error; the last error is ERROR_NO_MORE_FILES at
// the end.
bool find_next_file(Handle listing, FindData* data) {
  WIN32_FIND_DATAA found;
  if (!FindNextFileA(listing, &found)) return false;
  CopyFindData(found, data);
  return true;
}

// A search handle must be released with FindClose; CloseHandle does not accept it.
bool find_close(Handle listing) { return FindClose(listing) != 0; }

}  // namespace platform
