#include "tests/prepare/config_rewrite_child_process.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/child_wait.h"
#include "tests/support/program_folder.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

RewriteChild::~RewriteChild() {
  if (running_) {
    Kill();
    EXPECT_TRUE(Ends("the killed rewrite child to end"));
  }
}

testing::AssertionResult RewriteChild::Ends(const char* what, int* exit_code, int ms) {
  if (running_) {
    testing::AssertionResult reaped = Reap(what, ms);
    running_ = false;
    if (!reaped) return reaped;
  }
  if (exit_code != nullptr) *exit_code = exit_code_;
  return testing::AssertionSuccess();
}

#if defined(_WIN32)

bool RewriteChild::Start(const std::filesystem::path& folder, const std::string& server, int port,
                         const std::string& service, int nth) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  const std::string program = BuiltProgram("kavo_rewrite_child").string();
  std::string command = "\"" + program + "\" \"" + folder.string() + "\" \"" + server + "\" " + std::to_string(port);
  if (!service.empty()) command += " " + service + " " + std::to_string(nth);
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

void RewriteChild::Kill() {
  if (!running_) return;
  killed_ = true;
  TerminateProcess(process_, 1);
}

testing::AssertionResult RewriteChild::Reap(const char* what, int ms) {
  unsigned long code = 0;
  testing::AssertionResult ended = ChildEndsReadingOutput(process_, output_pipe_, ms, what, &output_, &code);
  CloseHandle(process_);
  CloseHandle(output_pipe_);
  exit_code_ = ended && !killed_ ? static_cast<int>(code) : -1;
  return ended;
}

#else

bool RewriteChild::Start(const std::filesystem::path& folder, const std::string& server, int port,
                         const std::string& service, int nth) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  const std::string program = BuiltProgram("kavo_rewrite_child").string();
  std::vector<std::string> args = {program, folder.string(), server, std::to_string(port)};
  if (!service.empty()) {
    args.push_back(service);
    args.push_back(std::to_string(nth));
  }
  std::vector<char*> argv;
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
    _exit(127);
  }
  close(ends[1]);
  pid_ = child;
  output_pipe_ = ends[0];
  running_ = true;
  return true;
}

void RewriteChild::Kill() {
  if (!running_) return;
  killed_ = true;
  kill(pid_, SIGKILL);
}

testing::AssertionResult RewriteChild::Reap(const char* what, int ms) {
  int status = 0;
  testing::AssertionResult ended = ChildEndsReadingOutput(pid_, output_pipe_, ms, what, &output_, &status);
  close(output_pipe_);
  exit_code_ = ended && !killed_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ended;
}

#endif

testing::AssertionResult RewriteChild::WaitForLine(const char* text, int ms) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // The text and its line end ("\r\n" from a Windows console stream).
    size_t at = output_.find(text);
    if (at != std::string::npos && output_.find('\n', at) != std::string::npos) return testing::AssertionSuccess();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0 || !running_ || !ReadSomeWithin(output_pipe_, static_cast<int>(left), &output_)) break;
  }
  return testing::AssertionFailure() << "waited up to " << ms << " ms for the rewrite child's line \"" << text
                                     << "\", which did not come; it printed: " << output_;
}
