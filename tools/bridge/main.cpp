// The bridge: installed as bin/openvpn.exe in a Linux working folder, it
// keeps the engine contract that the plug-in relies on, on top of the real
// OpenVPN engine (see real_engine.h for where it is found):
//
//   openvpn --version
//       the real engine's version output, unchanged (the bridge becomes the
//       real engine);
//   openvpn --service EVENT 0 --config FILE
//       the real engine on FILE in the working folder, ended when the named
//       event EVENT is signalled (platform/named_event.h); its credential
//       prompts appear on standard output as the engine writes them on a
//       console, and the answers are read from standard input (service.h).
//
// The engine never outlives the bridge (engine_child.h).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/bridge/real_engine.h"
#include "tools/bridge/service.h"

namespace {

const char kUsage[] =
    "usage: openvpn --version\n"
    "       openvpn --service EVENT 0 --config FILE\n"
    "The kavo_openvpn bridge to the real OpenVPN engine (\"openvpn\" on PATH, or %s).\n";

int ShowVersion() {
  char engine[4096];
  if (!bridge::FindRealEngine(std::getenv("PATH"), engine, sizeof engine)) {
    std::fprintf(stderr, "bridge: no OpenVPN engine: neither \"openvpn\" on PATH nor %s\n",
                 bridge::kDefaultEnginePath);
    return 1;
  }
  char* argv[] = {engine, const_cast<char*>("--version"), nullptr};
  execv(engine, argv);
  std::fprintf(stderr, "bridge: cannot run %s: %s\n", engine, std::strerror(errno));
  return 127;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return ShowVersion();
  if (argc == 6 && std::strcmp(argv[1], "--service") == 0 && std::strcmp(argv[3], "0") == 0 &&
      std::strcmp(argv[4], "--config") == 0)
    return bridge::RunService(argv[2], argv[5]);
  std::fprintf(stderr, kUsage, bridge::kDefaultEnginePath);
  return 2;
}
