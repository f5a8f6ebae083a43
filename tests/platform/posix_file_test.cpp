// POSIX file streams, file replacement and folder listings.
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
  void TearDown() override {
    EXPECT_EQ(platform::open_handle_count(), start_count_);
    std::system(("rm -rf " + folder_).c_str());
  }
  void Touch(const std::string& name) { std::ofstream(folder_ + "/" + name) << name; }

  std::string folder_;
  uint32_t start_count_ = 0;
};

using Entries = std::vector<std::pair<std::string, uint32_t>>;

Entries List(const std::string& pattern, uint32_t* error = nullptr) {
  Entries entries;
  platform::FindData data;
  Handle listing = platform::find_first_file(pattern.c_str(), &data);
  if (listing == platform::kInvalidHandle) {
    if (error != nullptr) *error = platform::last_error();
    return entries;
  }
  do entries.emplace_back(data.file_name, data.attributes);
  while (platform::find_next_file(listing, &data));
  EXPECT_EQ(platform::last_error(), platform::kErrorNoMoreFiles);
  EXPECT_FALSE(platform::find_next_file(listing, &data));  // and stays at the end
  EXPECT_TRUE(platform::find_close(listing));
  EXPECT_FALSE(platform::find_next_file(listing, &data));
  EXPECT_EQ(platform::last_error(), platform::kErrorInvalidHandle);
  return entries;
}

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

  EXPECT_EQ(List(folder_ + "\\*"), expected);
  EXPECT_EQ(List(folder_ + "/*"), expected);
  EXPECT_EQ(List(folder_ + "\\*.*"), expected);  // Win32: every name
}

TEST_F(PosixFiles, OtherPatternsAndFailures) {
  Touch("a.ovpn");
  Touch("B.OVPN");
  Touch("c.txt");
  Entries ovpn = List(folder_ + "\\*.ovpn");
  ASSERT_EQ(ovpn.size(), 2u);  // names are matched without regard to case

  uint32_t error = 0;
  EXPECT_TRUE(List(folder_ + "\\*.none", &error).empty());
  EXPECT_EQ(error, platform::kErrorFileNotFound);
  EXPECT_TRUE(List(folder_ + "\\missing\\*", &error).empty());
  EXPECT_EQ(error, platform::kErrorPathNotFound);
  EXPECT_TRUE(List(folder_ + "\\c.txt\\*", &error).empty());
  EXPECT_EQ(error, platform::kErrorPathNotFound);

  // A relative pattern lists the current folder's.
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(folder_.c_str()), 0);
  EXPECT_EQ(List("*.txt"), (Entries{{"c.txt", 0x80u}}));
  EXPECT_EQ(List(".\\*.txt"), (Entries{{"c.txt", 0x80u}}));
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

std::string Content(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(PosixFiles, ReplaceFileTakesBackslashesAndKeepsTheTargetsPermissionBits) {
  Touch("new");
  Touch("old");
  ASSERT_EQ(chmod((folder_ + "/old").c_str(), 0600), 0);
  ASSERT_EQ(chmod((folder_ + "/new").c_str(), 0644), 0);
  EXPECT_TRUE(platform::replace_file((folder_ + "\\new").c_str(), (folder_ + "\\old").c_str()));
  EXPECT_EQ(Content(folder_ + "/old"), "new");
  EXPECT_NE(access((folder_ + "/new").c_str(), F_OK), 0);
  struct stat st;
  ASSERT_EQ(stat((folder_ + "/old").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(PosixFiles, AFailedReplaceLeavesTheTargetAndSetsTheLastError) {
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    uint32_t error;
  } cases[] = {
      {"no file to put in its place", "missing", "old", platform::kErrorFileNotFound},
      {"a folder in the target's place", "new", "folder", platform::kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Touch("new");
    Touch("old");
    ASSERT_EQ(mkdir((folder_ + "/folder").c_str(), 0700), 0);
    Touch("folder/inside");
    platform::set_last_error(0);
    EXPECT_FALSE(platform::replace_file((folder_ + "/" + c.from).c_str(), (folder_ + "/" + c.to).c_str()));
    EXPECT_EQ(platform::last_error(), c.error);
    EXPECT_EQ(Content(folder_ + "/old"), "old");
    EXPECT_EQ(Content(folder_ + "/folder/inside"), "folder/inside");
    std::system(("rm -rf " + folder_ + "/folder").c_str());
  }
}

// The new text of a private file is never open to others: the file is made
// for its owner alone, whatever was left at its name before, and a link
// left there is not written through.
TEST_F(PosixFiles, AReplacementFileIsTheOwnersAloneAndNeverWrittenThroughALink) {
  Touch("left_over");
  ASSERT_EQ(chmod((folder_ + "/left_over").c_str(), 0666), 0);
  Touch("elsewhere");
  ASSERT_EQ(symlink((folder_ + "/elsewhere").c_str(), (folder_ + "/link").c_str()), 0);
  const mode_t old_mask = umask(0);
  for (const char* name : {"left_over", "link", "fresh"}) {
    SCOPED_TRACE(name);
    std::FILE* file = platform::create_replacement_file((folder_ + "\\" + name).c_str());
    ASSERT_NE(file, nullptr);
    std::fputs("new text", file);
    ASSERT_EQ(std::fclose(file), 0);
    struct stat st;
    ASSERT_EQ(lstat((folder_ + "/" + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Content(folder_ + "/" + name), "new text");
  }
  umask(old_mask);
  EXPECT_EQ(Content(folder_ + "/elsewhere"), "elsewhere");
}

}  // namespace
