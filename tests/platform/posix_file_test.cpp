// POSIX file streams, files written in place and folder listings.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/platform/folder_listing.h"
#include "tests/support/file_size_limit.h"

namespace {

using platform::Handle;

class PosixFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kavo_posix_files_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
    start_count_ = platform::open_handle_count();
  }
  // An open listing counts as a handle, so a forgotten find_close fails the test here.
  void TearDown() override {
    EXPECT_EQ(platform::open_handle_count(), start_count_);
    std::system(("rm -rf " + folder_).c_str());
  }
  // The file's content is its own name without a line end, and later tests count on that: "config"
  // starts with exactly six bytes. The temporary stream closes at the end of the statement, so the
  // bytes are in the file when this returns.
  void Touch(const std::string& name) { std::ofstream(folder_ + "/" + name) << name; }

  std::string folder_;
  uint32_t start_count_ = 0;
};

TEST_F(PosixFiles, ListingKeepsTheFileSystemsOrderDotsAndDirectoryBits) {
  Touch("client.ovpn");
  Touch("notes.txt");
  ASSERT_EQ(mkdir((folder_ + "/site2").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((folder_ + "/dir.ovpn").c_str(), 0700), 0);
  ASSERT_EQ(symlink("site2", (folder_ + "/link_to_dir").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (folder_ + "/dangling").c_str()), 0);

  Entries expected;
  DIR* dir = opendir(folder_.c_str());
  while (dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    bool is_dir = name == "." || name == ".." || name == "site2" || name == "dir.ovpn" ||
                  name == "link_to_dir";
    expected.emplace_back(name, is_dir ? platform::kFileAttributeDirectory : 0x80u);
  }
  closedir(dir);
  ASSERT_EQ(expected.size(), 8u);

  EXPECT_EQ(ListFolder(folder_ + "\\*"), expected);
  EXPECT_EQ(ListFolder(folder_ + "/*"), expected);
  EXPECT_EQ(ListFolder(folder_ + "\\*.*"), expected);  // Win32: every name
}

TEST_F(PosixFiles, OtherPatternsAndFailures) {
  Touch("a.ovpn");
  Touch("B.OVPN");
  Touch("c.txt");
  Entries ovpn = ListFolder(folder_ + "\\*.ovpn");
  ASSERT_EQ(ovpn.size(), 2u);  // names are matched without regard to case

  uint32_t error = 0;
  EXPECT_TRUE(ListFolder(folder_ + "\\*.none", &error).empty());
  EXPECT_EQ(error, platform::kErrorFileNotFound);
  EXPECT_TRUE(ListFolder(folder_ + "\\missing\\*", &error).empty());
  EXPECT_EQ(error, platform::kErrorPathNotFound);
  EXPECT_TRUE(ListFolder(folder_ + "\\c.txt\\*", &error).empty());
  EXPECT_EQ(error, platform::kErrorPathNotFound);

  // A relative pattern lists the current folder's.
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(folder_.c_str()), 0);
  EXPECT_EQ(ListFolder("*.txt"), (Entries{{"c.txt", 0x80u}}));
  EXPECT_EQ(ListFolder(".\\*.txt"), (Entries{{"c.txt", 0x80u}}));
  ASSERT_EQ(chdir(old_cwd), 0);
}

TEST_F(PosixFiles, OpenFileTakesBackslashesAndKeepsItsDescriptorFromChildren) {
  ASSERT_EQ(mkdir((folder_ + "/log").c_str(), 0700), 0);
  std::string path = folder_ + "\\log\\client.log";
  std::FILE* out = platform::open_file(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  EXPECT_NE(fcntl(fileno(out), F_GETFD) & FD_CLOEXEC, 0);
  std::fputs("line\n", out);
  std::fclose(out);

  // The "t" is Windows' text mode; it must not make the open fail here.
  std::FILE* in = platform::open_file(path.c_str(), "rt");
  ASSERT_NE(in, nullptr);
  char line[16] = {};
  ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
  EXPECT_EQ(std::string(line), "line\n");
  std::fclose(in);

  platform::set_last_error(0);
  EXPECT_EQ(platform::open_file((folder_ + "\\missing.txt").c_str(), "r"), nullptr);
  EXPECT_EQ(platform::last_error(), platform::kErrorFileNotFound);
}

// Reads the whole file as bytes, so zero bytes and the exact length take part in the comparison.
std::string Content(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file written in place stays the same file: the same inode (a hard
// link's partner shows the writes) and its permission bits. (What it then
// holds: FileContract.)
TEST_F(PosixFiles, AFileWrittenInPlaceStaysTheSameFile) {
  Touch("config");
  const std::string path = folder_ + "/config";
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(link(path.c_str(), (folder_ + "/partner").c_str()), 0);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  std::FILE* file = platform::open_file((folder_ + "\\config").c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  EXPECT_NE(fcntl(fileno(file), F_GETFD) & FD_CLOEXEC, 0);
  size_t written = 0;
  EXPECT_TRUE(platform::write_file_at(file, 2, "NEW TEXT", 8, &written));
  EXPECT_TRUE(platform::set_file_length(file, 4));
  EXPECT_TRUE(platform::close_file(file));
  EXPECT_EQ(Content(folder_ + "/partner"), "coNE");

  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_nlink, 2u);
}

// A file size limit stands for a full disk: the write stops at it, says
// how far it came, and the last error is "disk full" (112).
TEST_F(PosixFiles, AWriteIntoAFileSizeLimitSaysHowFarItCame) {
  Touch("config");
  const std::string path = folder_ + "/config";
  std::FILE* file = platform::open_file(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  const std::string text(300, 'n');
  size_t written = 0;
  // Declared outside the block so that the checks run after the limit object has gone out of
  // scope.
  bool ok;
  {
    FileSizeLimit full(200);
    ASSERT_TRUE(full.set());
    ok = platform::write_file_at(file, 0, text.data(), text.size(), &written);
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(platform::last_error(), 112u);
  // Of the 300 bytes, the 200 that fit are counted and stay in the file.
  EXPECT_EQ(written, 200u);
  EXPECT_TRUE(platform::close_file(file));
  EXPECT_EQ(Content(path), std::string(200, 'n'));
}

// What open_own_file refuses on Linux besides what the contract tests show:
// a file whose open could block, a link, and a file that someone else can
// have written (others may read it, or it has a second name).
TEST_F(PosixFiles, AnOwnFileIsNeverAFifoALinkOrAFileOthersCanHaveChanged) {
  const std::string own = folder_ + "/own";
  std::ofstream(own) << "12345";
  ASSERT_EQ(chmod(own.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((folder_ + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(own.c_str(), (folder_ + "/link").c_str()), 0);
  for (const char* name : {"/fifo", "/link"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(platform::open_own_file((folder_ + name).c_str(), 100), nullptr);
    EXPECT_EQ(platform::last_error(), platform::kErrorCantAccessFile);
  }
  ASSERT_EQ(chmod(own.c_str(), 0604), 0);
  EXPECT_EQ(platform::open_own_file(own.c_str(), 100), nullptr);
  EXPECT_EQ(platform::last_error(), platform::kErrorInvalidOwner);
  ASSERT_EQ(chmod(own.c_str(), 0600), 0);
  ASSERT_EQ(link(own.c_str(), (folder_ + "/second").c_str()), 0);
  EXPECT_EQ(platform::open_own_file(own.c_str(), 100), nullptr);
  EXPECT_EQ(platform::last_error(), platform::kErrorInvalidOwner);
}

// A link is set aside itself: what it names stays where it is.
TEST_F(PosixFiles, RenameUnlessTakenRenamesALinkItself) {
  Touch("taken");
  const std::string taken = folder_ + "/taken";
  ASSERT_EQ(symlink(taken.c_str(), (folder_ + "/link").c_str()), 0);
  EXPECT_TRUE(platform::rename_file_unless_taken((folder_ + "\\link").c_str(), (folder_ + "/moved").c_str()));
  struct stat st;
  ASSERT_EQ(lstat((folder_ + "/moved").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Content(taken), "taken");
}

}  // namespace
