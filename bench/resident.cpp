// The plug-in's resident memory as a host sees it: a host process that
// loads the library by name and dials up with the stand-in engine in a
// working folder of its own. Writes its figures to the file that its one
// argument names, as a JSON document in Google Benchmark's shape.
//
// The dial-up ends every process named openvpn.exe that it can see: on
// Linux run this program only in a PID namespace of its own
// (tests/run_isolated.sh); under Wine it sees only its prefix's processes.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/bench_arguments.h"
#include "bench/bench_folder.h"
#include "kavo_openvpn.h"
#include "tests/support/program_folder.h"
#include "tools/host_loader.h"

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#endif

namespace fs = std::filesystem;

namespace {

std::atomic<int> last_event{-1};

int KAVO_STDCALL OnHostEvent(void*, int code, void*) {
  last_event.store(code);
  return 0;
}

// The process's resident set in KiB.
long ResidentKib() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<long>(counters.WorkingSetSize / 1024);
#else
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  std::fclose(status);
  return kib;
#endif
}

bool WaitForEvent(int code, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    if (last_event.load() == code) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!OneOutputFileArgument(argc, argv)) return 2;
  const std::string out_path = fs::absolute(argv[1]).string();
  fs::path programs = ProgramFolder();
  fs::path root = fs::path(BenchFolder()) / "resident";
  fs::create_directories(root / "bin");
  fs::create_directories(root / "log");
  fs::copy_file(StandinEnginePath(), root / "bin" / "openvpn.exe", fs::copy_options::overwrite_existing);
  WriteFile((root / "bin" / "standin.script").string(),
            "[version]\nout OpenVPN 2.6.14 standin\n[service]\nout Initialization Sequence Completed\nwait_exit\n");
  WriteFile((root / "config" / "ovpn.ovpn").string(), "client\ndev tun\nremote 203.0.113.7 1194\n");

  long host = ResidentKib();
  KavoLibrary library;
  char error[256];
  fs::current_path(programs);  // the library beside this program
  if (!LoadKavoLibrary(kKavoLibraryName, &library, error, sizeof error)) {
    std::fprintf(stderr, "resident: %s\n", error);
    return 1;
  }
  long loaded = ResidentKib();
  fs::current_path(root);
  library.init_mode3(nullptr, OnHostEvent);
  long initialised = ResidentKib();
  int result = library.dial_up_mode3("bench", "secret", "127.0.0.1", 1194);
  bool online = result == KAVO_DIAL_OK && WaitForEvent(KAVO_EV_ONLINE, 8000);
  long dialled = ResidentKib();
  library.dial_down_mode3();
  bool idle = WaitForEvent(KAVO_EV_IDLE, 8000);
  long hung_up = ResidentKib();

  fs::current_path(programs);
  std::FILE* out = std::fopen(out_path.c_str(), "w");
  if (out == nullptr) return 1;
  std::fprintf(out,
      "{\"benchmarks\": [{\"name\": \"memory/resident\", \"run_type\": \"iteration\", "
      "\"host_kib\": %ld, \"loaded_kib\": %ld, \"initialised_kib\": %ld, \"online_kib\": %ld, "
      "\"hung_up_kib\": %ld, \"dial_result\": %d, \"online\": %d, \"idle\": %d}]}\n",
      host, loaded, initialised, dialled, hung_up, result, online ? 1 : 0, idle ? 1 : 0);
  std::fclose(out);
  UnloadKavoLibrary(&library);
  return online && idle ? 0 : 1;
}
