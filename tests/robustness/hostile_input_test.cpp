// Hostile input from the host and from the files: texts at and beyond the
// widths of the fields they go into, a server of ten thousand characters,
// control characters and line breaks in the server, ports over the whole
// int range, config files of every size around the 1 MiB limit and lines
// around the 255 of a read, engine lines around their 1023, registry
// subkey names around the 177 that fit the path buffer, config names
// around the 249 that fit the log path. Each gets the documented result
// with its message; AddressSanitizer (the Linux sanitizer build) stops any
// overrun.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kavo_openvpn.h"
#include "platform/platform.h"
#include "core/records.h"
#include "core/settings.h"
#include "prepare/adapter_probe.h"
#include "prepare/config_list.h"
#include "prepare/config_rewrite.h"
#include "tests/prepare/adapter_fixture.h"
#include "tests/prepare/config_rewrite_harness.h"
#include "tests/robustness/session_helpers.h"
#include "tests/support/host_recorder.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/child_wait.h"
#endif

namespace {

const std::string kNoRemote = "Error: NO such string\n";
const std::string kLineBreak = "Error: the server name holds a line break\n";
const std::string kPortTooLong = "Error: the port number is too long\n";
const std::string kPortOutOfRange = "Error: the port must be 1 to 65535, in dial_up_mode3()\n";

// Text of exactly `length` characters in lines of at most 200 characters,
// each ending in '\n'.
std::string Filler(size_t length) {
  std::string text;
  while (text.size() < length) {
    size_t line = std::min<size_t>(200, length - text.size());
    text += std::string(line - 1, 'x') + "\n";
  }
  return text;
}

// ---- the config rewrite ------------------------------------------------------

TEST(HostileConfigFile, EverySizeAroundTheLimitOfTheRewrittenText) {
  // "remote h 443\n" is 13 bytes: the rest of the result is copied (and
  // the file, with "remote\n" for it, stays below the limit).
  std::vector<RewriteCase> cases;
  for (size_t result = kMost - 4; result <= kMost + 4; ++result) {
    std::string rest = Filler(result - 13);
    cases.push_back({"a result of " + std::to_string(result) + " bytes", "remote\n" + rest, "h", 443,
                     result <= kMost, result <= kMost ? "remote h 443\n" + rest : kTextTooLong});
  }
  // The file itself may hold 1 MiB too: one whose remote line shrinks fits
  // up to that, one byte more is refused even though its result would fit.
  for (size_t file = kMost - 1; file <= kMost + 1; ++file) {
    std::string rest = Filler(file - 1000);
    std::string long_remotes, short_remotes;
    for (int i = 0; i < 4; ++i) {
      long_remotes += "remote " + std::string(237, 'a') + " 1194\n";  // 250 bytes: one piece
      short_remotes += "remote h 443\n";
    }
    cases.push_back({"a file of " + std::to_string(file) + " bytes that shrinks", long_remotes + rest, "h", 443,
                     file <= kMost, file <= kMost ? short_remotes + rest : kFileTooLong});
  }
  cases.push_back({"a file of 12 bytes that grows to the limit", "remote a 1\n\n", std::string(kMost - 13, 's'),
                   443, true, "remote " + std::string(kMost - 13, 's') + " 443\n\n"});
  cases.push_back({"a file of 12 bytes that grows past the limit", "remote a 1\n\n",
                   std::string(kMost - 12, 's'), 443, false, kTextTooLong});
  for (const RewriteCase& c : cases) ExpectRewrite(c);
}

TEST(HostileConfigFile, LinesAroundTheSizeOfOneRead) {
  // A read takes at most 255 bytes: a longer line comes in pieces, each
  // tested for "remote" by itself. The lines start with '#': no directive,
  // so that the pieces are replaced by the piece rule.
  auto line_with_remote_at = [](size_t position, size_t length) {
    std::string line = "#" + std::string(length - 1, 'x');
    line.replace(position, 6, "remote");
    return line + "\n";
  };
  std::vector<RewriteCase> cases = {
      {"254 bytes and its newline are one piece", line_with_remote_at(248, 254), "h", 443, true,
       "remote h 443\n"},
      {"255 bytes fill a piece; the newline comes alone", line_with_remote_at(249, 255), "h", 443, true,
       "remote h 443\n\n"},
      {"remote split by the end of the first piece is not found", line_with_remote_at(250, 256), "h", 443, false,
       kNoRemote},
      {"remote at the start of the second piece", line_with_remote_at(255, 261), "h", 443, true,
       "#" + std::string(254, 'x') + "remote h 443\n"},
      {"a line of 1000 bytes without remote is copied whole", std::string(1000, 'y') + "\nremote a 1\n", "h", 1,
       true, std::string(1000, 'y') + "\nremote h 1\n"},
      // A directive's line is kept in every piece.
      {"remote in the fourth piece of a kept directive's line",
       "remote-cert-eku A " + std::string(800, 'y') + "remote\nremote a 1\n", "h", 1, true,
       "remote-cert-eku A " + std::string(800, 'y') + "remote\nremote h 1\n"},
      {"a kept first word longer than a piece", std::string(300, 'y') + "-remote 1\nremote a 1\n", "h", 1, true,
       std::string(300, 'y') + "-remote 1\nremote h 1\n"},
      {"a first word longer than a piece, remote not one of its parts",
       std::string(300, 'y') + "remote 1\n", "h", 1, true, std::string(255, 'y') + "remote h 1\n"},
  };
  for (const RewriteCase& c : cases) ExpectRewrite(c);
}

TEST(HostileServer, LengthsLineBreaksAndControlCharacters) {
  const std::string file = "client\nremote a 1\n";
  std::vector<RewriteCase> cases = {
      {"an empty server", file, "", 443, true, "client\nremote  443\n"},
      {"a server of 10000 characters", file, std::string(10000, 's'), 443, true,
       "client\nremote " + std::string(10000, 's') + " 443\n"},
      {"a server that makes 1 MiB", file, std::string(kMost - 19, 's'), 443, true,
       "client\nremote " + std::string(kMost - 19, 's') + " 443\n"},
      {"a server that makes 1 MiB and one byte", file, std::string(kMost - 18, 's'), 443, false, kTextTooLong},
      {"a server of 2 MiB", file, std::string(2 * kMost, 's'), 443, false, kTextTooLong},
      {"a line feed", file, "vpn.example\nscript-security 2", 443, false, kLineBreak},
      {"a carriage return", file, "vpn.example\rup /bin/sh", 443, false, kLineBreak},
      {"a line break alone", file, "\r\n", 443, false, kLineBreak},
      {"a line break after 10000 characters", file, std::string(10000, 's') + "\n", 443, false, kLineBreak},
      // Other characters cannot add a line: they are written as they are.
      {"tabs and other control characters", file, "a\tb\x01\x1b\x7f", 443, true,
       "client\nremote a\tb\x01\x1b\x7f 443\n"},
      {"bytes of the ANSI code page", file, "\xb7\xfe\xce\xf1\xc6\xf7", 443, true,
       "client\nremote \xb7\xfe\xce\xf1\xc6\xf7 443\n"},
  };
  for (const RewriteCase& c : cases) ExpectRewrite(c);
}

// On Windows a text-mode read ends at a Ctrl-Z: a server holding one
// must not make the next dial-up's rewrite drop the lines behind it.
TEST(HostileServer, ACtrlZDoesNotCutTheFileAtTheNextRewrite) {
  WorkFolder work;
  work.Write(kConfig, "client\nremote a 1\ndev tun\nproto udp\n");
  CaptureStdout();
  RewriteRemoteLines("vpn.example\x1a", 443);
  int next = RewriteRemoteLines("vpn.example", 443);
  std::string printed = CapturedStdout();
  EXPECT_EQ(next, 1) << printed;
  EXPECT_EQ(work.Read(kConfig), "client\nremote vpn.example 443\ndev tun\nproto udp\n") << printed;
}

TEST(HostilePort, TheWholeIntRange) {
  const std::string file = "remote a 1\n";
  struct Port {
    int port;
    const char* text;  // null: too long for the field of 7 characters
  } ports[] = {
      {INT_MIN, nullptr}, {-1000000, nullptr}, {-999999, "-999999"}, {-1, "-1"},        {1, "1"},
      {443, "443"},       {65535, "65535"},   {65536, "65536"},     {9999999, "9999999"}, {10000000, nullptr},
      {INT_MAX, nullptr},
  };
  for (const Port& p : ports) {
    ExpectRewrite({"port " + std::to_string(p.port), file, "h", p.port, p.text != nullptr,
                   p.text != nullptr ? "remote h " + std::string(p.text) + "\n" : kPortTooLong});
  }
}

// A file with a NUL byte cannot be rewritten whole: the text behind the
// NUL in its piece would be lost. The stage fails and leaves the file.
TEST(HostileConfigFile, ANulByteFailsTheRewriteAndLeavesTheFile) {
  WorkFolder work;
  const std::string before = std::string("client\0kept\nremote a 1\n", 23);
  work.Write(kConfig, before);
  Rewrite r = RunRewrite(work, "h", 443);
  EXPECT_EQ(r.result, 0) << r.printed;
  EXPECT_EQ(r.after, before);
  EXPECT_EQ(r.printed.compare(0, 7, "Error: "), 0) << r.printed;
}

#if !defined(_WIN32)
// A config file that never ends (a link to a device of endless NUL bytes)
// must not keep the dial-up reading for ever. Run in a child process with
// an alarm, so that a stage that does not return fails this test instead
// of hanging the program.
TEST(HostileConfigFile, AFileThatNeverEndsDoesNotHangTheRewrite) {
  WorkFolder work;
  fs::create_symlink("/dev/zero", work.root / kConfig);
  std::fflush(stdout);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);
    _exit(RewriteRemoteLines("h", 443) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_TRUE(ChildEnds(child, 30000, "the rewrite of a file that never ends", &status));
  EXPECT_TRUE(WIFEXITED(status)) << "the rewrite did not return within 10 s";
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the rewrite reported success";
  }
}
#endif

// ---- through dial_up_mode3 ---------------------------------------------------

class HostileDialUp : public testing::Test {
 protected:
  void SetUp() override {
    work.Write(kConfig, "client\nremote old.example 1194\n");
    work.WriteScript(kOnlineScript);
    platform::set_clock_divisor_for_tests(10);
    init_mode3(host.context(), HostRecorder::Callback);
  }
  void TearDown() override {
    dial_down_mode3();
    WaitForRunningEngines(0, 5000);
    platform::set_clock_divisor_for_tests(1);
  }

  WorkFolder work;
  HostRecorder host;
};

// Refused arguments end the dial-up before anything is started; a refused
// server or port leaves the config file as it was.
TEST_F(HostileDialUp, RefusedServersAndPortsStartNothing) {
  struct Case {
    const char* what;
    const char* user;
    const char* password;
    std::string server;
    int port;
    int result;
    std::string message;  // the end of what is printed
  } cases[] = {
      {"no user name", nullptr, "p", "h", 443, KAVO_DIAL_BAD_PARAM, "Error: PARAM, in dial_up_mode3()\n\n"},
      {"no password", "u", nullptr, "h", 443, KAVO_DIAL_BAD_PARAM, "Error: PARAM, in dial_up_mode3()\n\n"},
      {"port 0", "u", "p", "h", 0, KAVO_DIAL_BAD_PARAM, "Error: PARAM, in dial_up_mode3()\n\n"},
      {"a line break in the server", "u", "p", "h\nup /bin/sh", 443, KAVO_DIAL_CONFIG_REWRITE_FAILED,
       kLineBreak + "Error: Failed to set config file!\n"},
      {"a server of 2 MiB", "u", "p", std::string(2 * kMost, 's'), 443, KAVO_DIAL_CONFIG_REWRITE_FAILED,
       kTextTooLong + "Error: Failed to set config file!\n"},
      {"the lowest int", "u", "p", "h", INT_MIN, KAVO_DIAL_BAD_PARAM, kPortOutOfRange},
      {"the highest int", "u", "p", "h", INT_MAX, KAVO_DIAL_BAD_PARAM, kPortOutOfRange},
  };
  const std::string before = work.Read(kConfig);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureStdout();
    int result = dial_up_mode3(c.user, c.password, c.server.c_str(), c.port);
    std::string printed = CapturedStdout();
    EXPECT_EQ(result, c.result) << printed;
    const std::string tail = ConsoleText(c.message);
    ASSERT_GE(printed.size(), tail.size()) << printed;
    EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail) << printed;
    EXPECT_EQ(work.Read(kConfig), before);
  }
  EXPECT_TRUE(ServiceEnginePids(work).empty()) << "an engine was started";
  EXPECT_TRUE(host.Codes().empty());
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// The credentials' fields hold 49 characters: longer texts are cut to
// their first 49, and the engine receives exactly what was kept.
TEST_F(HostileDialUp, CredentialsAtAndBeyondTheWidthOfTheirFields) {
  const size_t lengths[] = {0, 1, 48, 49, 50, 51, 10000};
  for (size_t length : lengths) {
    SCOPED_TRACE("credentials of " + std::to_string(length) + " characters");
    std::string user(length, 'u');
    std::string password(length, 'p');
    for (size_t i = 0; i < length; ++i) user[i] = static_cast<char>('a' + i % 26);
    std::string kept_user = user.substr(0, 49);
    std::string kept_password = password.substr(0, 49);
    // An empty credential is answered with a line feed.
    std::string answered = (kept_user.empty() ? "\n" : kept_user) + (kept_password.empty() ? "\n" : kept_password);
    work.WriteScript(std::string(kVersionSection) + "[service]\nwrite Enter Auth Username:\nread " +
                     std::to_string(answered.size()) + "\nout Initialization Sequence Completed\nwait_exit\n");
    fs::remove(work.root / "bin" / "standin.record");
    const size_t idle = CountOf(host, KAVO_EV_IDLE);
    CaptureStdout();
    int result = dial_up_mode3(user.c_str(), password.c_str(), "vpn.example", 443);
    std::string printed = CapturedStdout();
    ASSERT_EQ(result, KAVO_DIAL_OK) << printed;
    EXPECT_EQ(std::string(session.auth_username), kept_user);
    EXPECT_EQ(std::string(session.auth_password), kept_password);
    EXPECT_TRUE(work.WaitForRecord("stdin " + Hex(answered), 5000));
    dial_down_mode3();
    EXPECT_TRUE(EndsInIdle(host, idle + 1));
  }
}

// Engine lines longer than a line buffer come out in pieces of 1023, each
// logged as a line of its own; the tunnel address is cut to 15 characters.
TEST_F(HostileDialUp, EngineLinesAtAndBeyondTheWidthOfALine) {
  const size_t lengths[] = {1022, 1023, 1024, 2046, 5000};
  std::string script = std::string(kVersionSection) + "[service]\n";
  std::string expected_log;
  for (size_t length : lengths) {
    std::string line(length, static_cast<char>('a' + length % 26));
    script += "out " + line + "\n";
    for (size_t at = 0; at < length; at += 1023) expected_log += line.substr(at, 1023) + "\n";
  }
  const std::string address = "PUSH: Received control message: 'PUSH_REPLY,ifconfig 1" + std::string(40, '2');
  script += "out " + address + "\nout Initialization Sequence Completed\nwait_exit\n";
  expected_log += address + "\nInitialization Sequence Completed\n";
  work.WriteScript(script);

  const size_t online = CountOf(host, KAVO_EV_ONLINE);
  const size_t idle = CountOf(host, KAVO_EV_IDLE);
  CaptureStdout();
  int result = dial_up_mode3("alice", "secret", "vpn.example", 443);
  std::string printed = CapturedStdout();
  ASSERT_EQ(result, KAVO_DIAL_OK) << printed;
  ASSERT_TRUE(host.WaitFor(KAVO_EV_ONLINE, online + 1, 10000)) << CodesText(host.Codes());
  dial_down_mode3();
  EXPECT_TRUE(EndsInIdle(host, idle + 1));

  std::vector<std::string> addresses;
  for (const ReceivedEvent& e : host.Events())
    if (e.code == KAVO_EV_ADDRESS) addresses.push_back(e.address);
  EXPECT_EQ(addresses, std::vector<std::string>{"1" + std::string(14, '2')});
  EXPECT_EQ(work.Read("log/ovpn.log"), ConsoleText(expected_log));
}

// ---- names from the file system and the registry ---------------------------

// The log path is "./log\\" and the config name with ".log" for ".ovpn":
// it fits in its 260 bytes up to a name of 249 characters before ".ovpn".
// A longer name gets no log path, and says so.
TEST(HostileNames, ConfigNamesAroundTheLongestThatHasALogPath) {
  const size_t lengths[] = {1, 248, 249, 250};  // 250 and ".ovpn": the longest file name
  for (size_t length : lengths) {
    SCOPED_TRACE("a config name of " + std::to_string(length) + " characters before .ovpn");
    WorkFolder work;
    ASSERT_EQ(get_file_path(), 1);
    const std::string stem(length, 'n');
    {
      std::FILE* f = std::fopen((work.root / "config" / (stem + ".ovpn")).string().c_str(), "wb");
      if (f == nullptr) GTEST_SKIP() << "this file system does not hold a name of " << length + 5 << " characters";
      std::fclose(f);
    }
    CaptureStdout();
    ASSERT_EQ(BuildFileList(), 1);
    std::string printed = CapturedStdout();
    ASSERT_EQ(settings.config_count, 1);
    const Connection& r = settings.connections[0];
    EXPECT_EQ(std::string(r.file_name), stem + ".ovpn");
    EXPECT_EQ(std::string(r.folder), "./config");
    if (length <= 249) {
      EXPECT_EQ(std::string(r.log_file_path), "./log\\" + stem + ".log");
      EXPECT_EQ(printed, "filename " + stem + ".ovpn");
    } else {
      EXPECT_EQ(std::string(r.log_file_path), "");
      EXPECT_EQ(printed, ConsoleText("filename " + stem + ".ovpn" + "Error: cannot construct logfile-name!\n"));
    }
  }
}

// A subkey name fits behind the 77 characters of the class key path and
// its backslash in 256 bytes up to 177 characters; a longer one is passed
// over with a message, and the walk goes on.
TEST(HostileNames, RegistrySubkeyNamesAroundTheLongestThatFitsThePath) {
  const size_t lengths[] = {176, 177, 178, 255};
  for (size_t length : lengths) {
    SCOPED_TRACE("a subkey name of " + std::to_string(length) + " characters");
    AdapterFixture fixture;
    if (!fixture.unusable.empty()) GTEST_SKIP() << fixture.unusable;
    const std::string name(length, 'k');
    fixture.SetValue(name, "ComponentId", platform::kRegSz, Sz("tap0901"));
    fixture.SetValue(name, "NetCfgInstanceId", platform::kRegSz, Sz("{A1B2C3D4-0000-1111-2222-333344445555}"));
    CaptureStdout();
    int found = get_tap_reg();
    std::string printed = CapturedStdout();
    if (length <= 177) {
      EXPECT_EQ(found, 1);
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_EQ(found, 0);
      EXPECT_EQ(printed, ConsoleText(std::string("Error opening registry key: ") + kAdapterClassKey + "\\" + name +
                                     "\n"));
    }
    fixture.RemoveClassKey();
  }
}

}  // namespace
