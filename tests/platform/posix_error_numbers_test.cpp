// The Win32 numbers that a user can meet on Linux, each from the real
// condition that makes it: an engine file that is no program, a name too
// long for the file system, no descriptor left, no memory for a thread.
// Each case runs in a process of its own, so the limits it lowers stay
// with it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/error.h"

namespace {

namespace fs = std::filesystem;

// What create_process reports for `application`, started as the engine is.
uint32_t StartError(const std::string& application) {
  platform::StartupInfo si;
  platform::get_startup_info(&si);
  platform::ProcessInfo pi = {};
  std::string command_line = "openvpn --version";
  platform::set_last_error(0);
  if (platform::create_process(application.c_str(), command_line.c_str(), false, 0, nullptr, &si, &pi)) {
    platform::close_handle(pi.thread);
    platform::terminate_process(pi.process, 1);
    platform::close_handle(pi.process);
    return 0;
  }
  return platform::last_error();
}

class ErrorNumbers : public testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("kavo-errors-" + std::to_string(getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  fs::path folder;
};

// CreateProcess of a file that is no program fails with
// ERROR_BAD_EXE_FORMAT.
TEST_F(ErrorNumbers, AnEngineFileThatIsNoProgramGives193) {
  fs::path engine = folder / "openvpn.exe";
  std::ofstream(engine) << "this is no program\n";
  fs::permissions(engine, fs::perms::owner_all);
  EXPECT_EQ(StartError(engine.string()), 193u);
}

TEST_F(ErrorNumbers, AFileNameTooLongGives206) {
  // One name of 300 bytes: longer than any Linux file system takes.
  std::string name(300, 'n');
  EXPECT_EQ(StartError((folder / name).string()), platform::posix::kErrorFilenameTooLong);
}

TEST_F(ErrorNumbers, NoDescriptorLeftGivesTooManyOpenFiles) {
  rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // A low limit, and every descriptor under it taken.
  rlimit low = before;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filled;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filled.push_back(fd);
  platform::Handle read_end = nullptr, write_end = nullptr;
  bool created = platform::create_pipe(&read_end, &write_end, false);
  uint32_t error = platform::last_error();
  for (int fd : filled) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_FALSE(created);
  EXPECT_EQ(error, platform::posix::kErrorTooManyOpenFiles);
  if (created) {
    platform::close_handle(read_end);
    platform::close_handle(write_end);
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KAVO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KAVO_SANITIZED 1
#endif
#endif

#if !defined(KAVO_SANITIZED)
unsigned long PLATFORM_THREAD_CALL ThreadThatReturns(void*) { return 0; }
#endif

TEST_F(ErrorNumbers, NoMemoryForAThreadGivesNotEnoughMemory) {
#if defined(KAVO_SANITIZED)
  GTEST_SKIP() << "a sanitizer reserves far more address space than any limit here leaves";
#else
  rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
  // The address space in use now, and one megabyte more: no room for a
  // thread's stack.
  std::ifstream status("/proc/self/status");
  std::string line;
  rlim_t in_use = 0;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) in_use = std::stoull(line.substr(7)) * 1024;
  ASSERT_GT(in_use, 0u);
  rlimit low = before;
  low.rlim_cur = in_use + (1u << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &low), 0);
  uint32_t id = 0;
  platform::Handle thread = platform::create_thread(ThreadThatReturns, nullptr, &id);
  uint32_t error = platform::last_error();
  ASSERT_EQ(setrlimit(RLIMIT_AS, &before), 0);
  EXPECT_EQ(thread, nullptr);
  EXPECT_EQ(error, platform::kErrorNotEnoughMemory);
  if (thread != nullptr) platform::close_handle(thread);
#endif
}

}  // namespace
