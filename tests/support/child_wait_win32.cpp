#include "tests/support/child_wait.h"

#include <windows.h>

namespace {

DWORD MsLeft(ULONGLONG until) {
  ULONGLONG now = GetTickCount64();
  return now < until ? static_cast<DWORD>(until - now) : 0;
}

testing::AssertionResult Outlived(HANDLE process, int ms, const char* what) {
  TerminateProcess(process, 1);
  WaitForSingleObject(process, 5000);
  return testing::AssertionFailure() << "waited " << ms << " ms for " << what
                                     << ": the process was still running (now terminated)";
}

testing::AssertionResult Ended(HANDLE process, unsigned long* exit_code) {
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  if (exit_code != nullptr) *exit_code = code;
  return testing::AssertionSuccess();
}

}  // namespace

bool ReadSomeWithin(void* pipe, int ms, std::string* output) {
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(ms);
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;  // the writer has gone
    if (available > 0) {
      char buffer[4096];
      DWORD got = 0;
      if (!ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr)) return false;
      output->append(buffer, got);
      return true;
    }
    if (MsLeft(until) == 0) return false;
    Sleep(5);
  }
}

testing::AssertionResult ChildEndsReadingOutput(void* process, void* output_pipe, int ms, const char* what,
                                                std::string* output, unsigned long* exit_code) {
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(ms);
  for (;;) {
    // Once it has ended, what it wrote is all in the pipe: one more read.
    // A child that keeps writing meets the bound too.
    if (!ReadSomeWithin(output_pipe, 0, output) && WaitForSingleObject(process, 20) == WAIT_OBJECT_0) {
      while (ReadSomeWithin(output_pipe, 0, output)) {
      }
      return Ended(process, exit_code);
    }
    if (MsLeft(until) == 0) return Outlived(process, ms, what);
  }
}
