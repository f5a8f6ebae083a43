#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/records.h"
#include "platform/platform.h"
#include "core/settings.h"
#include "prepare/version_probe.h"
#include "tests/prepare/engine_processes.h"
#include "tests/support/launch_helpers.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

namespace {

// The two texts expected in settings.online_marker. In the table below, 1.6.0 to 2.0_beta7 and a
// bare "OpenVPN" take the first, 2.0_beta12 and later the second.
const std::string kOld = "Successful ARP Flush";
const std::string kNew = "Initialization Sequence Completed";

// Debian's engine's first line of "openvpn --version", as it prints it.
const char kDebianVersionLine[] =
    "OpenVPN 2.6.14 x86_64-pc-linux-gnu [SSL (OpenSSL)] [LZO] [LZ4] [EPOLL] [PKCS11] [MH/PKTINFO] "
    "[AEAD] [DCO]";

class VersionProbeTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(NoEngineRunning());
    ResetRecords(nullptr, nullptr);
    // Whatever get_file_path prints is captured and dropped, so it cannot mix with the text a test
    // compares.
    CaptureStdout();
    get_file_path();
    CapturedStdout();
  }
  void TearDown() override {
    // Zero disarms a fault. Each kind is disarmed here so that a test that stops early leaves none
    // behind for the next one.
    platform::fail_call_for_tests(platform::Fault::PipeCreate, 0);
    platform::fail_call_for_tests(platform::Fault::HandleDuplicate, 0);
    platform::fail_call_for_tests(platform::Fault::HandleClose, 0);
    platform::fail_call_for_tests(platform::Fault::ProcessCreate, 0);
    platform::fail_call_for_tests(platform::Fault::EventCreate, 0);
    platform::fail_call_for_tests(platform::Fault::ThreadCreate, 0);
  }

  // A finding that no probe makes: a failing probe leaves it.
  void SetStaleFinding() { found.engine_class = EngineClass{1, "stale"}; }
  bool FoundIs(int legacy, const std::string& marker) const {
    return found.engine_class.legacy_engine == legacy && found.engine_class.online_marker != nullptr &&
           marker == found.engine_class.online_marker;
  }

  // Runs the probe; every handle it opened must be closed when it returns.
  int Probe(std::string* printed) {
    uint32_t handles_before = platform::open_handle_count();
    CaptureStdout();
    int result = CheckVersion(&found);
    *printed = CapturedStdout();
    EXPECT_EQ(platform::open_handle_count(), handles_before) << "every handle the probe opened is closed";
    return result;
  }

  // Built anew for each test and before SetUp runs, so the folder exists by then and found starts
  // zeroed.
  WorkFolder work;
  EngineVersion found = {};
};

TEST_F(VersionProbeTest, ClassifiesTheEngineByItsFirstLine) {
  struct Case {
    std::string output;
    int legacy;
    std::string marker;
  } cases[] = {
      {"OpenVPN 1.6.0 i686-pc-mingw32 [SSL] [LZO]\n", 1, kOld},
      {"OpenVPN 2.0_beta5 Win32-MinGW [SSL] [LZO]\n", 1, kOld},
      {"OpenVPN 2.0_beta7 Win32-MinGW [SSL] [LZO]\n", 0, kOld},
      {"OpenVPN 2.0_beta12 Win32-MinGW [SSL] [LZO]\n", 0, kNew},
      {"OpenVPN 2.0 Win32-MinGW [SSL] [LZO] built on Apr 13 2005\n", 0, kNew},
      {"OpenVPN 2.6.14 x86_64-w64-mingw32 [SSL (OpenSSL)] [LZO] [LZ4]\n", 0, kNew},
      {"OpenVPN\n", 0, kOld},
      {"OpenVPN 2.0_beta\n", 0, kNew},
      {"OpenVPN 1.6.0 x\r\nlater line\r\n", 1, kOld},  // the '\r' goes with the line end
      {std::string(kDebianVersionLine) + "\n", 0, kNew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::string escaped;
    for (char ch : c.output) escaped += ch == '\n' ? std::string("\\n") : ch == '\r' ? std::string("\\r") : std::string(1, ch);
    work.WriteScript("[version]\nwrite " + escaped + "\n");
    found.engine_class = EngineClass{1 - c.legacy, "stale"};
    std::string printed;
    EXPECT_EQ(Probe(&printed), 1);
    EXPECT_EQ(printed, "");
    // What the dial-up hands to the launch.
    EXPECT_EQ(found.engine_class.legacy_engine, c.legacy);
    EXPECT_EQ(std::string(found.engine_class.online_marker), c.marker);
  }
}

TEST_F(VersionProbeTest, StartsTheEngineInItsFolderWithTheVersionCommandLine) {
  work.WriteScript("[version]\nout OpenVPN 2.6.14 x\n");
  std::string printed;
  ASSERT_EQ(Probe(&printed), 1) << printed;
  // The probe may return before the engine has finished, so the record is read only after its
  // closing entry.
  ASSERT_TRUE(work.WaitForRecord("end ", 10000));
  std::vector<std::string> record = work.Record();
  bool version_mode = false, argument = false, in_bin = false;
  for (const std::string& line : record) {
    if (line.rfind("start ", 0) == 0) version_mode = line.find(" version") != std::string::npos;
    if (line == "arg 1 --version") argument = true;
    // Compares the folders themselves, not their spelling; substr(4) drops "cwd ".
    if (line.rfind("cwd ", 0) == 0) in_bin = fs::equivalent(line.substr(4), work.root / "bin");
#if defined(_WIN32)
    if (line.rfind("cmdline ", 0) == 0) {
      EXPECT_EQ(line, "cmdline openvpn --version");
    }
#endif
  }
  EXPECT_TRUE(version_mode);
  EXPECT_TRUE(argument);
  EXPECT_TRUE(in_bin) << "the working folder is exe_path cut at its last backslash";
}

TEST_F(VersionProbeTest, AnEngineThatWritesNoLineFailsWithoutAMessage) {
  work.WriteScript("[version]\nexit 0\n");
  SetStaleFinding();
  std::string printed;
  EXPECT_EQ(Probe(&printed), 0);
  EXPECT_EQ(printed, "");
  EXPECT_TRUE(FoundIs(1, "stale")) << "nothing found on failure";
}

TEST_F(VersionProbeTest, AnEngineThatHangsIsEndedAfterTenSeconds) {
  work.WriteScript("[version]\nwrite OpenVPN 2.6\nsleep 60000\n");
  SetStaleFinding();
  std::string printed;
  EXPECT_EQ(Probe(&printed), 0);
  EXPECT_EQ(printed, ConsoleText("Error: the engine wrote no version line within 10 seconds\n"));
  EXPECT_TRUE(FoundIs(1, "stale"));
  EXPECT_TRUE(NoneNamed("openvpn.exe", 10000)) << "the probe's engine was ended";
  for (const std::string& line : work.Record()) EXPECT_NE(line.rfind("end ", 0), 0u) << "it never ended by itself";
}

TEST_F(VersionProbeTest, AMissingEnginePrintsTheSystemError) {
  fs::remove(work.root / "bin" / "openvpn.exe");
  std::string printed;
  EXPECT_EQ(Probe(&printed), 0);
  EXPECT_EQ(printed, ConsoleText("ERRor = 2\nError: CreateProcess failed\n\n"));
}

TEST_F(VersionProbeTest, EveryFailingStepPrintsItsMessageAndClosesWhatItOpened) {
  using platform::Fault;
  struct Case {
    Fault fault;
    uint32_t nth;
    std::string printed;
  } cases[] = {
      {Fault::PipeCreate, 1, "Error: create pipe failed\n"},
      {Fault::PipeCreate, 2, "Error:CreatePipe failed\n\n"},
      {Fault::HandleDuplicate, 1, "Error: DuplicateHandle failed\n\n"},
      {Fault::HandleDuplicate, 2, "Error: DuplicateHandle failed\n\n"},
      {Fault::HandleClose, 1, "Error: CloseHandle failed \n\n"},  // the temporary output end
      {Fault::HandleClose, 2, "Error: CloseHandle failed \n\n"},  // the temporary input end
      {Fault::ProcessCreate, 1, "ERRor = 8\nError: CreateProcess failed\n\n"},
      {Fault::HandleClose, 3, "Error: CloseHandle failed\n\n"},   // the engine's thread
      {Fault::HandleClose, 4, "Error: CloseHandle failed\n\n"},   // the engine's output end
      {Fault::HandleClose, 5, "Error: CloseHandle failed\n\n"},   // the engine's input end
      {Fault::EventCreate, 1, "Error: Failed to start the version probe's watchdog\n"},
      {Fault::ThreadCreate, 1, "Error: Failed to start the version probe's watchdog\n"},
  };
  work.WriteScript("[version]\nout OpenVPN 2.6.14 x\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed + " at call " + std::to_string(c.nth));
    SetStaleFinding();
    platform::fail_call_for_tests(c.fault, c.nth);
    std::string printed;
    EXPECT_EQ(Probe(&printed), 0);
    platform::fail_call_for_tests(c.fault, 0);
    EXPECT_EQ(printed, ConsoleText(c.printed));
    EXPECT_TRUE(FoundIs(1, "stale")) << "nothing found on failure";
    EXPECT_TRUE(NoEngineRunning());
  }
}

TEST_F(VersionProbeTest, ResetsTheMarkerOfAnEarlierEngine) {
  work.WriteScript("[version]\nout OpenVPN 2.6.14 x\n");
  std::string printed;
  ASSERT_EQ(Probe(&printed), 1);
  EXPECT_TRUE(FoundIs(0, kNew));
  work.WriteScript("[version]\nout OpenVPN 2.0_beta7 x\n");
  ASSERT_EQ(Probe(&printed), 1);
  EXPECT_TRUE(FoundIs(0, kOld));
}

#if !defined(_WIN32)
TEST_F(VersionProbeTest, DebiansEngineIsNotLegacyAndTakesTheNewMarker) {
  const char kDebianEngine[] = "/usr/sbin/openvpn";
  if (!fs::exists(kDebianEngine)) GTEST_SKIP() << kDebianEngine << " is not installed";
  std::strcpy(settings.exe_path, kDebianEngine);
  SetStaleFinding();
  std::string printed;
  EXPECT_EQ(Probe(&printed), 1);
  EXPECT_EQ(printed, "");
  EXPECT_TRUE(FoundIs(0, kNew));
}
#endif

}  // namespace
