/*
 * Wraps the Win32 calls that list, open, end and poll processes. A caller takes a snapshot, reads
 * it with process_first and then process_next until one returns false, and opens a process by the
 * id it found.
 */
#include <windows.h>
#include <tlhelp32.h>

#include <cstring>

#include "platform/platform.h"

namespace platform {

namespace {

bool CopyEntry(const PROCESSENTRY32& from, ProcessEntry* to) {
  to->process_id = from.th32ProcessID;
  std::memcpy(to->exe_file, from.szExeFile, sizeof to->exe_file);
  // Cuts a name that fills the field, so that it stays terminated.
  to->exe_file[sizeof to->exe_file - 1] = '\0';
  return true;
}

}  // namespace

Handle snapshot_processes() {
  if (injected_failure(Fault::ProcessSnapshot)) return INVALID_HANDLE_VALUE;
  return CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
}

bool process_first(Handle snapshot, ProcessEntry* entry) {
  PROCESSENTRY32 info;
  // The Toolhelp calls fail unless dwSize holds the structure's size beforehand.
  info.dwSize = sizeof info;
  return Process32First(snapshot, &info) && CopyEntry(info, entry);
}

bool process_next(Handle snapshot, ProcessEntry* entry) {
  PROCESSENTRY32 info;
  info.dwSize = sizeof info;
  return Process32Next(snapshot, &info) && CopyEntry(info, entry);
}

Handle open_process_for_termination(uint32_t process_id) {
  if (injected_failure(Fault::ProcessOpen)) return nullptr;
  return OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process_id);
}

bool terminate_process(Handle process, uint32_t exit_code) {
  if (injected_failure(Fault::ProcessTerminate)) return false;
  return TerminateProcess(process, exit_code) != 0;
}

// A zero timeout only polls; the handle needs SYNCHRONIZE access, which
// open_process_for_termination requests.
bool process_has_ended(Handle process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

}  // namespace platform
