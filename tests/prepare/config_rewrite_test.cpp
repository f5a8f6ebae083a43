#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "prepare/config_rewrite.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>

#include "tests/support/file_size_limit.h"
#endif

namespace {

const char kConfig[] = "config/ovpn.ovpn";

// `count` lines of `width` characters each, newline included.
std::string Lines(int count, int width) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::string(static_cast<size_t>(width - 1), 'x') + "\n";
  return text;
}

struct Rewrite {
  int result;
  std::string printed;
  std::string after;
};

Rewrite RunRewrite(const WorkFolder& work, const char* server, int port) {
  CaptureStdout();
  int result = RewriteRemoteLines(server, port);
  std::string printed = CapturedStdout();
  return {result, printed, work.Read(kConfig)};
}

// The file's text as the stage writes it: in text mode, so with "\r\n" for
// each "\n" on Windows.
std::string Written(const std::string& text) { return ConsoleText(text); }

// The names in config/, sorted.
std::vector<std::string> ConfigFolder(const WorkFolder& work) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(work.root / "config"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<std::string> kOnlyTheConfig = {"ovpn.ovpn"};

TEST(ConfigRewrite, ReplacesEveryPieceThatHoldsRemote) {
  struct Case {
    const char* what;
    std::string before;
    const char* server;
    int port;
    std::string after;  // as text, before the platform's line ends
  } cases[] = {
      {"three lines", "alpha\nremote a 1\nbeta\n", "vpn.example", 443,
       "alpha\nremote vpn.example 443\nbeta\n"},
      {"a last line without a newline keeps lacking it", "alpha\nremote a 1\nbeta", "vpn.example", 443,
       "alpha\nremote vpn.example 443\nbeta"},
      {"a replaced last line always ends in a newline", "alpha\nremote a 1", "vpn.example", 443,
       "alpha\nremote vpn.example 443\n"},
      {"two remote lines become the same line", "remote a 1\nclient\nremote b 2\n", "h", 1194,
       "remote h 1194\nclient\nremote h 1194\n"},
      {"comments, other directives and longer words are replaced whole",
       "# remote server list\n  remote a 1 # main\npersist-remote-ip\nremotely\nRemote x 1\n", "h", 1,
       "remote h 1\nremote h 1\nremote h 1\nremote h 1\nRemote x 1\n"},
      {"a negative port", "remote a 1\n", "h", -5, "remote h -5\n"},
      {"the widest ports", "remote a 1\nremote b 2\n", "h", 9999999, "remote h 9999999\nremote h 9999999\n"},
      {"the widest negative port", "remote a 1\n", "h", -999999, "remote h -999999\n"},
      {"an empty server", "remote a 1\n", "", 443, "remote  443\n"},
      {"a long line comes in pieces of 255: the last holds remote",
       std::string(255, 'x') + "remote a 1\n", "h", 2, std::string(255, 'x') + "remote h 2\n"},
      {"a long line without remote is copied whole", Lines(1, 300) + "remote a 1\n", "h", 2,
       Lines(1, 300) + "remote h 2\n"},
      {"a result of exactly 1023 characters", "remote a 1\n" + Lines(4, 252) + "y\n", "h", 443,
       "remote h 443\n" + Lines(4, 252) + "y\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkFolder work;
    work.Write(kConfig, c.before);
    Rewrite r = RunRewrite(work, c.server, c.port);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.printed, "");
    EXPECT_EQ(r.after, Written(c.after));
    EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
  }
  ASSERT_EQ(("remote h 443\n" + Lines(4, 252) + "y\n").size(), 1023u);
}

TEST(ConfigRewrite, FailuresLeaveTheFileAsItWas) {
  const std::string too_long_result = "remote a 1\n" + Lines(4, 252) + "yy\n";  // 1024 once rewritten
  struct Case {
    const char* what;
    std::string before;
    std::string server;
    int port;
    std::string printed;
  } cases[] = {
      {"no remote", "client\ndev tun\n", "h", 443, "Error: NO such string\n"},
      {"only Remote", "Remote a 1\n", "h", 443, "Error: NO such string\n"},
      {"an empty file", "", "h", 443, "Error: NO such string\n"},
      {"remote split between two pieces is not found", std::string(252, 'x') + "remote a 1\n", "h", 443,
       "Error: NO such string\n"},
      {"a server with a line feed", "remote a 1\n", "h\nscript-security 2", 443,
       "Error: the server name holds a line break\n"},
      {"a server with a carriage return", "remote a 1\n", "h\rup x", 443,
       "Error: the server name holds a line break\n"},
      {"a port of eight digits", "remote a 1\n", "h", 10000000, "Error: the port number is too long\n"},
      {"a negative port of eight characters", "remote a 1\n", "h", -1000000,
       "Error: the port number is too long\n"},
      {"the lowest int", "remote a 1\n", "h", INT_MIN, "Error: the port number is too long\n"},
      {"a result of 1024 characters", too_long_result, "h", 443,
       "Error: the new config file would be longer than 1023 characters\n"},
      {"a copied text of more than 1023 characters", Lines(5, 250) + "remote a 1\n", "h", 443,
       "Error: the new config file would be longer than 1023 characters\n"},
      {"a server too long for the file", "remote a 1\n", std::string(1017, 's'), 443,
       "Error: the new config file would be longer than 1023 characters\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkFolder work;
    work.Write(kConfig, c.before);
    Rewrite r = RunRewrite(work, c.server.c_str(), c.port);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed, ConsoleText(c.printed));
    EXPECT_EQ(r.after, c.before) << "the file is untouched";
    EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
  }
}

// The new text is written beside the file and then takes its place: when
// that last step fails, the file keeps every byte and nothing is left over.
TEST(ConfigRewrite, AFailedReplaceLeavesTheFileAndNothingBeside) {
  const std::string before = "client\nremote a 1\n";
#if defined(_WIN32)
  HANDLE held = INVALID_HANDLE_VALUE;
#endif
  struct Case {
    const char* what;
    std::function<void(const WorkFolder&)> hinder;
    std::function<void()> release;
    std::string printed;
  } cases[] = {
      {"the replace fails",
       [](const WorkFolder&) { platform::fail_call_for_tests(platform::Fault::FileReplace, 1); },
       [] { platform::fail_call_for_tests(platform::Fault::FileReplace, 0); },
       "Error: Failed to replace the file\nlast error = 8\n"},
#if defined(_WIN32)
      // Another program holds the file open for reading and writing, but
      // not for deleting: it may be read and written, not replaced.
      {"the file is held open without delete sharing",
       [&held](const WorkFolder& work) {
         std::string path = (work.root / kConfig).string();
         held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
         ASSERT_NE(held, INVALID_HANDLE_VALUE);
       },
       [&held] { CloseHandle(held); },
       "Error: Failed to replace the file\nlast error = 5\n"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkFolder work;
    work.Write(kConfig, before);
    c.hinder(work);
    Rewrite r = RunRewrite(work, "h", 443);
    c.release();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed, ConsoleText(c.printed));
    EXPECT_EQ(r.after, before);
    EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
  }
}

// A new-text file left from before (a rewrite that was cut off) is written
// over whole, whatever it held.
TEST(ConfigRewrite, ANewTextFileLeftFromBeforeIsWrittenOver) {
  WorkFolder work;
  work.Write(kConfig, "client\nremote a 1\n");
  const std::string left = std::string(kNewConfigTextPath).substr(2);  // without "./"
  work.Write(left, Lines(10, 100));
  Rewrite r = RunRewrite(work, "h", 443);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.printed, "");
  EXPECT_EQ(r.after, Written("client\nremote h 443\n"));
  EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
}

// A folder in the new text's place: the new text cannot be written, and the
// file and the folder stay as they were.
TEST(ConfigRewrite, ANewTextFileThatCannotBeMadeLeavesTheFile) {
  WorkFolder work;
  work.Write(kConfig, "client\nremote a 1\n");
  const fs::path left = work.root / std::string(kNewConfigTextPath).substr(2);
  fs::create_directories(left / "inside");
  Rewrite r = RunRewrite(work, "h", 443);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.printed, ConsoleText("Error: Failed to open the file\n"));
  EXPECT_EQ(r.after, "client\nremote a 1\n");
  EXPECT_TRUE(fs::is_directory(left / "inside"));
}

TEST(ConfigRewrite, KeepsTheLineEndsOfCopiedLinesAsTextModeReadsThem) {
  WorkFolder work;
  work.Write(kConfig, "alpha\r\nremote a 1\r\nbeta\r\n");
  Rewrite r = RunRewrite(work, "h", 443);
  EXPECT_EQ(r.result, 1);
#if defined(_WIN32)
  EXPECT_EQ(r.after, "alpha\r\nremote h 443\r\nbeta\r\n");
#else
  EXPECT_EQ(r.after, "alpha\r\nremote h 443\nbeta\r\n");
#endif
}

TEST(ConfigRewrite, AMissingFilePrintsTheLastError) {
  WorkFolder work;
  Rewrite r = RunRewrite(work, "h", 443);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.printed, ConsoleText("Error: Failed to open the file\nlast error = 2\n"));
  EXPECT_FALSE(fs::exists(work.root / kConfig));
}

TEST(ConfigRewrite, AFileThatCannotBeOpenedForWritingIsLeftAlone) {
  WorkFolder work;
  work.Write(kConfig, "remote a 1\n");
  fs::path path = work.root / kConfig;
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::FILE* writable = std::fopen(path.string().c_str(), "r+");
  if (writable != nullptr) {
    std::fclose(writable);
    fs::permissions(path, fs::perms::owner_all);
    GTEST_SKIP() << "this user may write a read-only file";
  }
  Rewrite r = RunRewrite(work, "h", 443);
  fs::permissions(path, fs::perms::owner_all);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.printed, ConsoleText("Error: Failed to open the file\n"));
  EXPECT_EQ(r.after, "remote a 1\n");
  EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
}

#if !defined(_WIN32)
// A stream that is open but cannot be read (a folder) ends the loop, and
// nothing is written.
TEST(ConfigRewrite, AReadErrorEndsTheStageWithoutWriting) {
  WorkFolder work;
  fs::create_directories(work.root / kConfig);
  CaptureStdout();
  int result = RewriteRemoteLines("h", 443);
  std::string printed = CapturedStdout();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "Error: Failed to read the file\n");
  EXPECT_TRUE(fs::is_directory(work.root / kConfig));
}

// A file size limit below the new text's length makes the write short.
TEST(ConfigRewrite, AShortWriteFailsTheStage) {
  WorkFolder work;
  const std::string before = "remote a 1\n" + Lines(3, 100);
  work.Write(kConfig, before);
  int result;
  std::string printed;
  {
    FileSizeLimit small(200);
    ASSERT_TRUE(small.set());
    CaptureStdout();
    result = RewriteRemoteLines("h", 443);
    printed = CapturedStdout();
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "Error: Failed to write the file\n");
  EXPECT_EQ(work.Read(kConfig), before) << "the file was left half written";
  EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
}

// The rewritten file keeps the permission bits it had: a private config
// stays private.
TEST(ConfigRewrite, TheRewrittenFileKeepsItsPermissionBits) {
  for (mode_t mode : {0600, 0640, 0604, 0666}) {
    SCOPED_TRACE(mode);
    WorkFolder work;
    work.Write(kConfig, "remote a 1\n");
    const std::string path = (work.root / kConfig).string();
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    Rewrite r = RunRewrite(work, "h", 443);
    EXPECT_EQ(r.result, 1) << r.printed;
    EXPECT_EQ(r.after, "remote h 443\n");
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, mode);
  }
}
#endif

}  // namespace
