// Waiting for a child process of a test, always with a bound, so that a
// child that never ends fails the test at once instead of holding it to the
// suite's time limit. Each failure says what the test waited for.
#pragma once

#include <string>

#include <gtest/gtest.h>

#if defined(_WIN32)

// Appends what the child `process` (a process handle) writes to
// `output_pipe` (the read end of its standard output) to `output` until the
// child has ended and the pipe holds no more, for up to `ms` in all; its
// exit code goes to `exit_code` when that is not null. A child that
// outlives the bound is terminated, e.g.
//   EXPECT_TRUE(ChildEndsReadingOutput(process, pipe, 10000, "the relay to end", &output));
// The pipe is not read to its end: under Wine a console host may hold it
// open after the child has gone.
testing::AssertionResult ChildEndsReadingOutput(void* process, void* output_pipe, int ms, const char* what,
                                                std::string* output, unsigned long* exit_code = nullptr);

// Appends to `output` what `pipe` holds or receives within `ms`; false when
// the writer has gone or nothing came in time.
bool ReadSomeWithin(void* pipe, int ms, std::string* output);

#else

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

// Waits up to `ms` for the child `pid` to end and reaps it; its wait status
// goes to `status` when that is not null. False when it still runs (it is
// left running) or is not a child of this process.
bool WaitForChild(pid_t pid, int ms, int* status = nullptr);

// The same, as a test's check: a child that outlives the bound is killed and
// reaped, and the failure says what the test waited for, e.g.
//   ASSERT_TRUE(ChildEnds(pid, 10000, "the agent to end at SIGTERM", &status));
testing::AssertionResult ChildEnds(pid_t pid, int ms, const char* what, int* status = nullptr);

// Appends what `fd` gives to `output` until its writers have all gone, for
// up to `ms`; the child that holds its write end is left as it is.
testing::AssertionResult OutputEnds(int fd, int ms, const char* what, std::string* output);

// Appends what the child writes to `output_fd` to `output` until the pipe
// ends, then reaps the child, for up to `ms` in all. A child that outlives
// the bound is killed and reaped.
testing::AssertionResult ChildEndsReadingOutput(pid_t pid, int output_fd, int ms, const char* what,
                                                std::string* output, int* status = nullptr);

// Appends to `output` what `fd` holds or receives within `ms`; false when
// the writer has gone or nothing came in time.
bool ReadSomeWithin(int fd, int ms, std::string* output);

// Runs `job` in a forked child and waits up to `ms` for it; `exit_code`
// gets what `job` returned. Fails when the child outlives the bound (it is
// killed) or ends by a signal.
template <typename Job>
testing::AssertionResult JobInChildEnds(Job job, int ms, const char* what, int* exit_code) {
  std::fflush(stdout);  // else the child's exit writes the parent's buffer again
  pid_t child = fork();
  if (child < 0) return testing::AssertionFailure() << "no child could be forked for " << what;
  if (child == 0) _exit(job());
  int status = 0;
  testing::AssertionResult ended = ChildEnds(child, ms, what, &status);
  if (!ended) return ended;
  if (!WIFEXITED(status))
    return testing::AssertionFailure() << what << ": the child ended by signal " << WTERMSIG(status);
  *exit_code = WEXITSTATUS(status);
  return testing::AssertionSuccess();
}

#endif
