// A thread blocked in a pipe read whose other end is still held, as the
// output monitor is when another process (under Wine, the engine's console
// host) outlives the engine with its pipe ends. On Windows the read is
// cancelled and fails at once; on Linux nothing is cancelled (a child's end
// closes its pipe ends there) and the read lasts until the pipe breaks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/platform.h"

namespace {

struct BlockedRead {
  platform::Handle read_end = nullptr;
  std::atomic<int> started{0};
  std::atomic<int> returned{0};
  bool result = true;
};

unsigned long PLATFORM_THREAD_CALL ReadOnce(void* parameter) {
  BlockedRead& b = *static_cast<BlockedRead*>(parameter);
  char byte = 0;
  uint32_t read = 0;
  b.started.store(1);
  b.result = platform::read_file(b.read_end, &byte, 1, &read);
  b.returned.store(1);
  return 0;
}

void SleepRealMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(BlockedPipeRead, IsCancelledOnWindowsAndLeftToThePipesEndOnLinux) {
  platform::Handle write_end = nullptr;
  BlockedRead b;
  ASSERT_TRUE(platform::create_pipe(&b.read_end, &write_end, false));
  uint32_t id = 0;
  platform::Handle thread = platform::create_thread(ReadOnce, &b, &id);
  ASSERT_NE(thread, nullptr);
  for (int i = 0; i < 500 && b.started.load() == 0; ++i) SleepRealMs(10);
  ASSERT_EQ(b.started.load(), 1);
#if defined(_WIN32)
  // The thread may not be in its read yet: nothing is cancelled until it is.
  bool cancelled = false;
  for (int i = 0; i < 500 && b.returned.load() == 0; ++i) {
    cancelled = platform::cancel_blocking_io(thread) || cancelled;
    SleepRealMs(10);
  }
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(b.returned.load(), 1) << "the read was not cancelled";
  EXPECT_FALSE(b.result);
  platform::close_handle(write_end);
#else
  EXPECT_FALSE(platform::cancel_blocking_io(thread));
  SleepRealMs(100);
  EXPECT_EQ(b.returned.load(), 0) << "the read ended while the pipe was whole";
  platform::close_handle(write_end);  // the pipe breaks: the read returns
  for (int i = 0; i < 500 && b.returned.load() == 0; ++i) SleepRealMs(10);
  EXPECT_EQ(b.returned.load(), 1);
#endif
  EXPECT_TRUE(platform::wait_for_thread_end(thread, 5000));
  platform::close_handle(thread);
  platform::close_handle(b.read_end);
}

}  // namespace
