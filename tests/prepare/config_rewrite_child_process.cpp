/*
 * Runs the rewrite in a separate process, so that a test can let it die midway and then look at
 * the disk. Start launches the program with its standard output and error on one pipe, WaitForLine
 * reads until a given line has arrived, Kill ends the process and Wait collects the rest of the
 * output and the exit code. The text gathers in `output_`, and `running_` makes Kill and Wait
 * harmless before a start or after the end.
 */
#include "tests/prepare/config_rewrite_child_process.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/program_folder.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

std::filesystem::path ChildProgram() {
#if defined(_WIN32)
  return ProgramFolder() / "kavo_rewrite_child.exe";
#else
  return ProgramFolder() / "kavo_rewrite_child";
#endif
}

}  // namespace

// A test that returns early still leaves no process, pipe or handle behind.
RewriteChild::~RewriteChild() {
  if (running_) {
    Kill();
    Wait();
  }
}

#if defined(_WIN32)

bool RewriteChild::Start(const std::filesystem::path& folder, const std::string& server, int port,
                         const std::string& service, int nth) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
  // Only the write end may be inherited; the read end stays with this process.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  const std::string program = ChildProgram().string();
  std::string command = "\"" + program + "\" \"" + folder.string() + "\" \"" + server + "\" " + std::to_string(port);
  if (!service.empty()) command += " " + service + " " + std::to_string(nth);
  // CreateProcessA takes a non-const command line, so it gets a writable, terminated copy.
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION info = {};
  BOOL started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                nullptr, &startup, &info);
  // As long as this process held a write end, ReadFile would never report the end of the output
  // and Wait would hang.
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    return false;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  output_pipe_ = read_end;
  running_ = true;
  return true;
}

bool RewriteChild::ReadSome() {
  char buffer[4096];
  DWORD n = 0;
  if (!ReadFile(output_pipe_, buffer, sizeof buffer, &n, nullptr) || n == 0) return false;
  output_.append(buffer, n);
  return true;
}

void RewriteChild::Kill() {
  if (!running_) return;
  killed_ = true;
  TerminateProcess(process_, 1);
}

int RewriteChild::Wait() {
  if (!running_) return exit_code_;
  // Drained before waiting: a child blocked on a full pipe would never exit.
  while (ReadSome()) {
  }
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  CloseHandle(process_);
  CloseHandle(output_pipe_);
  running_ = false;
  exit_code_ = killed_ ? -1 : static_cast<int>(code);
  return exit_code_;
}

#else

bool RewriteChild::Start(const std::filesystem::path& folder, const std::string& server, int port,
                         const std::string& service, int nth) {
  int ends[2];
  // Close-on-exec drops the pipe's own descriptors in the child, while the copies dup2 makes on 1
  // and 2 stay open.
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  const std::string program = ChildProgram().string();
  std::vector<std::string> args = {program, folder.string(), server, std::to_string(port)};
  if (!service.empty()) {
    args.push_back(service);
    args.push_back(std::to_string(nth));
  }
  std::vector<char*> argv;
  // The pointers lead into `args`, which must not change until execv has run.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  pid_t child = fork();
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  if (child == 0) {
    dup2(ends[1], 1);
    dup2(ends[1], 2);
    execv(program.c_str(), argv.data());
    // Reached only if execv failed. Start has then already succeeded in the parent, and the
    // failure shows as exit code 127 from Wait.
    _exit(127);
  }
  close(ends[1]);
  pid_ = child;
  output_pipe_ = ends[0];
  running_ = true;
  return true;
}

bool RewriteChild::ReadSome() {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(output_pipe_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }
}

void RewriteChild::Kill() {
  if (!running_) return;
  killed_ = true;
  kill(pid_, SIGKILL);
}

int RewriteChild::Wait() {
  if (!running_) return exit_code_;
  while (ReadSome()) {
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  close(output_pipe_);
  running_ = false;
  // -1 stands for a child stopped by Kill or by a signal of its own.
  exit_code_ = !killed_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exit_code_;
}

#endif

bool RewriteChild::WaitForLine(const char* text) {
  // The text and its line end ("\r\n" from a Windows console stream).
  for (;;) {
    // Searches all output so far, so a line read earlier, or one split as "rea" and "dy\n", is
    // still found. The result is false once the output ends without it.
    size_t at = output_.find(text);
    if (at != std::string::npos && output_.find('\n', at) != std::string::npos) break;
    if (!ReadSome()) return false;
  }
  return true;
}
