/*
 * Tests how the config folder is turned into the table of connections: which entries count as
 * config files, which log path each gets, and what happens with duplicates, full tables and
 * overlong names. The first two tests call the helpers on plain values. The ConfigListTest ones
 * create real files in a work folder, run BuildFileList through Scan, and then read the shared
 * `settings` and the printed text. Directory order differs between systems, so tests that depend
 * on it ask ListingOrder first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/settings.h"
#include "prepare/config_list.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

namespace {

platform::FindData Entry(const char* name, bool directory) {
  platform::FindData entry = {};
  // The value for files only has to lack the directory bit; the other fields stay zero.
  entry.attributes = directory ? platform::kFileAttributeDirectory : 0x80;
  std::strcpy(entry.file_name, name);
  return entry;
}

// The kinds are 1 for a config file, 2 for a directory and 0 for the rest. The directory bit wins
// over the name, the extension is compared with regard to case, and something must stand before
// the dot. An empty extension accepts a plain file of any name.
TEST(ClassifyFindEntry, TellsConfigFilesDirectoriesAndOthersApart) {
  struct Case {
    const char* name;
    bool directory;
    const char* extension;
    int kind;
  } cases[] = {
      {"client.ovpn", false, "ovpn", 1}, {"a.ovpn", false, "ovpn", 1},
      {"client.OVPN", false, "ovpn", 0}, {".ovpn", false, "ovpn", 0},
      {"client.ovpn.bak", false, "ovpn", 0}, {"clientovpn", false, "ovpn", 0},
      {"ovpn", false, "ovpn", 0},        {"x.ovpn", true, "ovpn", 2},
      {".", true, "ovpn", 2},            {"anything", false, "", 1},
      {"dir", true, "", 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClassifyFindEntry(Entry(c.name, c.directory), c.extension), c.kind) << c.name;
}

// `size` counts the terminating NUL. A dot followed by a backslash belongs to a folder, so
// "dir.x\\client" gains an extension instead of losing part of its path.
TEST(MakeLogFileName, ReplacesTheExtensionBehindTheLastDot) {
  struct Case {
    const char* name;
    size_t size;
    int result;
    const char* log;
  } cases[] = {
      {"client.ovpn", 260, 1, "client.log"},
      {"a.b.ovpn", 260, 1, "a.b.log"},
      {"client", 260, 1, "client.log"},
      {"dir.x\\client", 260, 1, "dir.x\\client.log"},
      {"ab.ovpn", 8, 1, "ab.log"},   // "ab.ovpn" + NUL fills 8 bytes; "ab.log" fits
      {"abc", 7, 0, ""},             // "abc.log" + NUL needs 8
      {"abcdefgh", 8, 0, "keep"},    // the name itself does not fit: dst untouched
      {"x", 0, 0, "keep"},
  };
  for (const Case& c : cases) {
    // The filler tells a buffer left alone ("keep") from one that was emptied (""). The two
    // failures differ in this, and size 0 must not write even a terminator.
    char dst[260] = "keep";
    EXPECT_EQ(MakeLogFileName(dst, c.size, c.name, "log"), c.result) << c.name;
    EXPECT_STREQ(dst, c.log) << c.name;
  }
}

// A test working folder with the default settings loaded and an empty
// config folder.
class ConfigListTest : public testing::Test {
 protected:
  void SetUp() override {
    init_mode3(nullptr, nullptr);
    CaptureStdout();
    // Run after init_mode3, with its printed lines captured only to be dropped. `work` is a member
    // and so exists before SetUp.
    get_file_path();
    CapturedStdout();
  }

  void Touch(const std::string& relative) { work.Write("config/" + relative, "remote x 1\n"); }
  void Folder(const std::string& relative) { fs::create_directories(work.root / "config" / relative); }

  // The names of a folder's entries in the order the listing yields them.
  static std::vector<std::string> ListingOrder(const std::string& folder) {
    std::vector<std::string> names;
    platform::FindData data;
    // The same search interface and pattern style as a folder scan, so the order matches what the
    // scan meets. An unreadable or missing folder yields an empty list.
    platform::Handle h = platform::find_first_file((folder + "\\*").c_str(), &data);
    if (h == platform::kInvalidHandle) return names;
    do names.push_back(data.file_name);
    while (platform::find_next_file(h, &data));
    platform::find_close(h);
    return names;
  }

  // Runs the scan and returns what it printed.
  static std::string Scan() {
    CaptureStdout();
    // Expected in each scan here: rejected names, a full table and a missing folder still count as
    // success.
    EXPECT_EQ(BuildFileList(), 1);
    return CapturedStdout();
  }

  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    // Bounded by config_count, because records beyond it can be left over from an earlier scan.
    for (int i = 0; i < settings.config_count; ++i) names.push_back(settings.connections[i].file_name);
    return names;
  }

  WorkFolder work;
};

TEST_F(ConfigListTest, TakesTheConfigFilesOfTheFolderInListingOrder) {
  Touch("b.ovpn");
  Touch("a.ovpn");
  std::string printed = Scan();

  std::vector<std::string> expected;
  // The filter drops whatever else the listing yields, such as the "." and ".." entries.
  for (const std::string& name : ListingOrder("./config"))
    if (name == "a.ovpn" || name == "b.ovpn") expected.push_back(name);
  ASSERT_EQ(Names(), expected);
  EXPECT_EQ(printed, "filename " + expected[0] + "filename " + expected[1]);
  for (int i = 0; i < 2; ++i) {
    const Connection& c = settings.connections[i];
    EXPECT_STREQ(c.folder, "./config");
    std::string stem = std::string(c.file_name).substr(0, 1);
    EXPECT_EQ(std::string(c.log_file_path), "./log\\" + stem + ".log");
  }
}

TEST_F(ConfigListTest, SearchesSubfoldersOneLevelDeep) {
  Folder("site2/deeper");
  Touch("site2/c.ovpn");
  Touch("site2/deeper/d.ovpn");
  Scan();
  // "site2/deeper/d.ovpn" lies two levels down and is not taken. The log path leaves out the
  // subfolder, so equal file names in two folders would lead to the same log.
  ASSERT_EQ(Names(), std::vector<std::string>{"c.ovpn"});
  EXPECT_STREQ(settings.connections[0].folder, "./config\\site2");
  EXPECT_STREQ(settings.connections[0].log_file_path, "./log\\c.log");
}

TEST_F(ConfigListTest, RejectsANameThatASubfolderRepeats) {
  Folder("site2");
  Touch("a.ovpn");
  Touch("site2/a.ovpn");
  std::string printed = Scan();
  EXPECT_EQ(Names(), std::vector<std::string>{"a.ovpn"});
  // The copy in the config folder itself wins wherever "site2" stands in the listing, since
  // subfolders are searched in a second pass.
  EXPECT_STREQ(settings.connections[0].folder, "./config");
  EXPECT_NE(printed.find(ConsoleText("Error: Config filename already exists!\n")), std::string::npos)
      << printed;
}

TEST_F(ConfigListTest, PassesOverNamesThatAreNotConfigFiles) {
  Touch("A.OVPN");
  Touch(".ovpn");
  Touch("notes.txt");
  Folder("x.ovpn");
  Scan();
  EXPECT_EQ(settings.config_count, 0);
  // The directory named like a config file was searched as a subfolder.
  Touch("x.ovpn/inner.ovpn");
  Scan();
  ASSERT_EQ(Names(), std::vector<std::string>{"inner.ovpn"});
  EXPECT_STREQ(settings.connections[0].folder, "./config\\x.ovpn");
}

TEST_F(ConfigListTest, MissingOrEmptyFolderIsASuccessWithNoConfig) {
  EXPECT_EQ(Scan(), "");
  EXPECT_EQ(settings.config_count, 0);
  // Up to here the folder existed but was empty; now it is gone, and the outcome must be the same
  // silent success.
  fs::remove_all(work.root / "config");
  EXPECT_EQ(Scan(), "");
  EXPECT_EQ(settings.config_count, 0);
}

TEST_F(ConfigListTest, TakesFiftyConfigFilesAtMost) {
  // One file more than the table holds.
  for (int i = 0; i < 51; ++i) Touch("c" + std::to_string(i) + ".ovpn");
  std::string printed = Scan();
  EXPECT_EQ(settings.config_count, 50);
  std::string message = ConsoleText("Error: too many configs!\n");
  size_t first = printed.find(message);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(printed.find(message, first + 1), std::string::npos) << "printed once: " << printed;
}

// The first pass prints when any entry is listed after the fiftieth config
// file; a subfolder listed before that point is searched, and the second
// pass prints again at its first entry.
TEST_F(ConfigListTest, AFullTableIsReportedAtTheNextEntryOfEachPass) {
  for (int with_subfolder = 0; with_subfolder < 2; ++with_subfolder) {
    fs::remove_all(work.root / "config");
    // Recreates the config folder that was just removed, since an empty relative path names the
    // folder itself.
    Folder("");
    for (int i = 0; i < 50; ++i) Touch("c" + std::to_string(i) + ".ovpn");
    if (with_subfolder) {
      Folder("sub");
      Touch("sub/s.ovpn");
    }
    std::string printed = Scan();
    EXPECT_EQ(settings.config_count, 50);

    std::vector<std::string> order = ListingOrder("./config");
    size_t configs = 0, fiftieth = order.size(), sub = order.size();
    for (size_t i = 0; i < order.size(); ++i) {
      const std::string& name = order[i];
      if (name == "sub") sub = i;
      // The short circuit makes `configs` grow only for names with the extension, so `fiftieth` is
      // the index at which the table becomes full.
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".ovpn") == 0 && ++configs == 50)
        fiftieth = i;
    }
    // One message if anything follows the fiftieth file, one more if "sub" came before it. With
    // only the fifty files and "sub" listed, "sub" at index 10 puts the fiftieth file at 50, the
    // last index: 0 + 1. With "sub" last, the fiftieth is at 49: 1 + 0.
    size_t expected = (fiftieth + 1 < order.size() ? 1 : 0) + (sub < fiftieth ? 1 : 0);
    std::string message = ConsoleText("Error: too many configs!\n");
    size_t count = 0;
    for (size_t at = printed.find(message); at != std::string::npos; at = printed.find(message, at + 1))
      ++count;
    EXPECT_EQ(count, expected) << "with_subfolder " << with_subfolder << ": " << printed;
  }
}

TEST_F(ConfigListTest, ConfigFilesOnlyInASubfolderStartTheTable) {
  Folder("only");
  Touch("only/z.ovpn");
  Scan();
  ASSERT_EQ(settings.config_count, 1);
  EXPECT_STREQ(settings.connections[0].file_name, "z.ovpn");
  EXPECT_STREQ(settings.connections[0].folder, "./config\\only");
}

TEST_F(ConfigListTest, ALaterScanCountsAfreshAndLeavesTheSurplusRecords) {
  Touch("a.ovpn");
  Touch("b.ovpn");
  Scan();
  ASSERT_EQ(settings.config_count, 2);
  // Read back instead of assumed, because either file may have been listed second.
  std::string second = settings.connections[1].file_name;
  fs::remove(work.root / "config" / "a.ovpn");
  fs::remove(work.root / "config" / "b.ovpn");
  Touch("c.ovpn");
  Scan();
  EXPECT_EQ(settings.config_count, 1);
  EXPECT_STREQ(settings.connections[0].file_name, "c.ovpn");
  // Record 1 still holds its old name although the count is 1, so code reading the table must stop
  // at config_count.
  EXPECT_EQ(settings.connections[1].file_name, second);
}

TEST_F(ConfigListTest, ALogPathThatWouldNotFitIsLeftEmpty) {
  // 250 characters before ".ovpn": "./log\\" and the 254-character log
  // name exceed the 259 characters of the field.
  std::string name = std::string(250, 'n') + ".ovpn";
  // A leftover path is planted to show that the failure clears the field and does not leave the
  // old log in place.
  std::strcpy(settings.connections[0].log_file_path, "./log\\stale.log");
  CaptureStdout();
  EXPECT_EQ(FillConnection(0, name.c_str(), "./config"), 0);
  EXPECT_EQ(CapturedStdout(),
            "filename " + name + ConsoleText("Error: cannot construct logfile-name!\n"));
  EXPECT_STREQ(settings.connections[0].log_file_path, "");
  // One character shorter fits exactly.
  std::string fits = std::string(249, 'n') + ".ovpn";
  CaptureStdout();
  // 6 characters of "./log\\", 249 of the stem and 4 of ".log" make 259, which leaves room for
  // just the terminator.
  EXPECT_EQ(FillConnection(0, fits.c_str(), "./config"), 1);
  CapturedStdout();
  EXPECT_EQ(std::string(settings.connections[0].log_file_path), "./log\\" + std::string(249, 'n') + ".log");
}

}  // namespace
