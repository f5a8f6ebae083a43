// What platform.h promises of handles, pipes, threads and the last error,
// checked on both backends: the same cases run natively on Linux and under
// Wine against the Win32 calls.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

using platform::Handle;

struct Pipe {
  Handle read = nullptr;
  Handle write = nullptr;
  Pipe() { EXPECT_TRUE(platform::create_pipe(&read, &write, false)); }
  ~Pipe() {
    read = platform::close_and_forget(read);
    write = platform::close_and_forget(write);
  }
};

std::string ReadOnce(Handle pipe) {
  char buffer[64];
  uint32_t n = 0;
  EXPECT_TRUE(platform::read_file(pipe, buffer, sizeof buffer, &n));
  return std::string(buffer, n);
}

TEST(PipeContract, AReadAfterTheLastWriterHasGoneIsBrokenPipe) {
  Pipe pipe;
  uint32_t n = 0;
  ASSERT_TRUE(platform::write_file(pipe.write, "hello", 5, &n));
  EXPECT_EQ(n, 5u);
  pipe.write = platform::close_and_forget(pipe.write);
  EXPECT_EQ(ReadOnce(pipe.read), "hello");  // what was written is read first
  char buffer[16];
  n = 7;
  EXPECT_FALSE(platform::read_file(pipe.read, buffer, sizeof buffer, &n));
  EXPECT_EQ(platform::last_error(), platform::kErrorBrokenPipe);
  EXPECT_EQ(n, 0u);
}

TEST(PipeContract, AWriteAfterTheReaderHasGoneFailsWithNoData) {
  Pipe pipe;
  pipe.read = platform::close_and_forget(pipe.read);
  uint32_t n = 9;
  EXPECT_FALSE(platform::write_file(pipe.write, "x", 1, &n));
  EXPECT_EQ(platform::last_error(), platform::kErrorNoData);
  EXPECT_EQ(n, 0u);
}

// A duplicate is the same pipe end: the pipe breaks only when the last
// handle to its write end has gone.
TEST(PipeContract, ADuplicateKeepsThePipeOpen) {
  uint32_t start = platform::open_handle_count();
  {
    Pipe pipe;
    for (bool inheritable : {false, true}) {
      Handle copy = nullptr;
      ASSERT_TRUE(platform::duplicate_handle(pipe.write, &copy, inheritable));
      EXPECT_NE(copy, pipe.write);
      uint32_t n = 0;
      ASSERT_TRUE(platform::write_file(copy, "ab", 2, &n));
      EXPECT_EQ(ReadOnce(pipe.read), "ab") << "inheritable " << inheritable;
      ASSERT_TRUE(platform::close_handle(copy));
    }
    Handle copy = nullptr;
    ASSERT_TRUE(platform::duplicate_handle(pipe.write, &copy, false));
    pipe.write = platform::close_and_forget(pipe.write);
    uint32_t n = 0;
    ASSERT_TRUE(platform::write_file(copy, "c", 1, &n));
    ASSERT_TRUE(platform::close_handle(copy));
    EXPECT_EQ(ReadOnce(pipe.read), "c");
    char byte;
    EXPECT_FALSE(platform::read_file(pipe.read, &byte, 1, &n));
    EXPECT_EQ(platform::last_error(), platform::kErrorBrokenPipe);
  }
  EXPECT_EQ(platform::open_handle_count(), start);
}

TEST(HandleContract, ClosingAHandleThatIsNotOpenFailsWithInvalidHandle) {
  Handle read = nullptr, write = nullptr;
  ASSERT_TRUE(platform::create_pipe(&read, &write, false));
  ASSERT_TRUE(platform::close_handle(write));
  // Until a new handle is made, the closed value names nothing (Windows
  // may hand the value out again afterwards).
  platform::set_last_error(0);
  EXPECT_FALSE(platform::close_handle(write));
  EXPECT_EQ(platform::last_error(), platform::kErrorInvalidHandle);
  ASSERT_TRUE(platform::close_handle(read));
  for (Handle bad : {static_cast<Handle>(nullptr), platform::kInvalidHandle}) {
    platform::set_last_error(0);
    EXPECT_FALSE(platform::close_handle(bad)) << bad;
    EXPECT_EQ(platform::last_error(), platform::kErrorInvalidHandle) << bad;
  }
  EXPECT_EQ(platform::close_and_forget(nullptr), nullptr);
}

TEST(HandleContract, InjectedFailuresFailAsTheSystemWould) {
  using platform::Fault;
  uint32_t start = platform::open_handle_count();
  Handle read = nullptr, write = nullptr;
  platform::fail_call_for_tests(Fault::PipeCreate, 1);
  EXPECT_FALSE(platform::create_pipe(&read, &write, false));
  EXPECT_EQ(platform::last_error(), platform::kErrorNotEnoughMemory);
  ASSERT_TRUE(platform::create_pipe(&read, &write, false));  // only the first call
  Handle copy = nullptr;
  platform::fail_call_for_tests(Fault::HandleDuplicate, 2);
  ASSERT_TRUE(platform::duplicate_handle(write, &copy, false));
  ASSERT_TRUE(platform::close_handle(copy));
  EXPECT_FALSE(platform::duplicate_handle(write, &copy, false));
  EXPECT_EQ(platform::last_error(), platform::kErrorNotEnoughMemory);
  // A close made to fail still closes.
  platform::fail_call_for_tests(Fault::HandleClose, 1);
  EXPECT_FALSE(platform::close_handle(write));
  uint32_t n = 0;
  char byte;
  EXPECT_FALSE(platform::read_file(read, &byte, 1, &n));
  EXPECT_EQ(platform::last_error(), platform::kErrorBrokenPipe);
  ASSERT_TRUE(platform::close_handle(read));
  EXPECT_EQ(platform::open_handle_count(), start);
}

// Each thread sees its own; the two are set and read with no system call
// between them (any call, a thread's start or join among them, may replace
// the caller's last error).
TEST(ErrorContract, TheLastErrorIsPerThread) {
  std::atomic<int> step{0};
  uint32_t seen_by_other = 0;
  std::thread other([&] {
    platform::set_last_error(77);
    step.store(1);
    while (step.load() != 2) {
    }
    seen_by_other = platform::last_error();
  });
  while (step.load() != 1) {
  }
  platform::set_last_error(1234);
  step.store(2);
  uint32_t mine = platform::last_error();
  other.join();
  EXPECT_EQ(mine, 1234u);
  EXPECT_EQ(seen_by_other, 77u);
}

unsigned long PLATFORM_THREAD_CALL CountCall(void* parameter) {
  static_cast<std::atomic<int>*>(parameter)->fetch_add(1);
  return 0;
}

// A thread runs whether or not its handle is kept, and wait_for_thread_end
// says when nothing of it is left.
TEST(ThreadContract, AThreadRunsOnAfterItsHandleIsClosed) {
  static std::atomic<int> calls{0};  // outlives the threads
  calls.store(0);
  uint32_t start = platform::open_handle_count();
  uint32_t first = 0, second = 0;
  Handle kept = platform::create_thread(CountCall, &calls, &first);
  Handle closed = platform::create_thread(CountCall, &calls, &second);
  Handle unnamed = platform::create_thread(CountCall, &calls, nullptr);  // no id wanted
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(closed, nullptr);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);
  EXPECT_TRUE(platform::close_handle(closed));
  EXPECT_TRUE(platform::close_handle(unnamed));
  EXPECT_TRUE(platform::wait_for_thread_end(kept, 10000));
  EXPECT_TRUE(platform::close_handle(kept));
  uint64_t deadline = platform::monotonic_ms() + 10000;
  while (calls.load() < 3 && platform::monotonic_ms() < deadline) platform::sleep_ms(1);
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(platform::open_handle_count(), start);
  platform::fail_call_for_tests(platform::Fault::ThreadCreate, 1);
  EXPECT_EQ(platform::create_thread(CountCall, &calls, nullptr), nullptr);
  EXPECT_EQ(platform::last_error(), platform::kErrorNotEnoughMemory);
}

TEST(ClockContract, SleepsFollowTheDivisorAndTheClockGoesOn) {
  uint64_t t0 = platform::monotonic_ms();
  platform::sleep_ms(60);
  uint64_t t1 = platform::monotonic_ms();
  EXPECT_GE(t1 - t0, 40u);  // the clock moves in ticks of up to 16 ms on Windows
  platform::set_clock_divisor_for_tests(100);
  platform::sleep_ms(60000);  // 600 ms of real time, not a minute
  uint64_t t2 = platform::monotonic_ms();
  EXPECT_GE(t2 - t1, 500u);
  EXPECT_LT(t2 - t1, 30000u);
  platform::set_clock_divisor_for_tests(0);  // taken as 1
  platform::sleep_ms(60);
  EXPECT_GE(platform::monotonic_ms() - t2, 40u);
  platform::set_clock_divisor_for_tests(1);
}

TEST(ClockContract, ASleepEndsEarlyOnceItsEventIsSignalled) {
  Handle event = platform::create_event(true, false, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(platform::sleep_ms_unless_signalled(event, 20));
  std::thread setter([&] {
    platform::sleep_ms(50);
    platform::set_event(event);
  });
  uint64_t t0 = platform::monotonic_ms();
  EXPECT_TRUE(platform::sleep_ms_unless_signalled(event, 120000));
  EXPECT_LT(platform::monotonic_ms() - t0, 60000u) << "the sleep went on after its event";
  setter.join();
  EXPECT_TRUE(platform::sleep_ms_unless_signalled(event, 120000));  // still signalled
  platform::close_handle(event);
}

}  // namespace
