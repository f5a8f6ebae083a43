// A library that stands for a shell library of a given version: it exports
// "DllGetVersion" reporting SHELL_MAJOR.SHELL_MINOR, or, with
// SHELL_NO_EXPORT, nothing at all.
#include <cstdint>

#include "platform/platform.h"

#if !defined(SHELL_NO_EXPORT)
#if defined(_WIN32)
#define SHELL_EXPORT extern "C" __declspec(dllexport)
#define SHELL_CALL __stdcall
#else
#define SHELL_EXPORT extern "C" __attribute__((visibility("default")))
#define SHELL_CALL
#endif

SHELL_EXPORT int32_t SHELL_CALL DllGetVersion(platform::DllVersionInfo* record) {
  if (record->cbSize != sizeof(platform::DllVersionInfo)) return -1;
  record->dwMajorVersion = SHELL_MAJOR;
  record->dwMinorVersion = SHELL_MINOR;
  return 0;
}
#else
extern "C" int shell_version_placeholder() { return 0; }
#endif
