#include "prepare/version_probe.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "engine/line_reader.h"
#include "platform/platform.h"
#include "core/bounded_text.h"
#include "core/print_message.h"
#include "core/records.h"

using platform::Handle;

const char kOldOnlineMarker[] = "Successful ARP Flush";
const char kNewOnlineMarker[] = "Initialization Sequence Completed";

namespace {

const char kVersionCommandLine[] = "openvpn --version";

// The character at `position` of a line of `length` characters; NUL past
// its end.
char CharAt(const char* line, size_t length, size_t position) {
  return position < length ? line[position] : '\0';
}

// Every handle of one probe. Each is null when it is not open.
struct ProbeHandles {
  Handle hInputRead = nullptr;
  Handle hInputWriteTmp = nullptr;
  Handle hInputWrite = nullptr;
  Handle hOutputReadTmp = nullptr;
  Handle hOutputRead = nullptr;
  Handle hOutputWrite = nullptr;
  Handle process = nullptr;
  Handle thread = nullptr;
};

void CloseAll(ProbeHandles& h) {
  Handle* all[] = {&h.hInputRead,    &h.hInputWriteTmp, &h.hInputWrite, &h.hOutputReadTmp,
                   &h.hOutputRead,   &h.hOutputWrite,   &h.process,     &h.thread};
  for (Handle* handle : all) *handle = platform::close_and_forget(*handle);
}

int Fail(ProbeHandles& h, const char* message) {
  PrintMessage(message);
  CloseAll(h);
  return 0;
}

// Closes the handles in order, each only if the one before closed. A
// handle is forgotten whether or not its close succeeded.
bool CloseInOrder(Handle* const* handles, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    bool closed = platform::close_handle(*handles[i]);
    *handles[i] = nullptr;
    if (!closed) return false;
  }
  return true;
}

// Ends the probe's engine when no line has come within the bound, so that
// its output pipe breaks and the read returns. The probe closes nothing the
// watchdog uses until `exited` is set, which is the watchdog's last touch of
// this record: every call it made on the handles has returned by then.
struct Watchdog {
  Handle line_read = nullptr;  // set by the probe once its read returned
  Handle thread = nullptr;
  Handle engine = nullptr;     // the probe's, not the watchdog's to close
  std::atomic<int> ended_engine{0};
  std::atomic<int> exited{0};
};

unsigned long PLATFORM_THREAD_CALL WatchProbe(void* parameter) {
  Watchdog* w = static_cast<Watchdog*>(parameter);
  if (!platform::wait_event(w->line_read, kVersionLineBoundMs) &&
      platform::terminate_process(w->engine, 1))
    w->ended_engine.store(1);
  w->exited.store(1);  // `w` may be gone from here on
  return 0;
}

bool StartWatchdog(Watchdog& w, Handle engine) {
  w.engine = engine;
  w.line_read = platform::create_event(true, false, nullptr);
  if (w.line_read != nullptr) w.thread = platform::create_thread(WatchProbe, &w, nullptr);
  if (w.thread != nullptr) return true;
  w.line_read = platform::close_and_forget(w.line_read);
  return false;
}

void StopWatchdog(Watchdog& w) {
  platform::set_event(w.line_read);
  // The watchdog wakes at once; this waits only for it to leave its calls.
  while (w.exited.load() == 0) platform::sleep_ms(1);
  w.line_read = platform::close_and_forget(w.line_read);
  w.thread = platform::close_and_forget(w.thread);
}

void SetOnlineMarker(const char* marker) {
  // The rest of the field is filled with NULs.
  std::memset(settings.online_marker, 0, sizeof settings.online_marker);
  CopyText(settings.online_marker, marker);
}

}  // namespace

EngineClass ClassifyVersionLine(const char* line) {
  size_t length = strnlen(line, kLineSize);
  char major = CharAt(line, length, 8);
  char minor = CharAt(line, length, 10);
  if (major == '1') return {1, kOldOnlineMarker};
  if (major != '2') return {0, kOldOnlineMarker};
  if (minor != '0') return {0, kNewOnlineMarker};
  const char* beta = std::strstr(line, "beta");
  if (beta == nullptr) return {0, kNewOnlineMarker};
  size_t behind = static_cast<size_t>(beta - line) + 4;
  char b1 = CharAt(line, length, behind);
  char b2 = CharAt(line, length, behind + 1);
  if (b2 != ' ') return {0, kNewOnlineMarker};
  // B1 is compared as a signed byte: bytes 0x80 and above count as below '6'.
  if (static_cast<signed char>(b1) < '6') return {1, kOldOnlineMarker};
  return {0, kOldOnlineMarker};
}

void CutAtLastBackslash(char* path) {
  size_t position = std::strlen(path);
  if (position == 0) return;
  --position;
  while (position > 0 && path[position] != '\\') --position;
  path[position] = '\0';
}

int CheckVersion() {
  char command_line[256];
  std::snprintf(command_line, sizeof command_line, "%s", kVersionCommandLine);
  command_line[sizeof command_line - 1] = '\0';

  char bin_path[260];
  CopyText(bin_path, settings.exe_path);
  CutAtLastBackslash(bin_path);

  ProbeHandles h;
  if (!platform::create_pipe(&h.hInputRead, &h.hInputWriteTmp, true))
    return Fail(h, "Error: create pipe failed");
  if (!platform::create_pipe(&h.hOutputReadTmp, &h.hOutputWrite, true))
    return Fail(h, "Error:CreatePipe failed\n");
  if (!platform::duplicate_handle(h.hOutputReadTmp, &h.hOutputRead, false))
    return Fail(h, "Error: DuplicateHandle failed\n");
  if (!platform::duplicate_handle(h.hInputWriteTmp, &h.hInputWrite, false))
    return Fail(h, "Error: DuplicateHandle failed\n");
  Handle* const temporary_ends[] = {&h.hOutputReadTmp, &h.hInputWriteTmp};
  if (!CloseInOrder(temporary_ends, 2)) return Fail(h, "Error: CloseHandle failed \n");

  platform::StartupInfo start_info;
  platform::get_startup_info(&start_info);
  start_info.size = 68;
  start_info.flags = platform::kStartfUseStdHandles | platform::kStartfUseShowWindow;
  start_info.show_window = platform::kSwHide;
  start_info.std_input = h.hInputRead;
  start_info.std_output = h.hOutputWrite;
  start_info.std_error = h.hOutputWrite;
  platform::ProcessInfo proc_info = {};
  if (!platform::create_process(settings.exe_path, command_line, true, platform::kCreateNewConsole,
                                bin_path, &start_info, &proc_info)) {
    PrintFormatted("ERRor = %d\n", static_cast<int>(platform::last_error()));
    return Fail(h, "Error: CreateProcess failed\n");
  }
  h.process = proc_info.process;
  h.thread = proc_info.thread;

  // From here on only the engine holds the write end of its output pipe, so
  // the read below ends when the engine ends.
  Handle* const engine_ends[] = {&h.thread, &h.hOutputWrite, &h.hInputRead};
  if (!CloseInOrder(engine_ends, 3)) return Fail(h, "Error: CloseHandle failed\n");

  Watchdog watchdog;
  if (!StartWatchdog(watchdog, h.process)) {
    // Without the bound the probe would wait on the engine for ever.
    platform::terminate_process(h.process, 1);
    return Fail(h, "Error: Failed to start the version probe's watchdog");
  }

  SetOnlineMarker(kOldOnlineMarker);
  char line[kLineSize];
  int read = ReadLineFromStdOut(h.hOutputRead, 0, line);
  StopWatchdog(watchdog);
  CloseAll(h);
  if (read != 1) {
    if (watchdog.ended_engine.load() == 1)
      PrintMessage("Error: the engine wrote no version line within 10 seconds");
    return 0;
  }

  EngineClass engine = ClassifyVersionLine(line);
  settings.legacy_engine = engine.legacy_engine;
  SetOnlineMarker(engine.online_marker);
  return 1;
}
