// Pipes, scripted writers and connection indexes for the engine tests.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/launch_helpers.h"
#include "tests/support/not_copyable.h"

struct Run;
struct LaunchRecipe;

// A connection index that no other test of this program has used, so that
// no record of an earlier test's connection is seen. Index 0 is left to the
// tests that launch engines, the last index to tests that need any index.
constexpr int kLastFreshIndex = 48;
int FreshConnectionIndex();

// The records as a dial-up leaves them before it launches connection 0: the
// fixed settings loaded, one config file with its folder and log.
void PrepareConnectionZero();

// An anonymous pipe owned by a test; ends that something else closes are
// forgotten with Forget*.
struct TestPipe : NotCopyable {
  platform::Handle read = nullptr;
  platform::Handle write = nullptr;
  TestPipe();
  ~TestPipe();
  void CloseWrite() { write = platform::close_and_forget(write); }
  void CloseRead() { read = platform::close_and_forget(read); }
};

// Writes to a pipe from a thread of its own: each step first reads
// `answer_bytes` from the engine's input pipe given to the writer (as an
// engine waits for the answer to its prompt before it goes on), then waits
// `pause_ms`, then writes its bytes in one write. The pipe's write end is
// closed after the last step when `close_after` is set.
struct WriteStep {
  int pause_ms;
  std::string bytes;
  size_t answer_bytes = 0;
};

class ScriptedWriter {
 public:
  ScriptedWriter(TestPipe* pipe, std::vector<WriteStep> steps, bool close_after, TestPipe* input = nullptr);
  ~ScriptedWriter();  // waits for the last step
  void Join();
  // What the steps read from the input (after Join).
  const std::string& Answers() const { return answers_; }

 private:
  std::string answers_;
  std::thread thread_;
};

// Sleeps in real milliseconds, whatever the plug-in's clock does.
void SleepRealMs(int ms);

// The online marker of a current engine.
constexpr char kTestOnlineMarker[] = "Initialization Sequence Completed";

// The recipe of a current engine with `online_marker` that no test
// launches: a run that a test makes on its own pipes keeps it.
LaunchRecipe TestRecipe(const char* online_marker = kTestOnlineMarker);

// A run of connection `index` (its recipe from the records as they stand)
// on the test's handles (the run owns them from
// here on), of a current engine with `online_marker`, published as the
// connection's current run, as a launch leaves it before its watcher
// starts. The test stands in for the watcher: it lets go of the watcher's
// hold with ReleaseRun once it is done with it.
Run* PublishTestRun(int index, platform::Handle output_read, platform::Handle input_write,
                    platform::Handle exit_signal, const char* online_marker = kTestOnlineMarker);

// The process's open handles once they are back at `expected`, or as they
// stand after `timeout_ms` of real time. Under Wine the count may stand
// above its level for a moment after a monitor run has closed all of its
// handles; a handle that is leaked stays.
uint32_t WaitForHandleCount(uint32_t expected, int timeout_ms);

// Waits until at most `most` platform handles are open, or `timeout_ms` of
// real time have passed; returns the count it last saw.
uint32_t WaitForHandlesAtMost(uint32_t most, int timeout_ms);

// Waits until every run has gone back to the pool (its watcher and its
// monitor have returned). False after `timeout_ms` of real time.
bool WaitForEveryRunToEnd(int timeout_ms);
