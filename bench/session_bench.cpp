// The figures of a whole dial-up, in-process, with a working folder of the
// program's own (bin/openvpn.exe, config/, log/):
//
//   dial_up/standin            wall time of dial_up_mode3 with the stand-in
//   dial_up/stages             the same sequence stage by stage, beside the
//                              launch's fixed wait measured on its own
//   dial_up/real_engine        dial_up_mode3 with the bridge to the real
//                              engine as bin/openvpn.exe
//   version_probe/{standin,real_engine}
//   idle/online                CPU of the plug-in's threads while online,
//                              beside a thread that wakes once a second
//
// The sweep at the start of a dial-up ends every process named
// openvpn.exe that it can see: run this program only in a PID namespace of
// its own (tests/run_isolated.sh), as scripts/bench does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "bench/bench_clock.h"
#include "bench/bench_folder.h"
#include "bench/run_benchmarks.h"
#include "engine/launch.h"
#include "engine/run.h"
#include "kavo_openvpn.h"
#include "core/bounded_text.h"
#include "plugin/dial_up.h"
#include "core/records.h"
#include "core/settings.h"
#include "prepare/config_list.h"
#include "prepare/config_rewrite.h"
#include "prepare/stale_engine_sweep.h"
#include "prepare/version_probe.h"

namespace fs = std::filesystem;

namespace {

const char kUser[] = "bench";
const char kPassword[] = "secret";
const char kServer[] = "127.0.0.1";
constexpr int kPort = 1194;

std::atomic<uint64_t> host_events{0};

int KAVO_STDCALL OnHostEvent(void*, int, void*) {
  host_events.fetch_add(1);
  return 0;
}

double Ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

// The median of the samples, in milliseconds: a shared machine's slow
// moments do not move it.
double MedianMs(std::vector<uint64_t> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return Ms(samples[samples.size() / 2]);
}

// A working folder laid out as the plug-in expects it in the host's
// current folder, with `engine` (a program beside this one) as
// bin/openvpn.exe.
std::string MakeWorkFolder(const std::string& name, const char* engine, const std::string& script) {
  fs::path root = fs::path(BenchFolder()) / name;
  fs::path programs = fs::read_symlink("/proc/self/exe").parent_path();
  fs::create_directories(root / "bin");
  fs::create_directories(root / "config");
  fs::create_directories(root / "log");
  fs::copy_file(programs / engine, root / "bin" / "openvpn.exe", fs::copy_options::overwrite_existing);
  if (!script.empty()) WriteFile((root / "bin" / "standin.script").string(), script);
  WriteFile((root / "config" / "ovpn.ovpn").string(), "client\ndev tun\nremote 203.0.113.7 1194\n");
  return root.string();
}

const std::string& StandinFolder() {
  static const std::string folder = MakeWorkFolder("standin", "kavo-standin-engine", "");
  return folder;
}

const std::string& RealEngineFolder() {
  static const std::string folder = MakeWorkFolder("real", "kavo-bridge", "");
  return folder;
}

// Waits until the run's output monitor has closed its handles, so that the
// next dial-up starts with no run of this one still reading.
bool WaitForMonitorEnd(int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 5) {
    if (CurrentRunHandles(0).exit_signal == nullptr) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool HangUp() {
  dial_down_mode3();
  return WaitForMonitorEnd(10000);
}

// ---- dial-up ----------------------------------------------------------------

void DialUpCall(benchmark::State& state, const std::string* folder) {
  fs::current_path(*folder);
  std::vector<uint64_t> samples;
  for (auto _ : state) {
    init_mode3(nullptr, OnHostEvent);
    uint64_t start = WallNs();
    int result = dial_up_mode3(kUser, kPassword, kServer, kPort);
    uint64_t took = WallNs() - start;
    state.SetIterationTime(static_cast<double>(took) / 1e9);
    if (result != KAVO_DIAL_OK || !HangUp()) {
      state.SkipWithError("the dial-up failed");
      break;
    }
    samples.push_back(took);
  }
  state.counters["median_ms"] = MedianMs(samples);
}

// The stages of dial_up_mode3 in its order, each timed, and the launch's
// fixed 250 ms wait timed on its own: the launch less that wait is the
// engine start and the pipes.
void DialUpStages(benchmark::State& state) {
  fs::current_path(StandinFolder());
  enum { kSweep, kRewrite, kLibraries, kSettings, kProbe, kList, kLaunch, kWait, kStages };
  const char* const names[kStages] = {"sweep_ms",   "rewrite_ms",      "libraries_ms", "settings_ms",
                                      "version_probe_ms", "config_list_ms", "launch_ms", "fixed_wait_ms"};
  std::vector<uint64_t> samples[kStages + 1];
  for (auto _ : state) {
    init_mode3(nullptr, OnHostEvent);
    uint64_t t[kStages + 1];
    bool ok = true;
    t[kSweep] = WallNs();
    ok &= SweepStaleEngines() == 1;
    t[kRewrite] = WallNs();
    ok &= RewriteRemoteLines(kServer, kPort) == 1;
    t[kLibraries] = WallNs();
    ok &= LoadRichEdit() == 1 && GetShellVersion("shell32.dll") >= 0x50000;
    t[kSettings] = WallNs();
    ok &= get_file_path() == 1;
    CopyText(session.auth_username, kUser);
    CopyText(session.auth_password, kPassword);
    t[kProbe] = WallNs();
    EngineVersion version;
    ok &= CheckVersion(&version) == 1;
    t[kList] = WallNs();
    ok &= BuildFileList() == 1;
    t[kLaunch] = WallNs();
    ok &= StartOpenVPN(0, version.engine_class) == 1;
    t[kWait] = WallNs();
    platform::sleep_ms(250);
    t[kStages] = WallNs();
    state.SetIterationTime(static_cast<double>(t[kWait] - t[kSweep]) / 1e9);
    if (!ok || !HangUp()) {
      state.SkipWithError("a stage failed");
      break;
    }
    for (int i = 0; i < kStages; ++i) samples[i].push_back(t[i + 1] - t[i]);
    samples[kStages].push_back((t[kWait] - t[kLaunch]) - (t[kStages] - t[kWait]));
  }
  for (int i = 0; i < kStages; ++i) state.counters[names[i]] = MedianMs(samples[i]);
  state.counters["launch_less_wait_ms"] = MedianMs(samples[kStages]);
}

void VersionProbe(benchmark::State& state, const std::string* folder) {
  fs::current_path(*folder);
  init_mode3(nullptr, OnHostEvent);
  get_file_path();
  std::vector<uint64_t> samples;
  for (auto _ : state) {
    uint64_t start = WallNs();
    EngineVersion version;
    int result = CheckVersion(&version);
    uint64_t took = WallNs() - start;
    state.SetIterationTime(static_cast<double>(took) / 1e9);
    if (result != 1) {
      state.SkipWithError("the version probe failed");
      break;
    }
    samples.push_back(took);
  }
  state.counters["median_ms"] = MedianMs(samples);
}

// ---- idle cost ----------------------------------------------------------------

// The stand-in engine's process id, from its record.
long EnginePid(const std::string& folder) {
  std::ifstream record(folder + "/bin/standin.record");
  long pid = 0;
  for (std::string line; std::getline(record, line);) {
    long p = 0;
    if (std::sscanf(line.c_str(), "start %ld service", &p) == 1) pid = p;
  }
  return pid;
}

// CPU time of a process so far (user and system), from /proc.
double ProcessCpuMs(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  unsigned long user = 0, system = 0;
  // After the name: state, then fields 4..13, then utime (14) and stime (15).
  if (std::sscanf(text.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user,
                  &system) != 2)
    return -1;
  return static_cast<double>(user + system) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU time that the plug-in's threads use while a connection stays
// online: the process's CPU time less this (sleeping) thread's and less
// the floor thread's. The floor is what any status report once a second
// costs: a thread that sleeps a second and calls the host, over the same
// time.
void IdleOnline(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  static const std::string folder = MakeWorkFolder(
      "idle", "kavo-standin-engine",
      "[version]\nout OpenVPN 2.6.14 x86_64-standin\n[service]\nout Initialization Sequence Completed\nwait_exit\n");
  fs::current_path(folder);
  for (auto _ : state) {
    init_mode3(nullptr, OnHostEvent);
    if (dial_up_mode3(kUser, kPassword, kServer, kPort) != KAVO_DIAL_OK) {
      state.SkipWithError("the dial-up failed");
      return;
    }
    for (int i = 0; i < 500 && settings.connections[0].state.load() != STATE_ONLINE; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (settings.connections[0].state.load() != STATE_ONLINE) {
      state.SkipWithError("the connection did not come online");
      HangUp();
      return;
    }
    long engine = EnginePid(folder);
    double engine_cpu = ProcessCpuMs(engine);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> floor_cpu{0};
    std::thread floor([&] {
      uint64_t start = ThreadCpuNs();
      kavo_host_callback callback = OnHostEvent;
      while (!stop.load()) {
        platform::sleep_ms(1000);
        callback(nullptr, KAVO_EV_STILL_ONLINE, nullptr);
      }
      floor_cpu.store(ThreadCpuNs() - start);
    });

    uint64_t events = host_events.load();
    uint64_t process = ProcessCpuNs();
    uint64_t self = ThreadCpuNs();
    uint64_t wall = WallNs();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    uint64_t process_used = ProcessCpuNs() - process;
    uint64_t self_used = ThreadCpuNs() - self;
    double elapsed_s = static_cast<double>(WallNs() - wall) / 1e9;
    events = host_events.load() - events;
    double engine_used = ProcessCpuMs(engine) - engine_cpu;
    stop.store(true);
    floor.join();
    bool online = settings.connections[0].state.load() == STATE_ONLINE;
    HangUp();

    uint64_t floor_used = floor_cpu.load();
    double plugin_ms = Ms(process_used - self_used - std::min(floor_used, process_used - self_used));
    state.counters["plugin_cpu_ms_per_s"] = plugin_ms / elapsed_s;
    state.counters["floor_cpu_ms_per_s"] = Ms(floor_used) / elapsed_s;
    state.counters["plugin_cpu_ms"] = plugin_ms;
    state.counters["seconds"] = elapsed_s;
    // About one a second from the watcher, one a second from the floor.
    state.counters["host_events"] = static_cast<double>(events);
    state.counters["engine_cpu_ms_per_s"] = engine_used / elapsed_s;
    if (!online) state.SkipWithError("the connection left the online state");
  }
}

// A benchmark that times its own iterations, in milliseconds.
template <typename... Args>
void RegisterTimedMs(const char* name, int iterations, Args&&... args) {
  benchmark::RegisterBenchmark(name, std::forward<Args>(args)...)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(iterations);
}

void RegisterAll() {
  RegisterTimedMs("dial_up/standin", 8, DialUpCall, &StandinFolder());
  RegisterTimedMs("dial_up/stages", 8, DialUpStages);
  RegisterTimedMs("version_probe/standin", 20, VersionProbe, &StandinFolder());
  if (std::getenv("KAVO_BENCH_NO_REAL_ENGINE") == nullptr) {
    RegisterTimedMs("dial_up/real_engine", 8, DialUpCall, &RealEngineFolder());
    RegisterTimedMs("version_probe/real_engine", 20, VersionProbe, &RealEngineFolder());
  }
  benchmark::RegisterBenchmark("idle/online", IdleOnline)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond);
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  return RunRegisteredBenchmarks(argc, argv);
}
