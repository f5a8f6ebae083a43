// The POSIX layer's one translation from errno to Win32 error numbers, and
// the Win32 numbers that only the layer itself sets.
#pragma once

#include <cstdint>

namespace platform {
namespace posix {

// Win32 numbers set by this layer that platform.h does not name.
constexpr uint32_t kErrorTooManyOpenFiles = 4;      // ERROR_TOO_MANY_OPEN_FILES
constexpr uint32_t kErrorInvalidData = 13;          // ERROR_INVALID_DATA
constexpr uint32_t kErrorBadLength = 24;            // ERROR_BAD_LENGTH
constexpr uint32_t kErrorGenFailure = 31;           // ERROR_GEN_FAILURE
constexpr uint32_t kErrorDiskFull = 112;            // ERROR_DISK_FULL
constexpr uint32_t kErrorProcNotFound = 127;        // ERROR_PROC_NOT_FOUND
constexpr uint32_t kErrorBadExeFormat = 193;        // ERROR_BAD_EXE_FORMAT
constexpr uint32_t kErrorFilenameTooLong = 206;     // ERROR_FILENAME_EXCED_RANGE
constexpr uint32_t kErrorWaitTimeout = 258;         // WAIT_TIMEOUT
constexpr uint32_t kErrorDirectory = 267;           // ERROR_DIRECTORY

// What the failed call was doing, where one errno means different Win32
// numbers: ENOENT for a folder is "path not found" (3), EPIPE on a write is
// "no data" (232, the reader has gone) rather than "broken pipe" (109);
// ENOENT for a registry key's folder that goes away while the key is open
// is "key deleted" (1018), anything else there "access denied" (5).
enum class ErrnoContext { kGeneral, kFolder, kPipeWrite, kOpenKey };

uint32_t win32_error_from_errno(int error, ErrnoContext context = ErrnoContext::kGeneral);

// Sets the last error from `error` and returns false, for one-line failures.
bool fail_with_errno(int error, ErrnoContext context = ErrnoContext::kGeneral);
// Sets the last error and returns false.
bool fail_with(uint32_t win32_error);

}  // namespace posix
}  // namespace platform
