/*
 * Starts the bridge for tests in two ways, through the piped-child launcher or by a plain fork and
 * exec, and hands back its process id and the test's pipe ends. UseFakeEngine changes this
 * process's own PATH, so it has to come before the start that should see it. The record functions
 * read a text file by lines, once or until a wanted line appears.
 */
#include "tests/e2e/bridge_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <utility>

#include "tests/support/launch_helpers.h"
#include "tests/support/work_folder.h"

void UseFakeEngine(const fs::path& folder) {
  fs::create_directories(folder);
  // A link from an earlier call has to go first, as create_symlink throws if the name exists.
  fs::remove(folder / "openvpn");
  fs::create_symlink(ProgramFolder() / "kavo-fake-engine", folder / "openvpn");
  const char* path = std::getenv("PATH");
  std::string value = folder.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  setenv("PATH", value.c_str(), 1);
}

fs::path BridgeProgram() { return ProgramFolder() / "kavo-bridge"; }

bool StartBridgeAsPlugin(const fs::path& working_folder, const char* event_name, PluginSideBridge* bridge) {
  std::string command = std::string("openvpn --service ") + event_name + " 0 --config \"ovpn.ovpn\"";
  std::string folder = working_folder.string();
  PipedTestChild child;
  if (!StartPipedChild(BridgeProgram().c_str(), command.c_str(), folder.c_str(), platform::kCreateNoWindow, true,
                       &child) ||
      !platform::keep_write_boundaries(child.input))
    return false;
  std::swap(bridge->input, child.input);
  std::swap(bridge->output, child.output);
  bridge->pid = child.info.process_id;
  return true;
}

void CloseBridgeHandles(PluginSideBridge* bridge) {
  bridge->input = platform::close_and_forget(bridge->input);
  bridge->output = platform::close_and_forget(bridge->output);
}

bool StartBridgeAsChild(const fs::path& working_folder, const std::vector<std::string>& args, ChildBridge* bridge) {
  int in[2], out[2];
  // Close-on-exec keeps the test's pipe ends out of the bridge, which would otherwise hold its own
  // input open; dup2 clears the flag on the standard streams.
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  std::string program = BridgeProgram().string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("openvpn"));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::string folder = working_folder.string();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The child's ends are closed whether or not the fork worked. With out[1] still open here,
  // reading the output would never reach its end.
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return false;
  }
  bridge->pid = pid;
  bridge->input = in[1];
  bridge->output = out[0];
  return true;
}

std::vector<std::string> RecordLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string WaitForRecordLine(const fs::path& file, const std::string& prefix, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    for (const std::string& line : RecordLines(file))
      if (line.rfind(prefix, 0) == 0) return line;
    // Checked after the file is read, so even a timeout of zero gets one look; an empty string
    // means that time ran out.
    if (std::chrono::steady_clock::now() >= until) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
