#include "prepare/version_probe.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/bounded_text.h"
#include "core/fixed_names.h"
#include "core/line_reader.h"
#include "core/piped_child.h"
#include "core/print_message.h"
#include "core/records.h"
#include "platform/platform.h"

using platform::Handle;

const char kOldOnlineMarker[] = "Successful ARP Flush";
const char kNewOnlineMarker[] = "Initialization Sequence Completed";

namespace {

// The character at `position` of a line of `length` characters; NUL past
// its end.
char CharAt(const char* line, size_t length, size_t position) {
  return position < length ? line[position] : '\0';
}

PipedChildRecipe ProbeRecipe() {
  PipedChildRecipe r = {};
  r.input_pipe_first = true;
  r.separate_error_handle = false;
  r.keep_write_boundaries = false;
  r.settle_ms = 0;
  r.startup_flags = platform::kStartfUseStdHandles | platform::kStartfUseShowWindow;
  r.show_window = platform::kSwHide;
  r.creation_flags = platform::kCreateNewConsole;
  r.print_start_error_number = true;
  r.first_pipe_failed = "Error: create pipe failed";
  r.second_pipe_failed = "Error:CreatePipe failed\n";
  r.output_duplicate_failed = "Error: DuplicateHandle failed\n";
  r.input_duplicate_failed = "Error: DuplicateHandle failed\n";
  r.temporary_close_failed = "Error: CloseHandle failed \n";
  r.start_failed = "Error: CreateProcess failed\n";
  r.child_end_close_failed = "Error: CloseHandle failed\n";
  return r;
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

// Returns 1, or 0 after printing why.
int StartWatchdog(Watchdog& w, Handle engine) {
  w.engine = engine;
  w.line_read = platform::create_event(true, false, nullptr);
  if (w.line_read != nullptr) w.thread = platform::create_thread(WatchProbe, &w, nullptr);
  if (w.thread != nullptr) return 1;
  w.line_read = platform::close_and_forget(w.line_read);
  PrintMessage("Error: Failed to start the version probe's watchdog");
  return 0;
}

void StopWatchdog(Watchdog& w) {
  platform::set_event(w.line_read);
  // The watchdog wakes at once; this waits only for it to leave its calls.
  while (w.exited.load() == 0) platform::sleep_ms(1);
  w.line_read = platform::close_and_forget(w.line_read);
  w.thread = platform::close_and_forget(w.thread);
}

void CloseProbe(PipedChild& engine) {
  engine.output_read = platform::close_and_forget(engine.output_read);
  engine.input_write = platform::close_and_forget(engine.input_write);
  engine.process = platform::close_and_forget(engine.process);
}

// Runs the probe's engine and reads its first line into `line`. Returns 1,
// or 0 after printing why.
int ReadVersionLine(char (&line)[kLineSize]) {
  char command_line[256];
  std::snprintf(command_line, sizeof command_line, "%s", kEngineVersionCommandLine);
  command_line[sizeof command_line - 1] = '\0';

  char bin_path[260];
  CopyText(bin_path, settings.exe_path);
  CutAtLastBackslash(bin_path);

  PipedChild engine;
  if (!StartPipedChild(ProbeRecipe(), settings.exe_path, command_line, bin_path, &engine)) return 0;

  Watchdog watchdog;
  if (!StartWatchdog(watchdog, engine.process)) {
    // Without the bound the probe would wait on the engine for ever.
    platform::terminate_process(engine.process, 1);
    CloseProbe(engine);
    return 0;
  }

  // The probe's own carry-over: it never sees what a run of the engine
  // left behind, and what it reads behind the version line goes with it.
  // No prompt of the probe's engine is answered.
  CarryOver carry = {};
  int read = ReadLineFromStdOut(engine.output_read, carry, line, PendingTextHandler{nullptr, nullptr});
  StopWatchdog(watchdog);
  CloseProbe(engine);
  if (read != 1) {
    if (watchdog.ended_engine.load() == 1)
      PrintMessage("Error: the engine wrote no version line within 10 seconds");
    return 0;
  }
  return 1;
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

int CheckVersion(EngineVersion* found) {
  char line[kLineSize];
  if (!ReadVersionLine(line)) return 0;
  found->engine_class = ClassifyVersionLine(line);
  return 1;
}
