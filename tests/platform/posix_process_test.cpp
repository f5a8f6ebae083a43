// The POSIX create_process, the process snapshot and termination.
#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/handle_table.h"
#include "tests/support/child_wait.h"
#include "tests/support/launch_helpers.h"
#include "tests/support/process_table.h"

namespace {

using platform::Handle;

// Reads until a read fails and checks that the failure is the broken pipe. That comes only when
// every copy of the write end is closed, so a caller must close its own copies first or this
// blocks for good.
std::string ReadUntilBroken(Handle pipe) {
  std::string out;
  char buffer[256];
  uint32_t n = 0;
  while (platform::read_file(pipe, buffer, sizeof buffer, &n)) out.append(buffer, n);
  EXPECT_EQ(platform::last_error(), platform::kErrorBrokenPipe);
  return out;
}

// When started is false, error holds the reason, and pid and output keep their empty defaults.
struct Outcome {
  bool started = false;
  uint32_t error = 0;
  uint32_t pid = 0;
  std::string output;  // standard output and error
};

// Starts a program as the engine launch does (StartPipedChild), feeds it
// `input`, then reads its output until it breaks.
Outcome Start(const char* application, const char* command_line, const char* working_dir = nullptr,
          uint32_t flags = 0, const std::string& input = "", bool inherit = true,
          Handle* keep_process = nullptr) {
  PipedTestChild child;
  Outcome run;
  run.started = StartPipedChild(application, command_line, working_dir, flags, inherit, &child);
  run.error = child.error;
  if (!run.started) return run;
  run.pid = child.info.process_id;
  uint32_t n = 0;
  // The whole input is written before any output is read, so it has to stay small enough for the
  // pipe's buffer or be read by the child; otherwise both sides could wait for each other.
  if (!input.empty()) {
    EXPECT_TRUE(platform::write_file(child.input, input.data(), static_cast<uint32_t>(input.size()), &n));
  }
  // Closing our end gives a child that reads its standard input the end of file; otherwise it
  // could wait forever while we wait for its output.
  child.input = platform::close_and_forget(child.input);
  run.output = ReadUntilBroken(child.output);
  if (keep_process != nullptr) {
    *keep_process = child.info.process;
    // The process handle now belongs to the caller, who must close it.
    child.info.process = nullptr;
  }
  return run;
}

// Fields of /proc/PID/stat after the command name, from the state on
// (index 0: state, 1: ppid, 2: pgrp, 3: session, 4: tty_nr, 16: nice).
std::vector<std::string> StatFields(const std::string& stat) {
  // The command name stands in parentheses and may itself hold spaces or a parenthesis, so the
  // split starts behind the last one. The 2 skips the parenthesis and the space: "12 (sh) S 1 12"
  // gives S, 1, 12. The text must contain a closing parenthesis.
  std::vector<std::string> fields;
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

// Makes a new folder on each call; the caller removes it. mkdtemp replaces the X characters in
// place, which is why the name is a writable array.
std::string TempFolder() {
  char name[] = "/tmp/kavo_posix_process_XXXXXX";
  EXPECT_NE(mkdtemp(name), nullptr);
  return name;
}

TEST(PosixProcess, ChildGetsExactlyTheArgumentsAndThePipes) {
  uint32_t start = platform::open_handle_count();
  // The word after the script becomes $0, so "$@" starts at a. In the command line a backslash
  // before a quote makes the quote literal, an empty pair of quotes is an empty argument, and
  // backslashes with no quote behind them stay as they are: f\\g keeps both.
  Outcome run = Start("/bin/sh",
                  R"(sh -c "printf '[%s]' \"$@\"; echo; echo err >&2; read x; echo got:$x" )"
                  R"(sh a "b c" d\"e "" f\\g)",
                  nullptr, 0, "hello\n");
  ASSERT_TRUE(run.started) << run.error;
  // Standard error shares the pipe with standard output, so err stands between the two lines in
  // the order in which the shell wrote them.
  EXPECT_EQ(run.output, "[a][b c][d\"e][][f\\\\g]\nerr\ngot:hello\n");
  EXPECT_EQ(platform::open_handle_count(), start);
}

TEST(PosixProcess, WorkingFolderAndRelativeApplication) {
  std::string folder = TempFolder();
  ASSERT_EQ(mkdir((folder + "/bin").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((folder + "/work").c_str(), 0700), 0);
  // The application is a link to the shell, so it can run pwd and report the folder it was started
  // in.
  ASSERT_EQ(symlink("/bin/sh", (folder + "/bin/engine.exe").c_str()), 0);

  // The folder is given with a backslash, and the output shows that it was taken as a path
  // separator.
  Outcome run = Start("/bin/sh", "sh -c pwd", (folder + "\\work").c_str());
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.output, folder + "/work\n");

  // A relative application is found from the parent's folder, not from
  // the working folder.
  char old_cwd[PATH_MAX];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  // The current folder belongs to the whole process. It is put back right after the start, before
  // a failed check could leave the test.
  ASSERT_EQ(chdir(folder.c_str()), 0);
  // From the working folder this path would mean work/bin/engine.exe, which does not exist, so the
  // start can succeed only if the path is resolved from the parent's folder.
  run = Start(".\\bin\\engine.exe", "engine.exe -c pwd", "work");
  ASSERT_EQ(chdir(old_cwd), 0);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.output, folder + "/work\n");
  std::system(("rm -rf " + folder).c_str());
}

TEST(PosixProcess, FailuresAreReportedWithWin32Numbers) {
  uint32_t start = platform::open_handle_count();
  Outcome run = Start("/nonexistent/openvpn.exe", "openvpn --version");
  EXPECT_FALSE(run.started);
  EXPECT_EQ(run.error, platform::kErrorFileNotFound);

  run = Start("/bin/sh", "sh -c true", "/nonexistent-folder");
  EXPECT_FALSE(run.started);
  EXPECT_EQ(run.error, 267u);  // ERROR_DIRECTORY

  std::string folder = TempFolder();
  std::string text = folder + "/not_a_program";
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the start is tried.
  std::ofstream(text) << "just text\n";
  // No execute bit for anyone, so the start is refused even when the test runs as root.
  chmod(text.c_str(), 0644);
  run = Start(text.c_str(), "x");
  EXPECT_FALSE(run.started);
  EXPECT_EQ(run.error, platform::kErrorAccessDenied);
  std::system(("rm -rf " + folder).c_str());

  std::string many = "sh";
  // Makes 71 arguments with the leading sh, more than create_process accepts.
  for (int i = 0; i < 70; ++i) many += " a";
  run = Start("/bin/sh", many.c_str());
  EXPECT_FALSE(run.started);
  EXPECT_EQ(run.error, platform::kErrorInvalidParameter);

  // None of the four failed starts may leave a child process or an open handle behind.
  EXPECT_EQ(CountChildren(getpid(), true), 0);
  EXPECT_EQ(platform::open_handle_count(), start);
}

TEST(PosixProcess, EngineIsNobodysChildAndHasNoTerminal) {
  // $$ is the shell's own process id, so cat prints the line of the shell that was started and not
  // its own.
  Outcome run = Start("/bin/sh", "sh -c \"cat /proc/$$/stat\"");
  ASSERT_TRUE(run.started) << run.error;
  std::vector<std::string> f = StatFields(run.output);
  // The checks below read up to index 4, which needs at least five fields.
  ASSERT_GT(f.size(), 4u) << run.output;
  EXPECT_NE(std::atoi(f[1].c_str()), getpid());       // not our child
  EXPECT_NE(std::atoi(f[3].c_str()), getsid(0));      // a session of its own
  EXPECT_EQ(f[4], "0");                               // no controlling terminal
  // It has ended: nothing is left to reap, no zombie of ours.
  EXPECT_EQ(waitpid(static_cast<pid_t>(run.pid), nullptr, WNOHANG), -1);
  // ECHILD means that the process is no child of ours at all, which is different from a child that
  // is still running.
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(CountChildren(getpid(), true), 0);
}

TEST(PosixProcess, PriorityClassesBecomeNiceValues) {
  const char* stat = "sh -c \"cat /proc/$$/stat\"";
  // The window flag is added to show that it does not disturb the priority class in the same flags
  // word.
  Outcome idle = Start("/bin/sh", stat, nullptr, platform::kIdlePriorityClass | platform::kCreateNoWindow);
  ASSERT_TRUE(idle.started);
  EXPECT_EQ(StatFields(idle.output).at(16), "19");

  // Raising the priority needs the right to; without it the engine runs
  // at the normal priority (ours).
  int ours = getpriority(PRIO_PROCESS, 0);
  Outcome above = Start("/bin/sh", stat, nullptr, platform::kAboveNormalPriorityClass);
  ASSERT_TRUE(above.started);
  int nice = std::atoi(StatFields(above.output).at(16).c_str());
  // Gives -5 where raising was allowed and the test's own value where it was not; both are right,
  // depending on the rights the test runs with.
  EXPECT_TRUE(nice == -5 || nice == ours) << nice;
}

TEST(PosixProcess, OnlyInheritableHandlesGoToTheChild) {
  for (bool inherit : {true, false}) {
    Handle r = nullptr, w = nullptr;
    ASSERT_TRUE(platform::create_pipe(&r, &w, true));
    int fd = -1;
    {
      // The use lives in a block of its own. Held longer, it would keep the descriptor open past
      // close_handle below, and the read of r would not see the pipe break.
      platform::posix::HandleUse use(w, platform::posix::Kind::kPipe);
      fd = use.resource().fd;
    }
    // The child writes to the descriptor by the number it has in the parent. That works only if it
    // was handed down; if not, the shell's redirection fails and nothing reaches r.
    std::string line = "sh -c \"echo side >&" + std::to_string(fd) + "\"";
    Outcome run = Start("/bin/sh", line.c_str(), nullptr, 0, "", inherit);
    ASSERT_TRUE(run.started);
    // Our own write end must go first, or ReadUntilBroken would wait for it.
    platform::close_handle(w);
    EXPECT_EQ(ReadUntilBroken(r), inherit ? "side\n" : "");
    platform::close_handle(r);
  }
}

TEST(PosixProcess, StartupInfoIsEmpty) {
  platform::StartupInfo si;
  // Filled with a pattern so that the zeros and nulls checked below must come from the call
  // itself.
  std::memset(&si, 0xAB, sizeof si);
  platform::get_startup_info(&si);
  EXPECT_EQ(si.flags, 0u);
  EXPECT_EQ(si.std_input, nullptr);
  EXPECT_EQ(si.std_output, nullptr);
  EXPECT_EQ(si.std_error, nullptr);
}

// ---- snapshot and termination ------------------------------------------

// The snapshot's name of `pid`, or "<absent>".
std::string SnapshotName(uint32_t pid) {
  Handle snapshot = platform::snapshot_processes();
  EXPECT_NE(snapshot, platform::kInvalidHandle);
  platform::ProcessEntry entry;
  // Must be set before the first entry is asked for; process_first refuses an entry with a wrong
  // size.
  entry.size = sizeof entry;
  std::string name = "<absent>";
  // Goes on to the end even after the id was found, so that the last error can be checked for the
  // regular end of the list.
  for (bool more = platform::process_first(snapshot, &entry); more;
       more = platform::process_next(snapshot, &entry)) {
    if (entry.process_id == pid) name = entry.exe_file;
  }
  EXPECT_EQ(platform::last_error(), platform::kErrorNoMoreFiles);
  EXPECT_TRUE(platform::close_handle(snapshot));
  return name;
}

TEST(PosixSnapshot, NamesAreTheExecutablesFileNames) {
  uint32_t start = platform::open_handle_count();
  char exe[PATH_MAX] = {};
  // readlink does not end the text with a null. The zeroed array and the one byte held back do.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_EQ(SnapshotName(static_cast<uint32_t>(getpid())), std::strrchr(exe, '/') + 1);

  // A process that has ended is not listed, even before its parent reaps
  // it: Win32 lists no ended process, and the sweep must not end it again.
  pid_t short_one = fork();
  if (short_one == 0) {
    prctl(PR_SET_NAME, "short_name");
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // program at the fork.
    _exit(0);
  }
  pid_t long_one = fork();
  if (long_one == 0) {
    // Exactly 15 characters, the longest name the kernel keeps for a process.
    prctl(PR_SET_NAME, "fifteen_chars_x");
    _exit(0);
  }
  // Long enough for both children to end. They have not been waited for, so they are zombies
  // during the next two checks.
  usleep(200 * 1000);
  EXPECT_EQ(SnapshotName(static_cast<uint32_t>(short_one)), "<absent>");
  EXPECT_EQ(SnapshotName(static_cast<uint32_t>(long_one)), "<absent>");
  EXPECT_TRUE(ChildEnds(short_one, 10000, "the short-named child to end"));
  EXPECT_TRUE(ChildEnds(long_one, 10000, "the long-named child to end"));
  EXPECT_EQ(SnapshotName(static_cast<uint32_t>(short_one)), "<absent>");
  EXPECT_EQ(platform::open_handle_count(), start);
}

TEST(PosixSnapshot, EndsAProcessByIdWhoseFileWasDeleted) {
  std::string folder = TempFolder();
  std::string copy = folder + "/kavo_sleeper.exe";  // not "openvpn.exe": sweeps must not see it
  // A real copy and not a link, so that deleting it below removes the very file the process runs
  // from.
  ASSERT_EQ(std::system(("cp /bin/sleep " + copy).c_str()), 0);
  Handle out_read = nullptr, out_write = nullptr;
  ASSERT_TRUE(platform::create_pipe(&out_read, &out_write, false));
  Handle child_out = nullptr;
  // The pipe itself is not inheritable; only this duplicate of the write end is, so the child does
  // not also hold the read end.
  ASSERT_TRUE(platform::duplicate_handle(out_write, &child_out, true));
  platform::close_handle(out_write);
  platform::StartupInfo si;
  platform::get_startup_info(&si);
  si.flags = platform::kStartfUseStdHandles;
  si.std_output = child_out;
  platform::ProcessInfo pi = {};
  ASSERT_TRUE(platform::create_process(copy.c_str(), "kavo_sleeper.exe 30", true, 0, nullptr, &si, &pi));
  // With out_write already closed, this leaves the child with the only write end, so the pipe
  // breaks when the child ends.
  platform::close_handle(child_out);
  platform::close_handle(pi.thread);
  // Closed on purpose: the termination below has to find the process by its id alone.
  platform::close_handle(pi.process);
  // Gives the child time to be running the copy before the file is deleted.
  usleep(100 * 1000);
  unlink(copy.c_str());
  std::system(("rm -rf " + folder).c_str());
  EXPECT_EQ(SnapshotName(pi.process_id), "kavo_sleeper.exe");  // no " (deleted)"

  Handle process = platform::open_process_for_termination(pi.process_id);
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(platform::terminate_process(process, 0));
  EXPECT_TRUE(platform::close_handle(process));
  // Its end of the pipe closes when it has ended.
  uint64_t t0 = platform::monotonic_ms();
  EXPECT_EQ(ReadUntilBroken(out_read), "");
  // The sleeper would run for 30 s, so a break within 5 s shows that it was ended and did not
  // finish by itself.
  EXPECT_LT(platform::monotonic_ms() - t0, 5000u);
  platform::close_handle(out_read);
}

TEST(PosixSnapshot, OpeningFailures) {
  platform::set_last_error(0);
  EXPECT_EQ(platform::open_process_for_termination(0), nullptr);
  EXPECT_EQ(platform::last_error(), platform::kErrorInvalidParameter);
  std::ifstream in("/proc/sys/kernel/pid_max");
  uint32_t pid_max = 0;
  in >> pid_max;
  ASSERT_GT(pid_max, 0u);
  EXPECT_EQ(platform::open_process_for_termination(pid_max), nullptr);  // pids are below it
  EXPECT_EQ(platform::last_error(), platform::kErrorInvalidParameter);
  // Root may open process 1, so the refusal can be checked only without root's rights.
  if (geteuid() != 0) {
    EXPECT_EQ(platform::open_process_for_termination(1), nullptr);
    EXPECT_EQ(platform::last_error(), platform::kErrorAccessDenied);
  }

  Handle snapshot = platform::snapshot_processes();
  ASSERT_NE(snapshot, platform::kInvalidHandle);
  platform::ProcessEntry entry;
  entry.size = 8;  // not set to the record's size
  EXPECT_FALSE(platform::process_first(snapshot, &entry));
  EXPECT_EQ(platform::last_error(), 24u);  // ERROR_BAD_LENGTH
  platform::close_handle(snapshot);
  // The size is right now, so the closed snapshot handle is the one reason left for process_next
  // to fail.
  entry.size = sizeof entry;
  EXPECT_FALSE(platform::process_next(snapshot, &entry));
  EXPECT_EQ(platform::last_error(), platform::kErrorInvalidHandle);
}

}  // namespace
