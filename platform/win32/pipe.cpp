#include <windows.h>

#include "platform/platform.h"

namespace platform {

bool create_pipe(Handle* read_end, Handle* write_end, bool inheritable) {
  if (injected_failure(Fault::PipeCreate)) return false;
  SECURITY_ATTRIBUTES sa = {};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = inheritable ? TRUE : FALSE;
  sa.lpSecurityDescriptor = nullptr;
  return CreatePipe(read_end, write_end, &sa, 0) != 0;
}

bool duplicate_handle(Handle source, Handle* target, bool inheritable) {
  if (injected_failure(Fault::HandleDuplicate)) return false;
  // DUPLICATE_SAME_ACCESS makes the zero access mask ignored. The source stays open, so both
  // handles need closing.
  return DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), target, 0,
                         inheritable ? TRUE : FALSE, DUPLICATE_SAME_ACCESS) != 0;
}

// A Windows pipe keeps no write boundaries either; the engine there reads
// its console input itself. Nothing to change.
bool keep_write_boundaries(Handle) { return true; }

bool pipe_unread_bytes(Handle read_end, uint32_t* count) {
  DWORD unread = 0;
  BOOL ok = PeekNamedPipe(read_end, nullptr, 0, nullptr, &unread, nullptr);
  *count = ok != 0 ? unread : 0;
  return ok != 0;
}

bool read_file(Handle handle, void* buffer, uint32_t size, uint32_t* bytes_read) {
  DWORD n = 0;
  // Once every write end is closed and the pipe is empty, this fails with ERROR_BROKEN_PIPE.
  BOOL ok = ReadFile(handle, buffer, size, &n, nullptr);
  *bytes_read = n;
  return ok != 0;
}

bool write_file(Handle handle, const void* data, uint32_t size, uint32_t* bytes_written) {
  DWORD n = 0;
  BOOL ok = WriteFile(handle, data, size, &n, nullptr);
  *bytes_written = n;
  return ok != 0;
}

}  // namespace platform
