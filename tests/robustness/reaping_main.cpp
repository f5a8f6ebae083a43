// The robustness programs' main. On Linux, run_isolated.sh makes the test
// program the first process of its PID namespace, so every engine that the
// platform layer starts (detached by a double fork) is handed to it when
// its starter exits, and would stay a zombie that the tests count and the
// sweep walks over. As the first process, main therefore forks: the child
// runs the tests, and this process reaps every process handed to it until
// the tests end, as an init process does.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <cerrno>
#include <unistd.h>
#endif

int main(int argc, char** argv) {
#if !defined(_WIN32)
  if (getpid() == 1) {
    pid_t tests = fork();
    if (tests < 0) return 1;
    if (tests > 0) {
      for (;;) {
        int status = 0;
        pid_t ended = waitpid(-1, &status, 0);
        if (ended == tests) return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        if (ended < 0 && errno != EINTR) return 1;
      }
    }
  }
#endif
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
