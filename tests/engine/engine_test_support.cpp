/*
 * Lets engine tests work on connection records, pipes and runs without a real dial-up.
 * PrepareConnectionZero fills record 0, PublishTestRun turns a record and the caller's handles
 * into a published run, and ScriptedWriter feeds a pipe from its own thread. The wait helpers poll
 * in real time, sleeping 5 ms between looks.
 */
#include "tests/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/bounded_text.h"
#include "core/fixed_names.h"
#include "core/records.h"
#include "core/settings.h"
#include "engine/run.h"
#include "tests/support/stdout_capture.h"

void PrepareConnectionZero() {
  CaptureStdout();
  get_file_path();
  CapturedStdout();
  settings.config_count = 1;
  Connection& c = settings.connections[0];
  CopyText(c.file_name, kEngineConfigFile);
  CopyText(c.folder, kConfigFolder);
  CopyText(c.log_file_path, "./log\\ovpn.log");
  NoteDialUpStart();  // as the dial-up does before its launch
}

// Hands out 1, 2 and so on up to kLastFreshIndex, leaving 0 to PrepareConnectionZero. Past the end
// the test fails, but the last index is returned again so that the caller stays in range.
int FreshConnectionIndex() {
  static int next = 1;
  EXPECT_LT(next, kLastFreshIndex + 1) << "more engine tests than connection indexes";
  return next <= kLastFreshIndex ? next++ : kLastFreshIndex;
}

TestPipe::TestPipe() { EXPECT_TRUE(platform::create_pipe(&read, &write, false)); }

TestPipe::~TestPipe() {
  CloseWrite();
  CloseRead();
}

// The thread keeps its own copy of the steps but only pointers to the pipes, which must outlive
// it. Each step first reads its answer, then pauses, then writes.
ScriptedWriter::ScriptedWriter(TestPipe* pipe, std::vector<WriteStep> steps, bool close_after, TestPipe* input)
    : thread_([this, pipe, steps, close_after, input] {
        for (const WriteStep& step : steps) {
          for (size_t read = 0; read < step.answer_bytes && input != nullptr;) {
            char bytes[64];
            uint32_t got = 0;
            // Never asks for more than this step's answer: 100 bytes are read as at most 64, then
            // the rest, leaving later bytes to the next step.
            uint32_t want = static_cast<uint32_t>(std::min(sizeof bytes, step.answer_bytes - read));
            if (!platform::read_file(input->read, bytes, want, &got) || got == 0) break;
            answers_.append(bytes, got);
            read += got;
          }
          SleepRealMs(step.pause_ms);
          WriteAll(pipe->write, step.bytes);
        }
        if (close_after) pipe->CloseWrite();
      }) {}

ScriptedWriter::~ScriptedWriter() { Join(); }

void ScriptedWriter::Join() {
  // The check lets the destructor follow an explicit Join; a thread still joinable when destroyed
  // would terminate the program.
  if (thread_.joinable()) thread_.join();
}

void SleepRealMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Reads the record at `index`, so that must be filled beforehand. The handles are set before
// PublishRun, so the run is never published without them.
Run* PublishTestRun(int index, platform::Handle output_read, platform::Handle input_write,
                    platform::Handle exit_signal, const char* online_marker) {
  // As the dial-up's launch makes it, from the records as they stand.
  LaunchRecipe recipe = TestRecipe(online_marker);
  CopyText(recipe.engine_path, settings.exe_path);
  CopyText(recipe.folder, settings.connections[index].folder);
  CopyText(recipe.log_file_path, settings.connections[index].log_file_path);
  Run* run = OpenRun(index, recipe, HostHangUpCount(), SessionHost());
  EXPECT_NE(run, nullptr);
  if (run == nullptr) return nullptr;
  run->output_read = output_read;
  run->input_write = input_write;
  run->exit_signal = exit_signal;
  PublishRun(*run);
  return run;
}

LaunchRecipe TestRecipe(const char* online_marker) {
  LaunchRecipe recipe = {};
  CopyText(recipe.online_marker, online_marker);
  CopyText(recipe.event_name, kExitEventName);
  recipe.priority = platform::kNormalPriorityClass;
  return recipe;
}

// Returns the last count even on timeout, so the caller must compare it. Only the sleeps are
// counted: a timeout of 12 allows three, 15 ms in all.
uint32_t WaitForHandleCount(uint32_t expected, int timeout_ms) {
  uint32_t count = platform::open_handle_count();
  for (int waited = 0; count != expected && waited < timeout_ms; waited += 5) {
    SleepRealMs(5);
    count = platform::open_handle_count();
  }
  return count;
}

uint32_t WaitForHandlesAtMost(uint32_t most, int timeout_ms) {
  uint32_t count = platform::open_handle_count();
  for (int waited = 0; count > most && waited < timeout_ms; waited += 5) {
    SleepRealMs(5);
    count = platform::open_handle_count();
  }
  return count;
}

// Looks at the runs before the timeout, so one that ends during the last sleep still counts as
// success.
bool WaitForEveryRunToEnd(int timeout_ms) {
  for (int waited = 0; RunsInUse() != 0; waited += 5) {
    if (waited >= timeout_ms) return false;
    SleepRealMs(5);
  }
  return true;
}
