// What platform.h promises of processes, the snapshot and termination,
// checked on both backends with the stand-in engine as the child
// (bin\openvpn.exe of a working folder).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/launch_helpers.h"
#include "tests/support/work_folder.h"

namespace {

using platform::Handle;

using Child = PipedTestChild;

void Start(const char* application, const char* command_line, const char* working_dir, Child* child) {
  StartPipedChild(application, command_line, working_dir, platform::kCreateNoWindow, true, child);
}

std::vector<std::string> RecordedWith(const WorkFolder& work, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : work.Record())
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  return lines;
}

bool EndsWithin(Handle process, uint32_t ms) {
  uint64_t until = platform::monotonic_ms() + ms;
  while (!platform::process_has_ended(process)) {
    if (platform::monotonic_ms() >= until) return false;
    platform::sleep_ms(10);
  }
  return true;
}

// The snapshot's name for the process `id`, or "" when it lists none.
std::string SnapshotName(uint32_t id) {
  Handle snapshot = platform::snapshot_processes();
  EXPECT_NE(snapshot, platform::kInvalidHandle);
  std::string name;
  platform::ProcessEntry entry;
  entry.size = sizeof entry;
  for (bool more = platform::process_first(snapshot, &entry); more; more = platform::process_next(snapshot, &entry))
    if (entry.process_id == id) name = entry.exe_file;
  platform::close_handle(snapshot);
  return name;
}

// The child gets the arguments as Windows splits its command line, its
// working folder, and its standard handles.
TEST(ProcessContract, TheChildGetsItsArgumentsFolderAndPipes) {
  WorkFolder work;
  work.WriteScript("[version]\nout ready\nread 6\nexit 7\n");
  Child child;
  Start(".\\bin\\openvpn.exe", "openvpn --version \"two words\" a\\\\b \"q\\\"uote\"", ".\\config", &child);
  ASSERT_TRUE(child.started) << child.error;
  EXPECT_NE(child.info.process_id, 0u);
  uint32_t n = 0;
  ASSERT_TRUE(platform::write_file(child.input, "answer", 6, &n));
  // Its output is read once it has ended: a read of a running child's pipe
  // has no bound.
  ASSERT_TRUE(EndsWithin(child.info.process, 30000)) << "waited 30 s for the stand-in to end after its answer";
  std::string output = ReadPipeUntilBroken(child.output);
  EXPECT_NE(output.find("ready"), std::string::npos) << output;
  std::vector<std::string> args = RecordedWith(work, "arg ");
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[1], "1 --version");
  EXPECT_EQ(args[2], "2 two words");
  EXPECT_EQ(args[3], "3 a\\\\b");
  EXPECT_EQ(args[4], "4 q\"uote");
  std::vector<std::string> cwd = RecordedWith(work, "cwd ");
  ASSERT_EQ(cwd.size(), 1u);
  EXPECT_TRUE(fs::equivalent(fs::path(cwd[0]), work.root / "config")) << cwd[0];
  EXPECT_EQ(RecordedWith(work, "stdin "), std::vector<std::string>{"616e73776572"});  // "answer"
}

TEST(ProcessContract, AMissingProgramIsFileNotFound) {
  WorkFolder work;
  Child child;
  Start(".\\bin\\missing.exe", "missing --version", nullptr, &child);
  EXPECT_FALSE(child.started);
  EXPECT_EQ(child.error, platform::kErrorFileNotFound);
}

// A running child is in the snapshot under its executable's file name, can
// be opened and ended by its id, and is seen to have ended.
TEST(ProcessContract, ARunningChildIsListedOpenedAndEnded) {
  WorkFolder work;
  work.WriteScript("[version]\nout ready\nsleep 120000\n");
  Child child;
  Start(".\\bin\\openvpn.exe", "openvpn --version", nullptr, &child);
  ASSERT_TRUE(child.started) << child.error;
  ASSERT_TRUE(work.WaitForRecord("priority", 30000)) << "the stand-in did not start";
  EXPECT_FALSE(platform::process_has_ended(child.info.process));
  EXPECT_EQ(SnapshotName(child.info.process_id), "openvpn.exe");

  Handle opened = platform::open_process_for_termination(child.info.process_id);
  ASSERT_NE(opened, nullptr) << platform::last_error();
  EXPECT_TRUE(platform::terminate_process(opened, 1));
  EXPECT_TRUE(EndsWithin(child.info.process, 30000)) << "the process handle never saw the end";
  EXPECT_TRUE(EndsWithin(opened, 30000));
  platform::close_handle(opened);
  ReadPipeUntilBroken(child.output);
}

TEST(ProcessContract, InjectedFailuresOfTheProcessServices) {
  using platform::Fault;
  WorkFolder work;
  Child child;
  platform::fail_call_for_tests(Fault::ProcessCreate, 1);
  Start(".\\bin\\openvpn.exe", "openvpn --version", nullptr, &child);
  EXPECT_FALSE(child.started);
  EXPECT_EQ(child.error, platform::kErrorNotEnoughMemory);

  platform::fail_call_for_tests(Fault::ProcessSnapshot, 1);
  EXPECT_EQ(platform::snapshot_processes(), platform::kInvalidHandle);
  EXPECT_EQ(platform::last_error(), platform::kErrorNotEnoughMemory);
  platform::fail_call_for_tests(Fault::ProcessOpen, 1);
  EXPECT_EQ(platform::open_process_for_termination(child.info.process_id), nullptr);
  EXPECT_EQ(platform::last_error(), platform::kErrorNotEnoughMemory);
}

}  // namespace
