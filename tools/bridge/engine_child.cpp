/*
 * Forks, and the child sets up its signals and descriptors before execv replaces it. StartEngine
 * returns in the bridge without waiting for that, so a failed setup or execv shows only later, as
 * exit status 127.
 */
#include "tools/bridge/engine_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>

namespace bridge {

namespace {

void Say(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

// Between fork and exec: async-signal-safe calls only.
[[noreturn]] void RunEngine(pid_t bridge, const char* path, char* const argv[], int output_fd) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) _exit(127);
  // The bridge may have ended before the tie was made.
  if (getppid() != bridge) _exit(127);

  struct sigaction plain;
  std::memset(&plain, 0, sizeof plain);
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  // Exec resets caught signals but keeps ignored ones ignored, and the bridge ignores SIGPIPE.
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) sigaction(s, &plain, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 || dup2(output_fd, STDOUT_FILENO) < 0 ||
      dup2(output_fd, STDERR_FILENO) < 0)
    _exit(127);
  // Closes null_fd and output_fd too; their duplicates at 0 to 2 stay.
  close_range(3, ~0u, 0);

  execv(path, argv);
  Say("bridge: cannot run the engine ");
  Say(path);
  Say("\n");
  _exit(127);
}

}  // namespace

pid_t StartEngine(const char* path, char* const argv[], int output_fd) {
  // Taken before the fork, so that the child can tell its real parent from one that adopted it.
  pid_t bridge = getpid();
  pid_t pid = fork();
  if (pid == 0) RunEngine(bridge, path, argv, output_fd);
  return pid;
}

}  // namespace bridge
