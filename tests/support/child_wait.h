// Waiting for a child process of a test, always with a bound, so that a
// child that never ends fails the test at once instead of holding it to the
// suite's time limit (Linux).
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

// Waits up to `ms` for the child `pid` to end and reaps it; its wait status
// goes to `status` when that is not null. False when it still runs (it is
// left running) or is not a child of this process.
bool WaitForChild(pid_t pid, int ms, int* status = nullptr);

// The same, as a test's check: a child that outlives the bound is killed and
// reaped, and the failure says what the test waited for, e.g.
//   ASSERT_TRUE(ChildEnds(pid, 10000, "the agent to end at SIGTERM", &status));
testing::AssertionResult ChildEnds(pid_t pid, int ms, const char* what, int* status = nullptr);
