// The argument split of the POSIX create_process, against the rules of the
// Windows C runtime (platform/posix/command_line.h).
#include "platform/posix/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::posix::ArgumentVector;
using platform::posix::split_command_line;

std::vector<std::string> Split(const std::string& line) {
  ArgumentVector args;
  EXPECT_TRUE(split_command_line(line.c_str(), &args)) << line;
  std::vector<std::string> out;
  for (size_t i = 0; i < args.argc; ++i) out.push_back(args.argv[i]);
  EXPECT_EQ(args.argv[args.argc], nullptr);
  return out;
}

struct Case {
  const char* line;
  std::vector<std::string> argv;
};

TEST(PosixCommandLine, SplitsAsTheWindowsRuntime) {
  const Case cases[] = {
      // The examples of Microsoft's "Parsing C command-line arguments".
      {R"(prog "abc" d e)", {"prog", "abc", "d", "e"}},
      {R"(prog a\\b d"e f"g h)", {"prog", R"(a\\b)", "de fg", "h"}},
      {R"(prog a\\\"b c d)", {"prog", R"(a\"b)", "c", "d"}},
      {R"(prog a\\\\"b c" d e)", {"prog", R"(a\\b c)", "d", "e"}},
      {R"(prog a"b"" c d)", {"prog", R"(ab" c d)"}},
      // The engine's command line.
      {R"(openvpn --service openvpngui_exit_event_0 0 --config "ovpn.ovpn")",
       {"openvpn", "--service", "openvpngui_exit_event_0", "0", "--config", "ovpn.ovpn"}},
      // The program's name: quotes toggle, backslashes are plain.
      {R"("C:\Program Files\x.exe" a)", {R"(C:\Program Files\x.exe)", "a"}},
      {R"("a b"c d)", {"a bc", "d"}},
      {R"(pr\"og x)", {R"(pr\og x)"}},
      {R"(  prog x)", {"", "prog", "x"}},  // a leading blank: empty name
      {"", {""}},
      // Blanks, tabs, empty and unterminated arguments, lone backslashes.
      {"prog   ", {"prog"}},
      {"prog\t\"a\tb\"\tc", {"prog", "a\tb", "c"}},
      {R"(prog "" x "")", {"prog", "", "x", ""}},
      {R"(prog a\ b\\)", {"prog", R"(a\)", R"(b\\)"}},
      {R"(prog "open ended)", {"prog", "open ended"}},
      {R"(prog \"x\")", {"prog", R"("x")"}},
      {R"(prog "a\"b")", {"prog", R"(a"b)"}},
      {R"(prog "a""b")", {"prog", R"(a"b)"}},
      {R"(prog ab""c)", {"prog", "abc"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.line), c.argv) << c.line;
}

TEST(PosixCommandLine, BoundsAreEnforced) {
  ArgumentVector args;
  std::string line = "prog";
  for (int i = 1; i < 64; ++i) line += " a";
  ASSERT_TRUE(split_command_line(line.c_str(), &args));  // 64 arguments
  EXPECT_EQ(args.argc, 64u);
  line += " a";
  EXPECT_FALSE(split_command_line(line.c_str(), &args));  // 65

  std::string text(4095, 'x');  // with its terminator: 4096 bytes
  ASSERT_TRUE(split_command_line(text.c_str(), &args));
  EXPECT_EQ(std::string(args.argv[0]).size(), 4095u);
  text += "x";
  EXPECT_FALSE(split_command_line(text.c_str(), &args));
  EXPECT_FALSE(split_command_line(("p " + std::string(4094, 'y')).c_str(), &args));
}

}  // namespace
