// What a pipe holds that no reader has taken, asked through its read end
// (the prompt answers ask the engine's input this way).
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(PipeUnreadBytes, CountsWhatIsWrittenLessWhatIsRead) {
  platform::Handle read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(platform::create_pipe(&read_end, &write_end, false));
  uint32_t unread = 99;
  ASSERT_TRUE(platform::pipe_unread_bytes(read_end, &unread));
  EXPECT_EQ(unread, 0u);

  uint32_t written = 0;
  ASSERT_TRUE(platform::write_file(write_end, "alice", 5, &written));
  ASSERT_TRUE(platform::write_file(write_end, "secret", 6, &written));
  ASSERT_TRUE(platform::pipe_unread_bytes(read_end, &unread));
  EXPECT_EQ(unread, 11u);

  char taken[4];
  uint32_t got = 0;
  ASSERT_TRUE(platform::read_file(read_end, taken, sizeof taken, &got));
  ASSERT_EQ(got, 4u);
  ASSERT_TRUE(platform::pipe_unread_bytes(read_end, &unread));
  EXPECT_EQ(unread, 7u);

  // Still told once the writer has gone.
  platform::close_handle(write_end);
  ASSERT_TRUE(platform::pipe_unread_bytes(read_end, &unread));
  EXPECT_EQ(unread, 7u);
  platform::close_handle(read_end);
}

TEST(PipeUnreadBytes, AHandleThatIsNoPipeCannotTell) {
  uint32_t unread = 99;
  EXPECT_FALSE(platform::pipe_unread_bytes(nullptr, &unread));
  EXPECT_EQ(unread, 0u);
}

}  // namespace
