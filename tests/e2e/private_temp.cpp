/*
 * Makes a new folder before the first test, points TMPDIR at it for what runs later, and removes
 * it with its contents after the last test.
 */
#include "tests/e2e/private_temp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

void PrivateTempEnvironment::SetUp() {
  const char* parent = std::getenv("TMPDIR");
  // A parent of at most 31 characters plus the 16 added here fits folder_; a cut name would lose
  // the X's that mkdtemp replaces.
  std::snprintf(folder_, sizeof folder_, "%s/kavo-e2e.XXXXXX",
                parent != nullptr && parent[0] == '/' && std::strlen(parent) < 32 ? parent : "/tmp");
  ASSERT_NE(mkdtemp(folder_), nullptr);
  setenv("TMPDIR", folder_, 1);
}

void PrivateTempEnvironment::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}
