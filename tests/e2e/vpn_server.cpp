/*
 * Has a shell script generate the server's files, then runs OpenVPN on them as a child process
 * whose output goes to server.log. Start polls that log to learn when the server is up and quotes
 * it in its errors. The methods share pid_, which is positive while a child is held and -1
 * otherwise, when Stop, Kill, Pause and Resume do nothing.
 */
#include "tests/e2e/vpn_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/child_wait.h"
#include "tools/bridge/real_engine.h"
#include "tools/bridge/stop_sequence.h"

bool MakeVpnFiles(const fs::path& server_dir, const fs::path& client_dir, const std::string& user,
                  const std::string& password, const std::string& keepalive, std::string* error) {
  int input[2];
  if (pipe2(input, O_CLOEXEC) != 0) return false;
  std::string script = KAVO_MAKE_VPN_FILES;  // the script's path, set by the build
  std::string server = server_dir.string(), client = client_dir.string(), port = std::to_string(kServerPort);
  pid_t pid = fork();
  if (pid == 0) {
    // The copy on descriptor 0 survives the exec, while both original pipe ends are close-on-exec,
    // so the script sees end of input once the parent closes its write end. The password travels
    // this way and stays out of the argument list.
    dup2(input[0], 0);
    execl("/bin/sh", "sh", script.c_str(), server.c_str(), client.c_str(), port.c_str(), user.c_str(),
          keepalive.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[0]);
  std::string line = password + "\n";
  ssize_t ignored = write(input[1], line.data(), line.size());
  (void)ignored;
  close(input[1]);
  int status = 0;
  if (pid < 0 || !ChildEnds(pid, 120000, "make_vpn_files.sh", &status) || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    *error = "make_vpn_files.sh failed (status " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

bool VpnServer::Start(std::string* error) {
  char engine[4096];
  if (!bridge::FindRealEngine(std::getenv("PATH"), engine, sizeof engine)) {
    *error = "no OpenVPN engine installed";
    return false;
  }
  std::string config = (dir_ / config_).string();
  std::string log = (dir_ / "server.log").string();
  pid_ = fork();
  if (pid_ == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) _exit(127);
    // Both streams share one open file and so one offset; neither overwrites the other's lines.
    dup2(fd, 1);
    dup2(fd, 2);
    execl(engine, "openvpn", "--config", config.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid_ < 0) {
    *error = "fork failed";
    return false;
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (Log().find("Initialization Sequence Completed") != std::string::npos) return true;
    int status;
    // WNOHANG returns 0 while the server runs. A match means it is reaped, so pid_ is reset before
    // its number can be reused for another process.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *error = "the server ended at its start:\n" + Log();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "the server did not come up:\n" + Log();
  Stop();
  return false;
}

void VpnServer::Stop() {
  // The guard matters: kill with -1 would signal every process the user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGCONT);  // a paused server cannot act on its stop
  int status;
  bridge::StopChild(pid_, bridge::kEngineStop, sizeof bridge::kEngineStop / sizeof bridge::kEngineStop[0], &status);
  pid_ = -1;
}

std::string VpnServer::Log() const {
  std::ifstream in(dir_ / "server.log", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void VpnServer::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // SIGKILL also ends a paused process, so no SIGCONT is needed first as in Stop.
  EXPECT_TRUE(ChildEnds(pid_, 10000, "the killed server to be reaped"));
  pid_ = -1;
}

void VpnServer::Pause() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void VpnServer::Resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}
