// The POSIX handle table and pipes: what the descriptors underneath do.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/handle_table.h"

namespace {

using platform::Handle;

// Looks the handle up in the table as a pipe and gives its descriptor, or -1 when there is no such
// pipe. The use ends on return, so the number holds only as long as the handle itself stays open.
int FdOf(Handle handle) {
  platform::posix::HandleUse use(handle, platform::posix::Kind::kPipe);
  return use.ok() ? use.resource().fd : -1;
}

// A failed fcntl gives -1, which has every bit set, so an invalid descriptor reads as
// close-on-exec. The checks that expect false therefore also show that the descriptor is open.
bool IsCloexec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(PosixHandles, InvalidAndStaleHandlesFailWithInvalidHandle) {
  // Counts are compared with this start value, so that handles the process already holds do not
  // matter.
  uint32_t start = platform::open_handle_count();
  Handle r = nullptr, w = nullptr;
  ASSERT_TRUE(platform::create_pipe(&r, &w, false));
  EXPECT_NE(r, platform::kInvalidHandle);
  EXPECT_NE(r, w);
  EXPECT_EQ(platform::open_handle_count(), start + 2);
  ASSERT_TRUE(platform::close_handle(r));
  ASSERT_TRUE(platform::close_handle(w));
  EXPECT_EQ(platform::open_handle_count(), start);

  char byte = 0;
  // Starts at 7 so that the 0 checked after the failed read must have been written by read_file.
  uint32_t n = 7;
  platform::set_last_error(0);
  EXPECT_FALSE(platform::close_handle(r));
  EXPECT_EQ(platform::last_error(), platform::kErrorInvalidHandle);
  EXPECT_FALSE(platform::read_file(r, &byte, 1, &n));
  EXPECT_EQ(platform::last_error(), platform::kErrorInvalidHandle);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(platform::write_file(w, &byte, 1, &n));
  EXPECT_EQ(platform::last_error(), platform::kErrorInvalidHandle);

  // A new entry, even in the same place of the table, is not the old handle.
  for (int i = 0; i < 5000; ++i) {
    // Both ends are closed again in the same round, so the table does not fill up and its places
    // can be reused. The 5000 rounds make 10000 new handles; no read end may equal the old r and
    // no write end the old w.
    Handle r2 = nullptr, w2 = nullptr;
    ASSERT_TRUE(platform::create_pipe(&r2, &w2, false));
    ASSERT_NE(r2, r);
    ASSERT_NE(w2, w);
    platform::close_handle(r2);
    platform::close_handle(w2);
  }
  // The old value is still refused after all that reuse, so it cannot close an entry that now
  // belongs to someone else.
  EXPECT_FALSE(platform::close_handle(r));

  for (Handle bad : {static_cast<Handle>(nullptr), platform::kInvalidHandle,
                     reinterpret_cast<Handle>(uintptr_t{0x12345678})}) {
    // Cleared in each round, or the code left by the round before would satisfy the check below.
    platform::set_last_error(0);
    EXPECT_FALSE(platform::close_handle(bad));
    EXPECT_EQ(platform::last_error(), platform::kErrorInvalidHandle);
  }
  // Wrong kinds.
  Handle event = platform::create_event(true, false, nullptr);
  // A live handle of another kind: the pipe read and find_close must both refuse it and leave it
  // open, as the successful close_handle after them shows.
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(platform::read_file(event, &byte, 1, &n));
  EXPECT_EQ(platform::last_error(), platform::kErrorInvalidHandle);
  EXPECT_FALSE(platform::find_close(event));
  EXPECT_TRUE(platform::close_handle(event));
  EXPECT_EQ(platform::open_handle_count(), start);
}

TEST(PosixHandles, TheTableIsFixedAndRecovers) {
  uint32_t start = platform::open_handle_count();
  std::vector<Handle> handles;
  for (;;) {
    Handle h = platform::create_event(true, false, nullptr);
    if (h == nullptr) break;
    handles.push_back(h);
    // Bounds the loop: if creation went on succeeding past the table's size, the test stops here
    // instead of running on.
    ASSERT_LE(handles.size(), platform::posix::kHandleTableSize);
  }
  EXPECT_EQ(platform::last_error(), platform::kErrorNotEnoughMemory);
  // The count includes the entries open at the start, so the loop got only the table size less
  // start.
  EXPECT_EQ(platform::open_handle_count(), platform::posix::kHandleTableSize);
  for (Handle h : handles) ASSERT_TRUE(platform::close_handle(h));
  EXPECT_EQ(platform::open_handle_count(), start);
}

TEST(PosixPipes, ReadAfterTheWriterHasGoneIsBrokenPipe) {
  Handle r = nullptr, w = nullptr;
  ASSERT_TRUE(platform::create_pipe(&r, &w, false));
  uint32_t n = 0;
  // Nobody is reading yet; five bytes fit into the pipe's buffer, so the write returns without
  // waiting for a reader.
  ASSERT_TRUE(platform::write_file(w, "hello", 5, &n));
  EXPECT_EQ(n, 5u);
  ASSERT_TRUE(platform::close_handle(w));
  char buffer[16] = {};
  // Asks for 16 bytes and gets 5: a read gives what is there and does not wait for a full buffer.
  // The bytes outlive the closed write end.
  ASSERT_TRUE(platform::read_file(r, buffer, sizeof buffer, &n));
  EXPECT_EQ(std::string(buffer, n), "hello");
  ASSERT_TRUE(platform::read_file(r, buffer, 0, &n));  // no bytes asked: no test
  EXPECT_EQ(n, 0u);
  // Now the pipe is empty and has no writer. That is a failure with its own code, not a successful
  // read of 0 bytes.
  EXPECT_FALSE(platform::read_file(r, buffer, sizeof buffer, &n));
  EXPECT_EQ(platform::last_error(), platform::kErrorBrokenPipe);
  EXPECT_EQ(n, 0u);
  platform::close_handle(r);
}

TEST(PosixPipes, WriteAfterTheReaderHasGoneFailsWithoutSignal) {
  // The old action is saved and put back at the end, because signal actions belong to the whole
  // process and later tests share it.
  struct sigaction old_action, default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &default_action, &old_action);  // SIGPIPE would end the test

  Handle r = nullptr, w = nullptr;
  ASSERT_TRUE(platform::create_pipe(&r, &w, false));
  ASSERT_TRUE(platform::close_handle(r));
  uint32_t n = 9;
  EXPECT_FALSE(platform::write_file(w, "x", 1, &n));
  EXPECT_EQ(platform::last_error(), platform::kErrorNoData);
  EXPECT_EQ(n, 0u);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);  // consumed, not left pending
  sigset_t mask;
  // With a null new set nothing is changed; the call only reads the thread's mask.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);  // the mask is back
  platform::close_handle(w);
  sigaction(SIGPIPE, &old_action, nullptr);
}

TEST(PosixPipes, InheritanceAndDuplicates) {
  uint32_t start = platform::open_handle_count();
  Handle r = nullptr, w = nullptr;
  ASSERT_TRUE(platform::create_pipe(&r, &w, true));
  EXPECT_FALSE(IsCloexec(FdOf(r)));
  EXPECT_FALSE(IsCloexec(FdOf(w)));
  Handle w2 = nullptr, r2 = nullptr;
  // Each duplicate's inheritance follows its own argument, not its source: both sources are
  // inheritable, yet w2 must not be.
  ASSERT_TRUE(platform::duplicate_handle(w, &w2, false));
  ASSERT_TRUE(platform::duplicate_handle(r, &r2, true));
  EXPECT_TRUE(IsCloexec(FdOf(w2)));
  EXPECT_FALSE(IsCloexec(FdOf(r2)));
  EXPECT_NE(FdOf(w2), FdOf(w));
  ASSERT_TRUE(platform::close_handle(w));
  ASSERT_TRUE(platform::close_handle(r));

  // The duplicates are the same pipe: it breaks when the last writer goes.
  uint32_t n = 0;
  ASSERT_TRUE(platform::write_file(w2, "ab", 2, &n));
  ASSERT_TRUE(platform::close_handle(w2));
  char buffer[4];
  ASSERT_TRUE(platform::read_file(r2, buffer, sizeof buffer, &n));
  EXPECT_EQ(std::string(buffer, n), "ab");
  EXPECT_FALSE(platform::read_file(r2, buffer, sizeof buffer, &n));
  EXPECT_EQ(platform::last_error(), platform::kErrorBrokenPipe);
  ASSERT_TRUE(platform::close_handle(r2));

  Handle inheritable = nullptr, plain = nullptr;
  // With false, a new pipe's end carries the close-on-exec flag from the start.
  ASSERT_TRUE(platform::create_pipe(&inheritable, &plain, false));
  EXPECT_TRUE(IsCloexec(FdOf(inheritable)));
  platform::close_handle(inheritable);
  platform::close_handle(plain);
  EXPECT_EQ(platform::open_handle_count(), start);
}

// A handle closed while another thread reads through it: the read goes on
// (its descriptor is closed only when the read has ended), and the handle
// is stale for every later call.
TEST(PosixPipes, CloseDuringARead) {
  uint32_t start = platform::open_handle_count();
  Handle r = nullptr, w = nullptr;
  ASSERT_TRUE(platform::create_pipe(&r, &w, false));
  // Atomic because the main thread spins on it while the reader sets it. The plain variables below
  // are looked at only after the join.
  std::atomic<bool> reading{false};
  bool read_ok = false;
  std::string got;
  std::thread reader([&] {
    char buffer[8];
    uint32_t n = 0;
    reading = true;
    read_ok = platform::read_file(r, buffer, sizeof buffer, &n);
    got.assign(buffer, read_ok ? n : 0);
  });
  while (!reading) std::this_thread::yield();
  // The flag is set just before read_file is called, so the pause gives the reader time to block
  // inside it.
  platform::sleep_ms(100);
  ASSERT_TRUE(platform::close_handle(r));
  EXPECT_FALSE(platform::close_handle(r));
  EXPECT_EQ(platform::open_handle_count(), start + 2);  // r is still in use
  uint32_t n = 0;
  // The blocked read is waiting for these bytes; without them the join would not return.
  ASSERT_TRUE(platform::write_file(w, "late", 4, &n));
  reader.join();
  EXPECT_TRUE(read_ok);
  EXPECT_EQ(got, "late");
  // The entry of r was given back when the read ended, which leaves w alone: start + 1.
  EXPECT_EQ(platform::open_handle_count(), start + 1);
  // Its descriptor is closed: the pipe has no reader any more.
  EXPECT_FALSE(platform::write_file(w, "x", 1, &n));
  EXPECT_EQ(platform::last_error(), platform::kErrorNoData);
  platform::close_handle(w);
}

}  // namespace
