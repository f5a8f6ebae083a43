#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "prepare/config_rewrite.h"
#include "tests/prepare/config_rewrite_harness.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/child_wait.h"
#include "tests/support/file_size_limit.h"
#endif

namespace {

// `count` lines of `width` bytes each, line feed included.
std::string Lines(size_t count, size_t width, char fill = 'x') {
  std::string text;
  text.reserve(count * width);
  for (size_t i = 0; i < count; ++i) text += std::string(width - 1, fill) + "\n";
  return text;
}

// A rewrite case: the file before and after (exact bytes: the file is read
// and written in binary on both targets).
struct Case {
  const char* what;
  std::string before;
  std::string server;
  int port;
  std::string after;
};

void ExpectRewritten(const Case& c) { ExpectRewrite({c.what, c.before, c.server, c.port, true, c.after}); }

TEST(ConfigRewrite, ReplacesEveryPieceThatHoldsRemote) {
  const Case cases[] = {
      {"three lines", "alpha\nremote a 1\nbeta\n", "vpn.example", 443, "alpha\nremote vpn.example 443\nbeta\n"},
      {"a last line without a newline keeps lacking it", "alpha\nremote a 1\nbeta", "vpn.example", 443,
       "alpha\nremote vpn.example 443\nbeta"},
      {"a replaced last line always ends in a newline", "alpha\nremote a 1", "vpn.example", 443,
       "alpha\nremote vpn.example 443\n"},
      {"two remote lines become the same line", "remote a 1\nclient\nremote b 2\n", "h", 1194,
       "remote h 1194\nclient\nremote h 1194\n"},
      {"a comment that mentions remote", "# remote server list\n", "h", 1, "remote h 1\n"},
      {"a commented-out remote line", ";remote my-server-2 1194\n", "h", 1, "remote h 1\n"},
      {"an indented remote line with a trailing comment", "  remote a 1 # main\n", "h", 1, "remote h 1\n"},
      {"remote inside a longer word that is not the first word", "# see remotely\n", "h", 1, "remote h 1\n"},
      {"only Remote", "Remote x 1\nremote a 1\n", "h", 1, "Remote x 1\nremote h 1\n"},
      {"a negative port", "remote a 1\n", "h", -5, "remote h -5\n"},
      {"the widest ports", "remote a 1\nremote b 2\n", "h", 9999999, "remote h 9999999\nremote h 9999999\n"},
      {"the widest negative port", "remote a 1\n", "h", -999999, "remote h -999999\n"},
      {"an empty server", "remote a 1\n", "", 443, "remote  443\n"},
      {"a long line comes in pieces of 255: the last holds remote", "#" + std::string(254, 'x') + "remote a 1\n",
       "h", 2, "#" + std::string(254, 'x') + "remote h 2\n"},
      {"a long line without remote is copied whole", Lines(1, 300) + "remote a 1\n", "h", 2,
       Lines(1, 300) + "remote h 2\n"},
      {"a long remote line: its first piece replaced, the rest copied",
       "remote " + std::string(300, 'a') + " 1\n", "h", 2,
       "remote h 2\n" + std::string(300 - 248, 'a') + " 1\n"},
  };
  for (const Case& c : cases) ExpectRewritten(c);
}

// A line whose first word names an engine directive other than `remote`
// (a name that holds "remote" only as a part between '-', or not at all)
// is copied whole, whatever else it holds; every other piece holding
// "remote" is replaced as before.
TEST(ConfigRewrite, SecurityDirectivesAndOtherDirectivesThatHoldRemoteAreKept) {
  const std::string tail = "remote a 1\n";  // every case needs a line to replace
  const std::string replaced = "remote h 443\n";
  const char* kept[] = {
      "remote-cert-tls server\n",
      "remote-cert-ku a0 88\n",
      "remote-cert-eku \"TLS Web Server Authentication\"\n",
      "remote-random\n",
      "remote-random-hostname\n",
      "tls-remote vpn.provider.example\n",
      "persist-remote-ip\n",
      "ip-remote-hint 192.0.2.1\n",
      "management-query-remote\n",
      // Directives whose values hold it: dropping them would drop a check.
      "verify-x509-name remote.provider.example name\n",
      "route remote_host 255.255.255.255 net_gateway\n",
      "pull-filter ignore \"remote\"\n",
      "setenv REMOTE_NOTE remote\n",
      "  remote-cert-tls server\n",
      "\t remote-cert-tls server\n",
      "--remote-cert-tls server\n",
      "remote-cert-tls server\r\n",
      "remote-cert-tls\n",
      "remote-cert-tls=server\n",
      "remote-cert-tls\tserver # the server's certificate\n",
  };
  for (const char* line : kept) ExpectRewritten({line, line + tail, "h", 443, line + replaced});

  const char* replaced_lines[] = {
      "remote a 1\n",  "--remote a 1\n", "remote\ta\t1\n", "remote\n",    "remote=a\n",
      "remote#x\n",    "#remote-cert-tls server\n",        "# remote-cert-tls server\n",
      ";remote-cert-tls server\n",      "-remote a\n",     "1remote a\n", "<remote>\n",
      "---remote a\n",
      // "remote" inside a longer word: no directive.
      "remotely 1\n", "xremote 1\n", "remote_cert_tls server\n", "remotecert-tls server\n",
      "tlsremote x\n", "remote-certs-remotely x\n",
  };
  for (const char* line : replaced_lines) ExpectRewritten({line, std::string(line), "h", 443, replaced});

  // A byte order mark before the first word of the file, as the engine
  // takes it.
  ExpectRewritten({"a byte order mark before remote-cert-tls", "\xEF\xBB\xBFremote-cert-tls server\n" + tail, "h",
                   443, "\xEF\xBB\xBFremote-cert-tls server\n" + replaced});
  ExpectRewritten({"a byte order mark before remote", "\xEF\xBB\xBFremote a 1\n", "h", 443, replaced});
  // A line's later pieces go with its first word.
  const std::string long_kept = "remote-cert-eku " + std::string(300, 'y') + " remote\n";
  ExpectRewritten({"a long kept line keeps every piece", long_kept + tail, "h", 443, long_kept + replaced});
}

TEST(ConfigRewrite, LineEndsStayAsTheyAreInTheFile) {
  const Case cases[] = {
      {"CRLF stays CRLF, the new line too", "alpha\r\nremote a 1\r\nbeta\r\n", "h", 443,
       "alpha\r\nremote h 443\r\nbeta\r\n"},
      {"LF stays LF", "alpha\nremote a 1\nbeta\n", "h", 443, "alpha\nremote h 443\nbeta\n"},
      {"mixed: each new line ends as the line it replaces", "remote a 1\r\nx\nremote b 2\n", "h", 443,
       "remote h 443\r\nx\nremote h 443\n"},
      {"a last line without a line end gets the file's first one", "client\r\nremote a 1", "h", 443,
       "client\r\nremote h 443\r\n"},
      {"in an LF file, LF", "client\nremote a 1", "h", 443, "client\nremote h 443\n"},
      {"a file without a line feed", "remote a 1", "h", 443, "remote h 443\n"},
      {"a piece without a line feed gets the file's line end",
       "client\r\nremote " + std::string(300, 'a') + " 1\r\n", "h", 443,
       "client\r\nremote h 443\r\n" + std::string(52, 'a') + " 1\r\n"},
      {"a piece of a long line keeps its own line end", "#" + std::string(254, 'x') + "remote a 1\r\n", "h", 443,
       "#" + std::string(254, 'x') + "remote h 443\r\n"},
      {"a lone CR is copied", "client\rdev tun\nremote a 1\n", "h", 443, "client\rdev tun\nremote h 443\n"},
  };
  for (const Case& c : cases) ExpectRewritten(c);
}

// Every byte but NUL survives: Ctrl-Z and the bytes behind it included.
TEST(ConfigRewrite, EveryByteSurvives) {
  std::string all_bytes;
  for (int b = 1; b < 256; ++b)
    if (b != '\n') all_bytes += static_cast<char>(b);
  const Case cases[] = {
      {"a Ctrl-Z in the middle", "client\n\x1a\nremote a 1\ndev tun\n", "h", 443,
       "client\n\x1a\nremote h 443\ndev tun\n"},
      {"a Ctrl-Z as the last byte", "remote a 1\n\x1a", "h", 443, "remote h 443\n\x1a"},
      {"bytes 1 to 255 in one line", all_bytes + "\nremote a 1\n", "h", 443, all_bytes + "\nremote h 443\n"},
  };
  for (const Case& c : cases) ExpectRewritten(c);
}

// A provider-style config: four inline blocks, security directives, two
// servers and a comment that names them.
std::string Base64Line(size_t n) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string line;
  for (size_t j = 0; j < 64; ++j) line += alphabet[(n * 7 + j * 13 + j * j) % 64];
  return line;
}

std::string PemBlock(const std::string& tag, const std::string& kind, size_t lines, size_t* counter,
                     const std::string& eol) {
  std::string block = "<" + tag + ">" + eol + "-----BEGIN " + kind + "-----" + eol;
  for (size_t i = 0; i < lines; ++i) block += Base64Line((*counter)++) + eol;
  return block + "-----END " + kind + "-----" + eol + "</" + tag + ">" + eol;
}

std::string StaticKeyBlock(const std::string& eol) {
  std::string block = "<tls-crypt>" + eol + "-----BEGIN OpenVPN Static key V1-----" + eol;
  static const char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < 16; ++i) {
    std::string line;
    for (size_t j = 0; j < 32; ++j) line += hex[(i * 5 + j * 3) % 16];
    block += line + eol;
  }
  return block + "-----END OpenVPN Static key V1-----" + eol + "</tls-crypt>" + eol;
}

// The config before, and after the rewrite with `server` 443.
std::pair<std::string, std::string> ProviderConfig(const std::string& eol, const std::string& server) {
  const std::string head_before[] = {"client", "dev tun", "proto udp", "# remote server list: two servers",
                                     "remote vpn1.provider.example 1194", "remote vpn2.provider.example 1194",
                                     "remote-random", "resolv-retry infinite", "nobind", "persist-key",
                                     "persist-tun", "remote-cert-tls server", "tls-remote vpn.provider.example",
                                     "verify-x509-name vpn.provider.example name", "cipher AES-256-GCM",
                                     "auth SHA256", "auth-user-pass", "verb 3"};
  std::string before, after;
  for (const std::string& line : head_before) {
    before += line + eol;
    bool replaced = line.compare(0, 7, "remote ") == 0 || line[0] == '#';
    after += (replaced ? "remote " + server + " 443" : line) + eol;
  }
  size_t counter = 0;
  std::string blocks = PemBlock("ca", "CERTIFICATE", 40, &counter, eol) +
                       PemBlock("cert", "CERTIFICATE", 40, &counter, eol) +
                       PemBlock("key", "PRIVATE KEY", 28, &counter, eol) + StaticKeyBlock(eol);
  return {before + blocks, after + blocks};
}

TEST(ConfigRewrite, AProviderConfigWithFourInlineBlocks) {
  for (const char* eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(std::string(eol) == "\n" ? "LF" : "CRLF");
    auto [before, after] = ProviderConfig(eol, "vpn.example");
    ASSERT_GE(before.size(), 8000u);
    ASSERT_LE(before.size(), 9000u);
    ASSERT_EQ(before.find("remote", before.find("<ca>")), std::string::npos) << "a block holds remote";
    ExpectRewritten({"provider config", before, "vpn.example", 443, after});
    EXPECT_NE(after.find(std::string("remote-cert-tls server") + eol), std::string::npos);
    EXPECT_NE(after.find(std::string("tls-remote vpn.provider.example") + eol), std::string::npos);
  }
}

TEST(ConfigRewrite, ACtrlZInTheMiddleOfAnInlineBlockIsKept) {
  auto [before, after] = ProviderConfig("\r\n", "vpn.example");
  const size_t at = before.find("<ca>") + 100;
  const size_t after_at = after.find("<ca>") + 100;
  before[at] = '\x1a';
  after[after_at] = '\x1a';
  ExpectRewritten({"Ctrl-Z in <ca>", before, "vpn.example", 443, after});
}

TEST(ConfigRewrite, ConfigsOfUpTo1MiBAreWrittenWhole) {
  // "remote h 443\n" is 13 bytes.
  const std::string to_the_limit = Lines((kMost - 13) / 200, 200) + std::string((kMost - 13) % 200, 'z');
  const std::string fits = "remote a 1\n" + to_the_limit;
  ASSERT_EQ(("remote h 443\n" + to_the_limit).size(), kMost);
  ExpectRewritten({"a new text of exactly 1 MiB", fits, "h", 443, "remote h 443\n" + to_the_limit});
  const std::string rest = Lines(4095, 256) + std::string(kMost - 14 - 4095 * 256, 'y');
  const std::string whole_file = "remote aaaa 1\n" + rest;
  ASSERT_EQ(whole_file.size(), kMost);
  ExpectRewritten({"a file of exactly 1 MiB that shrinks", whole_file, "h", 1, "remote h 1\n" + rest});
}

TEST(ConfigRewrite, FailuresLeaveTheFileAsItWas) {
  const std::string to_the_limit = Lines((kMost - 13) / 200, 200) + std::string((kMost - 13) % 200, 'z');
  struct Failure {
    const char* what;
    std::string before;
    std::string server;
    int port;
    std::string printed;
  } cases[] = {
      {"no remote", "client\ndev tun\n", "h", 443, "Error: NO such string\n"},
      {"only Remote", "Remote a 1\n", "h", 443, "Error: NO such string\n"},
      {"only security directives", "remote-cert-tls server\ntls-remote x\n", "h", 443, "Error: NO such string\n"},
      {"an empty file", "", "h", 443, "Error: NO such string\n"},
      {"remote split between two pieces is not found", "#" + std::string(251, 'x') + "remote a 1\n", "h", 443,
       "Error: NO such string\n"},
      {"a server with a line feed", "remote a 1\n", "h\nscript-security 2", 443,
       "Error: the server name holds a line break\n"},
      {"a server with a carriage return", "remote a 1\n", "h\rup x", 443,
       "Error: the server name holds a line break\n"},
      {"a server with a Ctrl-Z", "remote a 1\n", "h\x1a", 443, "Error: the server name holds a Ctrl-Z\n"},
      {"a port of eight digits", "remote a 1\n", "h", 10000000, "Error: the port number is too long\n"},
      {"a negative port of eight characters", "remote a 1\n", "h", -1000000,
       "Error: the port number is too long\n"},
      {"the lowest int", "remote a 1\n", "h", INT_MIN, "Error: the port number is too long\n"},
      {"a new text of 1 MiB and one byte", "remote a 1\n" + to_the_limit + "z", "h", 443, kTextTooLong},
      {"a file of more than 1 MiB", Lines(kMost / 256, 256) + "remote a 1\n", "h", 443,
       kFileTooLong},
      {"a file of 1 MiB and one byte that would shrink", "remote " + std::string(kMost - 7, 'a') + "\n", "h", 443,
       kFileTooLong},
      {"a server too long for the file", "remote a 1\n", std::string(kMost, 's'), 443, kTextTooLong},
      {"a NUL byte", std::string("client\0\nremote a 1\n", 19), "h", 443,
       "Error: the config file holds a NUL byte\n"},
  };
  for (const Failure& c : cases) ExpectRewrite({c.what, c.before, c.server, c.port, false, c.printed});
}

// Each step after the file was opened for writing may fail (made to fail
// here, on both targets): the old bytes and the old length are written
// back, and the file keeps every byte, on a rewrite that makes the file
// longer and on one that makes it shorter.
TEST(ConfigRewrite, AFailedStepAfterTheOpenWritesTheOldBytesBack) {
  using platform::Fault;
  struct Size {
    const char* what;
    std::string before;
    const char* server;
  } sizes[] = {
      {"growing", "client\nremote a 1\ndev tun\n", "vpn.provider.example"},
      {"shrinking", "client\nremote " + std::string(200, 'a') + " 1194\ndev tun\n" + Lines(3, 80), "h"},
  };
  struct Step {
    const char* what;
    std::vector<std::pair<Fault, uint32_t>> faults;
    std::string printed;
    bool restored;
  } steps[] = {
      {"the write (half written)", {{Fault::FileWrite, 1}}, "Error: Failed to write the file\nlast error = 8\n",
       true},
      {"the new length", {{Fault::FileLength, 1}}, "Error: Failed to set the length of the file\nlast error = 8\n",
       true},
      {"the flush", {{Fault::FileFlush, 1}}, "Error: Failed to write the file\nlast error = 8\n", true},
      {"the close (the file is opened again for the way back)", {{Fault::FileClose, 1}},
       "Error: Failed to close the file\nlast error = 8\n", true},
      {"the length, and then the way back",
       {{Fault::FileLength, 1}, {Fault::FileWrite, 2}},
       "Error: Failed to set the length of the file\nlast error = 8\n"
       "Error: Failed to write the old text back: the file may be damaged\nlast error = 8\n"
       "Its old text stays in ./config/ovpn.ovpn.recovery: the next dial-up puts it back\n",
       false},
  };
  for (const Size& size : sizes) {
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(size.what) + ": " + step.what);
      WorkFolder work;
      work.Write(kConfig, size.before);
      for (const auto& [service, nth] : step.faults) platform::fail_call_for_tests(service, nth);
      Rewrite r = RunRewrite(work, size.server, 443);
      for (const auto& fault : step.faults) platform::fail_call_for_tests(fault.first, 0);
      EXPECT_EQ(r.result, 0);
      EXPECT_EQ(r.printed, ConsoleText(step.printed));
      if (step.restored) {
        EXPECT_TRUE(r.after == size.before) << r.after;
        EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
      } else {
        // The damaged file is mended from the recovery file first.
        EXPECT_EQ(RecordedOldBytes(work.Read("config/ovpn.ovpn.recovery")), size.before);
      }
      // And the next rewrite works, on the old bytes.
      Rewrite next = RunRewrite(work, "h", 1);
      EXPECT_EQ(next.result, 1) << next.printed;
      const std::string put_back =
          step.restored ? "" : "Put back ./config/ovpn.ovpn from ./config/ovpn.ovpn.recovery: its last rewrite did not finish\n";
      EXPECT_EQ(next.printed, ConsoleText(put_back));
      EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
    }
  }
}

TEST(ConfigRewrite, AMissingFilePrintsTheLastError) {
  WorkFolder work;
  Rewrite r = RunRewrite(work, "h", 443);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.printed, ConsoleText("Error: Failed to open the file\nlast error = 2\n"));
  EXPECT_FALSE(fs::exists(work.root / kConfig));
}

#if !defined(_WIN32)
constexpr uid_t kNobody = 65534;

// Runs `job` in a child process as the user nobody (the caller is root),
// for 20 s at the most; `exit_code` gets what it returned, 2 when the user
// could not be changed.
template <typename Job>
testing::AssertionResult JobAsNobodyEnds(Job job, int* exit_code) {
  auto as_nobody = [&job] {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 2;
    return job();
  };
  return JobInChildEnds(as_nobody, 20000, "the rewrite run as the user nobody to end", exit_code);
}

// The rewrite, run as nobody, fails with `printed` and leaves the file
// (owned by root and not writable by nobody) as it was.
void ExpectRefusedAsNobody(const WorkFolder& work, const std::string& printed) {
  const std::string before = work.Read(kConfig);
  ASSERT_EQ(chmod(work.root.string().c_str(), 0755), 0);
  ASSERT_EQ(chmod((work.root / "config").string().c_str(), 0755), 0);
  int code = -1;
  ASSERT_TRUE(JobAsNobodyEnds(
      [&printed] {
        CaptureStdout();
        int result = RewriteRemoteLines("h", 443);
        return result == 0 && CapturedStdout() == printed ? 0 : 1;
      },
      &code));
  EXPECT_EQ(code, 0) << "1: not the result or message wanted; 2: no user change";
  EXPECT_EQ(work.Read(kConfig), before);
  EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
}
#endif

// A file that may be read but not written: read first, so a file without
// a remote line says so first. Root may write any file: on Linux the
// rewrite then runs as another user.
TEST(ConfigRewrite, AFileThatCannotBeOpenedForWritingIsLeftAlone) {
  const std::pair<std::string, std::string> cases[] = {
      {"remote a 1\n", "Error: Failed to open the file\n"},
      {"client\n", "Error: NO such string\n"},
  };
  for (const auto& [before, printed] : cases) {
    SCOPED_TRACE(before);
    WorkFolder work;
    work.Write(kConfig, before);
    fs::path path = work.root / kConfig;
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#if !defined(_WIN32)
    if (geteuid() == 0) {
      ExpectRefusedAsNobody(work, printed);
      fs::permissions(path, fs::perms::owner_all);
      continue;
    }
#endif
    std::FILE* writable = std::fopen(path.string().c_str(), "r+");
    if (writable != nullptr) {  // Wine run by root
      std::fclose(writable);
      fs::permissions(path, fs::perms::owner_all);
      GTEST_SKIP() << "this user may write a read-only file";
    }
    Rewrite r = RunRewrite(work, "h", 443);
    fs::permissions(path, fs::perms::owner_all);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed, ConsoleText(printed));
    EXPECT_EQ(r.after, before);
    EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
  }
}

#if defined(_WIN32)
// The file keeps its own attributes: a hidden config stays hidden.
TEST(ConfigRewrite, AHiddenConfigStaysHidden) {
  WorkFolder work;
  work.Write(kConfig, "client\nremote a 1\n");
  const std::string path = (work.root / kConfig).string();
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  Rewrite r = RunRewrite(work, "vpn.example", 443);
  EXPECT_EQ(r.result, 1) << r.printed;
  EXPECT_EQ(r.after, "client\nremote vpn.example 443\n");
  DWORD attributes = GetFileAttributesA(path.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u) << "the config is no longer hidden";
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
}

// Another program holds the file open for reading and writing, but not for
// deleting: a file written in place does not need that.
TEST(ConfigRewrite, AFileHeldOpenWithoutDeleteSharingIsRewritten) {
  WorkFolder work;
  work.Write(kConfig, "client\nremote a 1\n");
  std::string path = (work.root / kConfig).string();
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Rewrite r = RunRewrite(work, "h", 443);
  CloseHandle(held);
  EXPECT_EQ(r.result, 1) << r.printed;
  EXPECT_EQ(r.after, "client\nremote h 443\n");
}
#else
// A stream that is open but cannot be read (a folder) ends the stage, and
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

// A full disk (a file size limit stands for it): the recovery record, which
// holds the old bytes and the server, is longer than the new text, so it
// meets the limit first, whether the rewrite makes the file longer or
// shorter; the file is byte-identical afterwards. (A disk that fills during
// the write itself: AFailedStepAfterTheOpenWritesTheOldBytesBack.)
TEST(ConfigRewrite, AFullDiskLeavesTheFileByteIdentical) {
  const std::string copy_failed =
      "Error: Failed to write the recovery file ./config/ovpn.ovpn.recovery\nlast error = 112\n";
  struct Full {
    const char* what;
    std::string before;
    std::string server;
    std::string printed;
  } cases[] = {
      {"growing", "remote a 1\n" + Lines(1, 150), std::string(60, 's'), copy_failed},
      {"shrinking", "remote " + std::string(100, 'a') + " 1\n" + Lines(2, 100), std::string(30, 's'), copy_failed},
  };
  for (const Full& c : cases) {
    SCOPED_TRACE(c.what);
    WorkFolder work;
    work.Write(kConfig, c.before);
    int result;
    std::string printed;
    {
      FileSizeLimit full(200);
      ASSERT_TRUE(full.set());
      CaptureStdout();
      result = RewriteRemoteLines(c.server.c_str(), 443);
      printed = CapturedStdout();
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(printed, c.printed);
    EXPECT_TRUE(work.Read(kConfig) == c.before) << "the file was left half written";
    EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
  }
}

// The file is the same file afterwards: its permission bits, its owner, its
// inode (a hard link's partner shows the new text), and a symbolic link
// stays a link to it.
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

TEST(ConfigRewrite, TheRewrittenFileIsTheSameFile) {
  WorkFolder work;
  work.Write(kConfig, "client\nremote a 1\n");
  const std::string path = (work.root / kConfig).string();
  const std::string partner = (work.root / "partner.ovpn").string();
  ASSERT_EQ(link(path.c_str(), partner.c_str()), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path.c_str(), 4242, 4343), 0);
  }
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  Rewrite r = RunRewrite(work, "h", 443);
  EXPECT_EQ(r.result, 1) << r.printed;
  EXPECT_EQ(r.after, "client\nremote h 443\n");
  EXPECT_EQ(work.Read("partner.ovpn"), "client\nremote h 443\n") << "the hard link's partner";
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  if (root) {
    EXPECT_EQ(after.st_uid, 4242u);
  }

  // A symbolic link of this user's in the config's place: the file it names
  // is written.
  fs::remove(path);
  work.Write("elsewhere.ovpn", "remote a 1\n");
  fs::create_symlink(work.root / "elsewhere.ovpn", path);
  r = RunRewrite(work, "h", 443);
  EXPECT_EQ(r.result, 1) << r.printed;
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(work.Read("elsewhere.ovpn"), "remote h 443\n");
  if (!root) GTEST_SKIP() << "the owner part needs root (chown to another user)";
}

// A symbolic link in the config's place is followed only when it is this
// user's or belongs to the owner of the file it names: another user's link
// to a file of ours would make the rewrite write that file.
TEST(ConfigRewrite, AnotherUsersLinkInTheConfigsPlaceIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the link to another user";
  const struct {
    const char* what;
    uid_t file_owner;
    bool followed;
  } cases[] = {
      {"another user's link to a file of ours", 0, false},
      {"a link of the file's owner", kNobody, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WorkFolder work;
    const std::string path = (work.root / kConfig).string();
    const std::string target = (work.root / "target.ovpn").string();
    work.Write("target.ovpn", "remote a 1\n");
    ASSERT_EQ(chown(target.c_str(), c.file_owner, c.file_owner), 0);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0);
    Rewrite r = RunRewrite(work, "h", 443);
    if (c.followed) {
      EXPECT_EQ(r.result, 1) << r.printed;
      EXPECT_EQ(work.Read("target.ovpn"), "remote h 443\n");
    } else {
      EXPECT_EQ(r.result, 0);
      EXPECT_EQ(r.printed, "Error: Failed to open the file\nlast error = 681\n");
      EXPECT_EQ(work.Read("target.ovpn"), "remote a 1\n");
    }
    EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
  }
}

// A FIFO in the config's place (or a link to one) is never opened: the
// open would wait for a writer for ever.
TEST(ConfigRewrite, AFifoInTheConfigsPlaceIsRefusedAtOnce) {
  for (bool through_a_link : {false, true}) {
    SCOPED_TRACE(through_a_link ? "through a link" : "itself");
    WorkFolder work;
    const std::string path = (work.root / kConfig).string();
    const std::string fifo = through_a_link ? (work.root / "fifo").string() : path;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    if (through_a_link) {
      ASSERT_EQ(symlink(fifo.c_str(), path.c_str()), 0);
    }
    auto rewrite = [] {
      CaptureStdout();
      int result = RewriteRemoteLines("h", 443);
      return result == 0 && CapturedStdout() == "Error: Failed to open the file\nlast error = 1920\n" ? 0 : 1;
    };
    int code = -1;
    EXPECT_TRUE(JobInChildEnds(rewrite, 20000, "the rewrite beside the FIFO to end (it blocked on it?)", &code));
    EXPECT_EQ(code, 0) << "not the result or message wanted";
    EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
  }
}

// A user who may write the file but not create files in its folder: the
// recovery copy cannot be made, and without it a crash could leave a mix,
// so the stage fails before the file changes. Run as another user in a
// child.
TEST(ConfigRewrite, AFolderWithoutTheRightToCreateFilesFailsBeforeTheFileChanges) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the rewrite as another user";
  WorkFolder work;
  work.Write(kConfig, "client\nremote a 1\n");
  const std::string path = (work.root / kConfig).string();
  ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(chmod((work.root / "config").string().c_str(), 0755), 0);  // root's: nobody creates nothing
  ASSERT_EQ(chmod(work.root.string().c_str(), 0755), 0);
  int code = -1;
  ASSERT_TRUE(JobAsNobodyEnds(
      [] {
        std::FILE* beside = std::fopen("config/beside", "w");
        if (beside != nullptr) return 3;  // the folder must refuse new files
        CaptureStdout();
        int result = RewriteRemoteLines("h", 443);
        return result == 0 && CapturedStdout() ==
                                  "Error: Failed to write the recovery file ./config/ovpn.ovpn.recovery\nlast error = 5\n"
                   ? 0
                   : 1;
      },
      &code));
  EXPECT_EQ(code, 0) << "1: not the failure wanted; 2: no user change; 3: the folder takes new files";
  EXPECT_EQ(work.Read(kConfig), "client\nremote a 1\n");
  EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
}
#endif

}  // namespace
