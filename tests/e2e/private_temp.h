// A temporary folder of the test program's own, made TMPDIR for the
// program's life. Test programs that run in PID namespaces all have pid 1,
// so folders named after the pid (WorkFolder's) would be shared between
// programs that run at the same time; below a folder of its own each
// program's names are its own.
#pragma once

#include <gtest/gtest.h>

class PrivateTempEnvironment : public testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

 private:
  char folder_[64] = "";
};
