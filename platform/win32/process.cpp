/*
 * Starts child processes from the portable startup record, which get_startup_info can fill from
 * this process's own startup data.
 */
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

namespace platform {

void get_startup_info(StartupInfo* info) {
  STARTUPINFOA si;
  GetStartupInfoA(&si);
  info->size = si.cb;
  info->flags = si.dwFlags;
  info->show_window = si.wShowWindow;
  info->std_input = si.hStdInput;
  info->std_output = si.hStdOutput;
  info->std_error = si.hStdError;
}

bool create_process(const char* application, const char* command_line, bool inherit_handles,
                    uint32_t creation_flags, const char* working_dir, const StartupInfo* startup,
                    ProcessInfo* info) {
  if (injected_failure(Fault::ProcessCreate)) return false;
  STARTUPINFOA si;
  // Fields the record does not carry, such as the desktop and title, keep this process's values.
  GetStartupInfoA(&si);
  si.cb = sizeof si;
  si.dwFlags = startup->flags;
  si.wShowWindow = startup->show_window;
  si.hStdInput = startup->std_input;
  si.hStdOutput = startup->std_output;
  si.hStdError = startup->std_error;

  // CreateProcessA may write to the command line: hand it a copy.
  char line[32768];
  // The terminator must fit too: 32767 characters pass, and 32768 are refused before anything is
  // copied.
  size_t n = strnlen(command_line, sizeof line);
  if (n >= sizeof line) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::memcpy(line, command_line, n + 1);

  PROCESS_INFORMATION pi = {};
  BOOL ok = CreateProcessA(application, line, nullptr, nullptr, inherit_handles ? TRUE : FALSE,
                           creation_flags, nullptr, working_dir, &si, &pi);
  if (!ok) return false;
  // The caller now owns both the process and the thread handle and must close each; closing them
  // does not end the child.
  info->process = pi.hProcess;
  info->thread = pi.hThread;
  info->process_id = pi.dwProcessId;
  return true;
}

}  // namespace platform
