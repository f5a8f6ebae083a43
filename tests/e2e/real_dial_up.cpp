/*
 * Prepares one dial-up per test: SetUp checks the machine, loads the library and writes the files,
 * the test starts the server and dials, and TearDown stops whatever still runs. Linking this file
 * in is enough to give a test program its private temporary folder.
 */
#include "tests/e2e/real_dial_up.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "kavo_openvpn.h"
#include "tests/e2e/namespace_processes.h"
#include "tests/e2e/private_temp.h"
#include "tests/support/stdout_capture.h"
#include "tools/bridge/real_engine.h"

namespace {

// Registered during static initialization, before main runs the tests; GoogleTest owns and deletes
// the object.
const testing::Environment* const kPrivateTemp = testing::AddGlobalTestEnvironment(new PrivateTempEnvironment);

}  // namespace

std::string MissingPrerequisite() {
  const char* skip = std::getenv("KAVO_E2E_SKIP");
  if (skip != nullptr) return skip;
  // Pid 1 matters beyond isolation: KillEveryOtherProcess does nothing under another pid.
  if (std::getenv("KAVO_E2E_NETNS") == nullptr || getpid() != 1)
    return "not in a network and PID namespace of its own: run it through tests/e2e/run_in_netns.sh";
  char engine[4096];
  if (!bridge::FindRealEngine(std::getenv("PATH"), engine, sizeof engine))
    return "the OpenVPN engine is not installed (openvpn on PATH or /usr/sbin/openvpn)";
  if (std::system("openssl version >/dev/null 2>&1") != 0) return "openssl is not installed";
  int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (tun < 0) return "no tun device (/dev/net/tun cannot be opened)";
  close(tun);
  return "";
}

void RealDialUp::SetUp() {
  std::string missing = MissingPrerequisite();
  // Leaves SetUp and skips the test body, but TearDown still runs.
  if (!missing.empty()) GTEST_SKIP() << missing;
  // By its path: under AddressSanitizer, dlopen does not search the
  // program's run path.
  char error[512];
  std::string library = (ProgramFolder() / kKavoLibraryName).string();
  ASSERT_TRUE(LoadKavoLibrary(library.c_str(), &kavo, error, sizeof error)) << error;
  // The bridge gets the name by which EngineProcesses tells it from the real engine.
  fs::copy_file(ProgramFolder() / "kavo-bridge", work.root / "bin" / "openvpn.exe",
                fs::copy_options::overwrite_existing);
  std::string why;
  ASSERT_TRUE(MakeVpnFiles(work.root / "server", work.root / "config", kUser, kPassword, kKeepalive, &why)) << why;
}

void RealDialUp::TearDown() {
  // Nothing outlives a test, whatever it found.
  server.Stop();
  KillEveryOtherProcess();
}

void RealDialUp::StartServer() {
  std::string why;
  ASSERT_TRUE(server.Start(&why)) << why;
}

void RealDialUp::DialUp(const char* user, const char* password) {
  ASSERT_EQ(kavo.init_mode3(&events, HostRecorder::Callback), 0);
  CaptureStdout();
  int result = kavo.dial_up_mode3(user, password, kServerAddress, kServerPort);
  // Ends the capture before the assertion, so that a failure can show what the library printed.
  std::string printed = CapturedStdout();
  ASSERT_EQ(result, KAVO_DIAL_OK) << printed;
}

// Waits up to 15 s for bridge and engine to end; the test's own server is not counted.
bool RealDialUp::NoEngineLeft() const { return WaitUntilNoEngineProcesses(server.pid(), 15000); }

// Gives events.size() when there is no such event, so check the result before using it as an
// index.
size_t FirstIndexOf(const std::vector<ReceivedEvent>& events, int code) {
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].code == code) return i;
  return events.size();
}
