/*
 * Does file work on Win32 handles, even for files opened as C runtime streams: positioned writes,
 * length changes and flushes go to the handle beneath the stream and pass its buffer by.
 * Whole-file helpers and directory listings open handles of their own. Results are plain booleans
 * with the reason left in the thread's last error, so cleanup calls that could overwrite it come
 * after it is saved.
 */
#include <io.h>
#include <windows.h>

#include "platform/platform.h"

namespace platform {

std::FILE* open_file(const char* path, const char* mode) { return std::fopen(path, mode); }

namespace {

// The stream still owns this handle, so it must not be closed here.
HANDLE FileHandle(std::FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

bool MoveTo(HANDLE handle, uint64_t offset) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

// WriteFile on the file's own handle, past the C runtime's buffer and its
// text mode; it reports what reached the file, so *written is exact.
bool write_file_at(std::FILE* file, uint64_t offset, const void* data, size_t size, size_t* written) {
  *written = 0;
  const char* bytes = static_cast<const char*>(data);
  size_t wanted = size;
  const bool injected = injected_failure(Fault::FileWrite);
  // An injected failure still writes the first half: a 100-byte request leaves 50 bytes in the
  // file and *written at 50.
  if (injected) wanted = size / 2;
  HANDLE handle = FileHandle(file);
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!MoveTo(handle, offset)) return false;
  while (*written < wanted) {
    // WriteFile takes a 32-bit count, so large data goes in pieces of at most 256 MiB: 600 MiB is
    // written as 256, 256 and 88.
    DWORD chunk = static_cast<DWORD>(wanted - *written > 0x10000000 ? 0x10000000 : wanted - *written);
    DWORD n = 0;
    BOOL ok = WriteFile(handle, bytes + *written, chunk, &n, nullptr);
    *written += n;
    if (!ok) return false;
    // Success with no bytes moved would repeat this loop for ever, so it counts as a failure.
    if (n == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
  }
  if (injected) {
    end_process_if_injected(Fault::FileWrite);
    SetLastError(kErrorNotEnoughMemory);
    return false;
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
  // SetEndOfFile cuts or extends the file at the handle's current position, so the move must come
  // first.
  return MoveTo(handle, length) && SetEndOfFile(handle) != 0;
}

bool flush_file(std::FILE* file) {
  if (injected_failure(Fault::FileFlush)) return false;
  HANDLE handle = FileHandle(file);
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // Covers only what has reached the handle; bytes still in the stream's buffer are not included.
  return FlushFileBuffers(handle) != 0;
}

// The C runtime keeps no system error of its own for a failed close; the
// last error is the one CloseHandle left.
bool close_file(std::FILE* file) {
  const bool injected = injected_failure(Fault::FileClose);
  // Cleared so that an error from an earlier call is not taken for this one's. The stream is
  // closed even when a failure is injected, so the caller must not close it again.
  SetLastError(0);
  bool closed = std::fclose(file) == 0;
  if (injected) {
    SetLastError(kErrorNotEnoughMemory);
    return false;
  }
  if (!closed && GetLastError() == 0) SetLastError(ERROR_GEN_FAILURE);
  return closed;
}

bool write_new_file(const char* path, const void* data, size_t size) {
  if (injected_failure(Fault::FileCreate)) return false;
  // A file that is already missing is no failure; one that cannot be deleted ends the call with
  // the old file in place.
  if (!DeleteFileA(path) && GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  // CREATE_NEW: what stands at the name now is never opened instead.
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const char* bytes = static_cast<const char*>(data);
  bool written = true;
  for (size_t done = 0; written && done < size;) {
    DWORD chunk = static_cast<DWORD>(size - done > 0x10000000 ? 0x10000000 : size - done);
    DWORD n = 0;
    written = WriteFile(file, bytes + done, chunk, &n, nullptr) != 0;
    if (written && n == 0) {
      SetLastError(ERROR_DISK_FULL);
      written = false;
    }
    done += n;
  }
  written = written && FlushFileBuffers(file) != 0;
  // Saved before CloseHandle and DeleteFileA, either of which may replace it.
  DWORD error = GetLastError();
  if (!CloseHandle(file) && written) {
    written = false;
    error = GetLastError();
  }
  if (written) return true;
  // A partial file is not left under the name. The delete follows the close because the handle was
  // opened without sharing, which would block it.
  DeleteFileA(path);
  SetLastError(error);
  return false;
}

bool rename_file_durably(const char* from, const char* to) {
  if (injected_failure(Fault::FileRename)) return false;
  // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of becoming a copy.
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool delete_file(const char* path) {
  if (injected_failure(Fault::FileDelete)) return false;
  return DeleteFileA(path) != 0;
}

bool read_whole_file(const char* path, void* buffer, size_t size, size_t* length) {
  *length = 0;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char* bytes = static_cast<char*>(buffer);
  bool read = true;
  while (*length < size) {
    DWORD chunk = static_cast<DWORD>(size - *length > 0x10000000 ? 0x10000000 : size - *length);
    DWORD n = 0;
    read = ReadFile(file, bytes + *length, chunk, &n, nullptr) != 0;
    // Zero bytes on a successful read is the end of the file. A file longer than the buffer also
    // gives true, with *length equal to size, and no terminator is added.
    if (!read || n == 0) break;
    *length += n;
  }
  DWORD error = GetLastError();
  CloseHandle(file);
  if (!read) SetLastError(error);
  return read;
}

namespace {

void CopyFindData(const WIN32_FIND_DATAA& from, FindData* to) {
  to->attributes = from.dwFileAttributes;
  static_assert(sizeof to->file_name == sizeof from.cFileName, "same name width");
  for (size_t i = 0; i < sizeof to->file_name; ++i) to->file_name[i] = from.cFileName[i];
  to->file_name[sizeof to->file_name - 1] = '\0';
}

}  // namespace

// Failure is INVALID_HANDLE_VALUE, not null, and leaves *data untouched. On success the first
// match is already in *data.
Handle find_first_file(const char* pattern, FindData* data) {
  WIN32_FIND_DATAA found;
  HANDLE listing = FindFirstFileA(pattern, &found);
  if (listing != INVALID_HANDLE_VALUE) CopyFindData(found, data);
  return listing;
}

bool find_next_file(Handle listing, FindData* data) {
  WIN32_FIND_DATAA found;
  // False at the end of the listing too; the last error is then ERROR_NO_MORE_FILES.
  if (!FindNextFileA(listing, &found)) return false;
  CopyFindData(found, data);
  return true;
}

bool find_close(Handle listing) { return FindClose(listing) != 0; }

}  // namespace platform
