// Last error and errno translation.
#include "platform/posix/error.h"

#include <cerrno>

#include "platform/platform.h"

namespace platform {

namespace {
thread_local uint32_t t_last_error = 0;
}  // namespace

uint32_t last_error() { return t_last_error; }
void set_last_error(uint32_t error) { t_last_error = error; }

namespace posix {

// The only place where errno becomes a Win32 number. Numbers without a
// close Win32 counterpart become ERROR_GEN_FAILURE (31), so that a caller
// that prints the number still sees that something failed.
uint32_t win32_error_from_errno(int error, ErrnoContext context) {
  if (context == ErrnoContext::kOpenKey && error != 0) return error == ENOENT ? kErrorKeyDeleted : kErrorAccessDenied;
  switch (error) {
    case 0: return 0;
    case ENOENT:
      return context == ErrnoContext::kFolder ? kErrorPathNotFound : kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kErrorAccessDenied;  // Win32 opening a folder as a file
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM:
    case EAGAIN: return kErrorNotEnoughMemory;  // fork, pthread_create: no resources
    case ENOEXEC: return kErrorBadExeFormat;  // CreateProcess of a file that is no program
    case EINVAL:
    case ESRCH:
    case E2BIG: return kErrorInvalidParameter;
    case EPIPE: return context == ErrnoContext::kPipeWrite ? kErrorNoData : kErrorBrokenPipe;
    case EEXIST: return kErrorAlreadyExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrorDiskFull;  // a quota or a file size limit: no room, as Windows says
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    case ELOOP: return kErrorStoppedOnSymlink;  // O_NOFOLLOW met a link
    case ETIMEDOUT: return kErrorWaitTimeout;
    default: return kErrorGenFailure;
  }
}

bool fail_with_errno(int error, ErrnoContext context) {
  set_last_error(win32_error_from_errno(error, context));
  return false;
}

bool fail_with(uint32_t win32_error) {
  set_last_error(win32_error);
  return false;
}

}  // namespace posix
}  // namespace platform
