#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "prepare/version_probe.h"

namespace {

const std::string kOld = "Successful ARP Flush";
const std::string kNew = "Initialization Sequence Completed";

TEST(ClassifyVersionLine, TakesTheFirstRowThatFits) {
  struct Case {
    std::string line;
    int legacy;
    std::string marker;
  } cases[] = {
      {"OpenVPN 1.6.0 i686-pc-mingw32 [SSL] [LZO] built on Jan 1 2004", 1, kOld},
      {"OpenVPN 1.x", 1, kOld},
      {"OpenVPN 2.0_beta5 Win32-MinGW [SSL] [LZO]", 1, kOld},
      {"OpenVPN 2.0_beta0 Win32-MinGW", 1, kOld},
      {"OpenVPN 2.0_beta6 Win32-MinGW", 0, kOld},
      {"OpenVPN 2.0_beta7 Win32-MinGW [SSL] [LZO]", 0, kOld},
      {"OpenVPN 2.0_beta9 Win32-MinGW", 0, kOld},
      {"OpenVPN 2.0_beta12 Win32-MinGW [SSL] [LZO]", 0, kNew},
      {"OpenVPN 2.0 Win32-MinGW [SSL] [LZO] built on Apr 13 2005", 0, kNew},
      {"OpenVPN 2.0 i686 [beta3 build]", 1, kOld},   // "beta" in the build details decides
      {"OpenVPN 2.0 i686 [betamax]", 0, kNew},
      {"OpenVPN 2.0_beta\x80 x", 1, kOld},            // a byte above 0x7f is below '6'
      {"OpenVPN 2.0_beta", 0, kNew},                  // B1 and B2 are NULs
      {"OpenVPN 2.1_beta3 x", 0, kNew},
      {"OpenVPN 2.6.14 x86_64-pc-linux-gnu [SSL (OpenSSL)] [LZO] [LZ4] [EPOLL] [PKCS11] [MH/PKTINFO] [AEAD] [DCO]",
       0, kNew},
      {"OpenVPN 3.0.0 x", 0, kOld},
      {"OpenVPN", 0, kOld},                           // shorter than 9 characters
      {"", 0, kOld},
      {"OpenVPN 2", 0, kNew},                         // position 10 past the end counts as NUL
  };
  for (const Case& c : cases) {
    // The line in a buffer whose bytes past the terminator are not NUL:
    // they must count as NUL all the same.
    char line[1024];
    std::memset(line, '0', sizeof line);
    std::memcpy(line, c.line.c_str(), c.line.size() + 1);
    EngineClass engine = ClassifyVersionLine(line);
    EXPECT_EQ(engine.legacy_engine, c.legacy) << c.line;
    EXPECT_EQ(std::string(engine.online_marker), c.marker) << c.line;
  }
}

TEST(CutAtLastBackslash, LeavesTheEnginesFolder) {
  struct Case {
    const char* path;
    const char* folder;
  } cases[] = {
      {"./bin\\openvpn.exe", "./bin"},
      {"C:\\Program Files\\OpenVPN\\bin\\openvpn.exe", "C:\\Program Files\\OpenVPN\\bin"},
      {"a\\b\\", "a\\b"},
      {"./bin/openvpn.exe", ""},  // a forward slash does not count
      {"openvpn.exe", ""},
      {"\\openvpn.exe", ""},      // the first character is never tested
      {"x", ""},
  };
  for (const Case& c : cases) {
    char path[260];
    std::strcpy(path, c.path);
    CutAtLastBackslash(path);
    EXPECT_STREQ(path, c.folder) << c.path;
  }
}

}  // namespace
