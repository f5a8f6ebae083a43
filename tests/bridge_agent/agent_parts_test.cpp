// The agent's checks on its own: the secret, the key file, which command
// lines and folders a relay may ask for.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/bridge/agent_key.h"
#include "tools/bridge/agent_request.h"

namespace {

std::string TempFolder() {
  char pattern[] = "/tmp/kavo-agent-test.XXXXXX";
  return mkdtemp(pattern);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AgentSecret, FreshHexDigitsEachTime) {
  char a[relay::kSecretDigits + 1], b[relay::kSecretDigits + 1];
  ASSERT_TRUE(agent::MakeSecret(a));
  ASSERT_TRUE(agent::MakeSecret(b));
  EXPECT_EQ(std::strlen(a), relay::kSecretDigits);
  EXPECT_EQ(std::strspn(a, "0123456789abcdef"), relay::kSecretDigits);
  EXPECT_STRNE(a, b);
}

TEST(AgentSecret, MatchesOnlyTheWholeSecret) {
  const std::string secret(relay::kSecretDigits, 'a');
  struct Case {
    size_t position;  // where the given text differs, or npos
    bool match;
  } cases[] = {{std::string::npos, true}, {0, false}, {31, false}, {relay::kSecretDigits - 1, false}};
  for (const Case& c : cases) {
    std::string given = secret;
    if (c.position != std::string::npos) given[c.position] = 'b';
    EXPECT_EQ(agent::SecretsMatch(given.c_str(), secret.c_str()), c.match) << c.position;
  }
}

TEST(AgentKeyFile, IsTheUsersAloneWhateverTheUmask) {
  std::string folder = TempFolder();
  std::string path = folder + "/kavo-relay.key";
  mode_t old = umask(0);
  bool written = agent::WriteKeyFile(path.c_str(), 40123, std::string(relay::kSecretDigits, 'c').c_str());
  umask(old);
  ASSERT_TRUE(written);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadAll(path), "40123 " + std::string(relay::kSecretDigits, 'c') + "\n");
  std::system(("rm -rf " + folder).c_str());
}

TEST(AgentKeyFile, NeverWritesThroughALinkAtItsName) {
  std::string folder = TempFolder();
  std::string path = folder + "/kavo-relay.key", target = folder + "/other";
  std::ofstream(target) << "keep me";
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  ASSERT_TRUE(agent::WriteKeyFile(path.c_str(), 1, std::string(relay::kSecretDigits, 'd').c_str()));
  EXPECT_EQ(ReadAll(target), "keep me");
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  std::system(("rm -rf " + folder).c_str());
}

TEST(AgentRequest, WinePathsOnDriveZOnly) {
  struct Case {
    const char* wine;
    const char* unix_path;  // null: refused
  } cases[] = {
      {"Z:\\tmp\\work\\config", "/tmp/work/config"},
      {"z:\\", "/"},
      {"C:\\windows", nullptr},
      {"Z:tmp", nullptr},
      {"\\\\server\\share", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    char out[64];
    bool ok = agent::UnixPathOfWinePath(c.wine, out, sizeof out);
    EXPECT_EQ(ok, c.unix_path != nullptr) << c.wine;
    if (ok && c.unix_path != nullptr) {
      EXPECT_STREQ(out, c.unix_path) << c.wine;
    }
  }
  char small[8];
  EXPECT_FALSE(agent::UnixPathOfWinePath("Z:\\a\\long\\path", small, sizeof small));
}

TEST(AgentRequest, OnlyTheEnginesTwoCommandLines) {
  struct Case {
    const char* line;
    bool accepted;
    const char* event;
  } cases[] = {
      {"openvpn --version", true, nullptr},
      {"\"Z:\\w\\bin\\openvpn.exe\" --version", true, nullptr},
      {"openvpn --service openvpngui_exit_event_0 0 --config \"ovpn.ovpn\"", true, "openvpngui_exit_event_0"},
      {"openvpn --service e 0 --config ../ovpn.ovpn", false, nullptr},
      {"openvpn --service e 0 --config /etc/x.conf", false, nullptr},
      {"openvpn --service e 0 --config ..", false, nullptr},
      {"openvpn --service ../e 0 --config ovpn.ovpn", false, nullptr},
      {"openvpn --service e 0 --config ovpn.ovpn --script-security 2", false, nullptr},
      {"openvpn --config ovpn.ovpn", false, nullptr},
      {"openvpn --version --up /bin/sh", false, nullptr},
      {"openvpn", false, nullptr},
  };
  for (const Case& c : cases) {
    platform::posix::ArgumentVector args;
    const char* event = "unset";
    EXPECT_EQ(agent::AcceptCommandLine(c.line, &args, &event), c.accepted) << c.line;
    if (c.accepted && c.event == nullptr) {
      EXPECT_EQ(event, nullptr) << c.line;
    }
    if (c.accepted && c.event != nullptr) {
      EXPECT_STREQ(event, c.event) << c.line;
    }
  }
}

}  // namespace
