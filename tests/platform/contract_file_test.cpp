// What platform.h promises of files and folder listings, checked on both
// backends. Paths are given with '\\', as the subsystems give them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#endif

#include "platform/platform.h"
#include "tests/platform/folder_listing.h"
#include "tests/support/work_folder.h"

namespace {

using platform::Handle;
// A listing's names, each with its directory bit, sorted by name (the
// order is the file system's).
Entries List(const std::string& pattern, uint32_t* error = nullptr) {
  Entries entries = ListFolder(pattern, error);
  for (auto& entry : entries) entry.second &= platform::kFileAttributeDirectory;
  std::sort(entries.begin(), entries.end());
  return entries;
}

class FileContract : public testing::Test {
 protected:
  void SetUp() override { start_ = platform::open_handle_count(); }
  void TearDown() override { EXPECT_EQ(platform::open_handle_count(), start_); }
  std::string Path(const std::string& relative) const { return (work_.root / relative).string(); }
  // The same path with '\\' for every separator.
  std::string WindowsPath(const std::string& relative) const {
    std::string path = Path(relative);
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }

  WorkFolder work_;
  uint32_t start_ = 0;
};

TEST_F(FileContract, AListingHoldsTheDotsAndMarksTheFolders) {
  work_.Write("config/client.ovpn", "x");
  work_.Write("config/notes.txt", "y");
  fs::create_directory(work_.root / "config" / "site2");
  const uint32_t dir = platform::kFileAttributeDirectory;
  Entries expected = {{".", dir}, {"..", dir}, {"client.ovpn", 0}, {"notes.txt", 0}, {"site2", dir}};
  EXPECT_EQ(List(WindowsPath("config") + "\\*"), expected);
  EXPECT_EQ(List("./config\\*"), expected);  // relative to the current folder
}

// A missing folder is kErrorPathNotFound on both; a file named as the
// folder fails with a number of the system's own (Linux 3, Wine 123).
TEST_F(FileContract, AFolderThatCannotBeListedGivesNoListing) {
  work_.Write("config/file", "x");
  uint32_t error = 0;
  EXPECT_TRUE(List(WindowsPath("missing") + "\\*", &error).empty());
  EXPECT_EQ(error, platform::kErrorPathNotFound);
  // Wine opens three handles of its own at a process's first failed
  // listing, and no more after it.
  start_ = platform::open_handle_count();
  error = 0;
  EXPECT_TRUE(List(WindowsPath("config\\file") + "\\*", &error).empty());
  EXPECT_NE(error, 0u);
}

TEST_F(FileContract, OpenFileTakesBackslashes) {
  std::FILE* out = platform::open_file(".\\log\\client.log", "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("line\n", out);
  std::fclose(out);
  EXPECT_EQ(work_.Read("log/client.log"), "line\n");
  platform::set_last_error(0);
  EXPECT_EQ(platform::open_file(".\\log\\missing.log", "rb"), nullptr);
  EXPECT_EQ(platform::last_error(), platform::kErrorFileNotFound);
}

// Written in place: the bytes at the offset are the new ones, the others as
// they were; the length is cut or grown with zeros.
TEST_F(FileContract, AFileWrittenInPlaceHoldsWhatWasWritten) {
  work_.Write("config/ovpn.ovpn", "config");
  std::FILE* file = platform::open_file(".\\config\\ovpn.ovpn", "r+b");
  ASSERT_NE(file, nullptr);
  char first[3] = {};
  ASSERT_EQ(std::fread(first, 1, 2, file), 2u);  // the stream has read ahead
  size_t written = 0;
  EXPECT_TRUE(platform::write_file_at(file, 2, "NEW TEXT", 8, &written));
  EXPECT_EQ(written, 8u);
  EXPECT_TRUE(platform::set_file_length(file, 12));
  EXPECT_TRUE(platform::flush_file(file));
  EXPECT_TRUE(platform::close_file(file));
  EXPECT_EQ(work_.Read("config/ovpn.ovpn"), std::string("coNEW TEXT\0\0", 12));

  file = platform::open_file(".\\config\\ovpn.ovpn", "r+b");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(platform::set_file_length(file, 4));
  EXPECT_TRUE(platform::close_file(file));
  EXPECT_EQ(work_.Read("config/ovpn.ovpn"), "coNE");
}

// Made to fail: a write writes half and fails, the others change nothing;
// a failed close still closes.
TEST_F(FileContract, InjectedFailuresOfAFileWrittenInPlace) {
  using platform::Fault;
  work_.Write("config/ovpn.ovpn", "config");
  std::FILE* file = platform::open_file(".\\config\\ovpn.ovpn", "r+b");
  ASSERT_NE(file, nullptr);
  size_t written = 99;
  platform::fail_call_for_tests(Fault::FileWrite, 1);
  EXPECT_FALSE(platform::write_file_at(file, 0, "ABCDEFGH", 8, &written));
  EXPECT_EQ(platform::last_error(), platform::kErrorNotEnoughMemory);
  EXPECT_EQ(written, 4u);
  platform::fail_call_for_tests(Fault::FileLength, 1);
  EXPECT_FALSE(platform::set_file_length(file, 1));
  EXPECT_EQ(platform::last_error(), platform::kErrorNotEnoughMemory);
  platform::fail_call_for_tests(Fault::FileFlush, 1);
  EXPECT_FALSE(platform::flush_file(file));
  platform::fail_call_for_tests(Fault::FileClose, 1);
#if !defined(_WIN32)
  const int fd = fileno(file);
#endif
  EXPECT_FALSE(platform::close_file(file));
  EXPECT_EQ(platform::last_error(), platform::kErrorNotEnoughMemory);
  EXPECT_EQ(work_.Read("config/ovpn.ovpn"), "ABCDig");
  // Closed all the same: Windows lets the file be removed only then.
#if !defined(_WIN32)
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the stream was not closed";
#endif
  EXPECT_TRUE(platform::delete_file(".\\config\\ovpn.ovpn"));
}

// A new file of one part.
bool WriteNewFile(const char* path, const std::string& text) {
  platform::FilePart part = {text.data(), text.size()};
  return platform::write_new_file(path, &part, 1);
}

// What open_own_file reads of the file, or "refused N" with its last error.
std::string ReadOwnFile(const char* path, uint64_t most_bytes) {
  std::FILE* file = platform::open_own_file(path, most_bytes);
  if (file == nullptr) return "refused " + std::to_string(platform::last_error());
  char buffer[64];
  size_t length = std::fread(buffer, 1, sizeof buffer, file);
  std::fclose(file);
  return std::string(buffer, length);
}

std::string Refused(uint32_t error) { return "refused " + std::to_string(error); }

// A new file made whole, renamed over another, read back and removed.
TEST_F(FileContract, ANewFileIsMadeWholeAndRenamedOverTheOld) {
  work_.Write("config/ovpn.ovpn", "old text");
  const char kCopy[] = ".\\config\\ovpn.ovpn.new";
  ASSERT_TRUE(WriteNewFile(kCopy, "new text"));
  ASSERT_TRUE(WriteNewFile(kCopy, "newer"));  // one there is replaced
  ASSERT_TRUE(platform::rename_file_durably(kCopy, ".\\config\\ovpn.ovpn"));
  EXPECT_EQ(ReadOwnFile(".\\config\\ovpn.ovpn", 5), "newer");
  EXPECT_EQ(ReadOwnFile(kCopy, 100), Refused(platform::kErrorFileNotFound));
  ASSERT_TRUE(platform::delete_file(".\\config\\ovpn.ovpn"));
  EXPECT_FALSE(platform::delete_file(".\\config\\ovpn.ovpn"));
  EXPECT_EQ(platform::last_error(), platform::kErrorFileNotFound);
}

TEST_F(FileContract, AnOwnFileIsReadOnlyWhenItIsAPlainFileWithinItsLimit) {
  ASSERT_TRUE(WriteNewFile(".\\config\\own", "12345"));
  EXPECT_EQ(ReadOwnFile(".\\config\\own", 5), "12345");
  EXPECT_EQ(ReadOwnFile(".\\config\\own", 4), Refused(platform::kErrorFileTooLarge));
  EXPECT_EQ(ReadOwnFile(".\\config", 100), Refused(platform::kErrorCantAccessFile));
  std::string missing_folder = ReadOwnFile(".\\missing\\own", 100);
  EXPECT_TRUE(missing_folder == Refused(platform::kErrorFileNotFound) ||
              missing_folder == Refused(platform::kErrorPathNotFound))
      << missing_folder;
}

TEST_F(FileContract, ARenameUnlessTakenNeverReplaces) {
  work_.Write("config/from", "from");
  work_.Write("config/taken", "taken");
  EXPECT_FALSE(platform::rename_file_unless_taken(".\\config\\from", ".\\config\\taken"));
  EXPECT_EQ(platform::last_error(), platform::kErrorAlreadyExists);
  EXPECT_EQ(work_.Read("config/from"), "from");
  EXPECT_EQ(work_.Read("config/taken"), "taken");
  EXPECT_TRUE(platform::rename_file_unless_taken(".\\config\\from", ".\\config\\moved"));
  EXPECT_EQ(work_.Read("config/moved"), "from");
  EXPECT_FALSE(fs::exists(work_.root / "config" / "from"));
}

TEST_F(FileContract, InjectedFailuresOfANewFileLeaveNothingBehind) {
  using platform::Fault;
  work_.Write("config/ovpn.ovpn", "old text");
  const char kCopy[] = ".\\config\\ovpn.ovpn.new";
  platform::fail_call_for_tests(Fault::FileCreate, 1);
  EXPECT_FALSE(WriteNewFile(kCopy, "new"));
  EXPECT_EQ(platform::last_error(), platform::kErrorNotEnoughMemory);
  EXPECT_FALSE(fs::exists(work_.root / "config" / "ovpn.ovpn.new"));
  ASSERT_TRUE(WriteNewFile(kCopy, "new"));
  platform::fail_call_for_tests(Fault::FileRename, 1);
  EXPECT_FALSE(platform::rename_file_durably(kCopy, ".\\config\\ovpn.ovpn"));
  EXPECT_EQ(work_.Read("config/ovpn.ovpn"), "old text");
  platform::fail_call_for_tests(Fault::FileDelete, 1);
  EXPECT_FALSE(platform::delete_file(kCopy));
  EXPECT_TRUE(fs::exists(work_.root / "config" / "ovpn.ovpn.new"));
  EXPECT_TRUE(platform::delete_file(kCopy));
}

}  // namespace
