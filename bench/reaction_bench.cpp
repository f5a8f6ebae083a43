// From the engine's write of a line to the moment the plug-in shows what
// the line meant, beside the wake-up of a bare read of the same kind of
// pipe.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_folder.h"
#include "bench/benchmarks.h"
#include "bench/engine_stream.h"
#include "core/bounded_text.h"
#include "core/records.h"
#include "engine/output_monitor.h"
#include "engine/run.h"
#include "kavo_openvpn.h"

namespace {

// A connection of its own.
constexpr int kReactionIndex = 2;

// The host's callback while the figure runs: notes when the monitor
// reported an address.
std::atomic<uint64_t> address_reports{0};
std::atomic<uint64_t> address_reported_at{0};

int KAVO_STDCALL NoteAddress(void*, int code, void*) {
  if (code == KAVO_EV_ADDRESS) {
    address_reported_at.store(WallNs());
    address_reports.fetch_add(1);
  }
  return 0;
}

double Percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(i, samples.size() - 1)];
}

void SpinUntil(const std::function<bool()>& done) {
  uint64_t give_up = WallNs() + 2000000000u;
  while (!done() && WallNs() < give_up) {
  }
}

// The bare floor of a reaction: a thread blocked in a read of the same
// kind of pipe, noting when each read returns.
struct BareReader {
  platform::Handle read_end = nullptr;
  std::atomic<uint64_t> reads{0};
  std::atomic<uint64_t> returned_at{0};
  std::thread thread;
  void Start() {
    thread = std::thread([this] {
      char buffer[kLineSize];
      uint32_t count = 0;
      while (platform::read_file(read_end, buffer, kLongestPiece, &count) && count > 0) {
        returned_at.store(WallNs());
        reads.fetch_add(1);
      }
    });
  }
};

// From the engine's write of a line to the moment the plug-in shows what
// the line meant: `state` online (the online marker), or the address
// reported (after assigned_ip is filled). The floor is the wake-up of a
// thread blocked in a read of the same kind of pipe. A sample is taken
// with every reader waiting in its read, as when an engine writes a line
// now and then.
void Reaction(benchmark::State& state) {
  const int samples = static_cast<int>(state.range(0));
  Connection& c = settings.connections[kReactionIndex];
  HostCallback previous = session.host_callback.exchange(NoteAddress);
  platform::Handle out_read = nullptr, out_write = nullptr, in_read = nullptr, in_write = nullptr;
  platform::Handle bare_write = nullptr;
  BareReader bare;
  platform::create_pipe(&out_read, &out_write, false);
  platform::create_pipe(&in_read, &in_write, false);
  platform::create_pipe(&bare.read_end, &bare_write, false);
  CopyText(c.log_file_path, (BenchFolder() + "reaction.log").c_str());
  LaunchRecipe recipe = {};
  CopyText(recipe.online_marker, kBenchOnlineMarker);
  CopyText(recipe.log_file_path, c.log_file_path);
  Run* run = OpenRun(kReactionIndex, recipe, HostHangUpCount(), SessionHost());
  if (run == nullptr) {
    state.SkipWithError("no engine run to be had");
    return;
  }
  run->output_read = out_read;
  run->input_write = in_write;
  run->exit_signal = platform::create_event(true, false, nullptr);
  PublishRun(*run);
  std::thread monitor([run] { FollowEngineOutput(*run); });
  bare.Start();

  std::mt19937 random(7);
  auto pause = [&random] { std::this_thread::sleep_for(std::chrono::microseconds(1000 + random() % 2000)); };
  auto write = [](platform::Handle pipe, const std::string& line) {
    WriteAllBytes(pipe, line.data(), line.size());
  };
  const std::string prefix = "2025-03-14 09:26:53 us=000001 ";
  std::vector<double> floor_us, online_us, address_us;
  bool lost = false;
  for (auto _ : state) {
    SpinUntil([&] { return c.state.load() == STATE_DIALING; });
    for (int i = 0; i < samples && !lost; ++i) {
      pause();
      uint64_t reads = bare.reads.load();
      uint64_t t0 = WallNs();
      write(bare_write, prefix + "TLS: Initial packet from [AF_INET]203.0.113.7:1194\n");
      SpinUntil([&] { return bare.reads.load() != reads; });
      floor_us.push_back(static_cast<double>(bare.returned_at.load() - t0) / 1e3);

      pause();
      t0 = WallNs();
      write(out_write, prefix + kBenchOnlineMarker + "\n");
      SpinUntil([&] { return c.state.load() == STATE_ONLINE; });
      uint64_t t1 = WallNs();
      online_us.push_back(static_cast<double>(t1 - t0) / 1e3);

      pause();
      write(out_write, prefix + "SIGUSR1[soft,ping-restart] received, process restarting\n");
      SpinUntil([&] { return c.state.load() == STATE_REDIALING; });

      pause();
      uint64_t reports = address_reports.load();
      t0 = WallNs();
      write(out_write, prefix + "PUSH: Received control message: 'PUSH_REPLY,ifconfig 10.8.0." + std::to_string(2 + i % 200) +
                           " 255.255.255.0'\n");
      SpinUntil([&] { return address_reports.load() != reports; });
      address_us.push_back(static_cast<double>(address_reported_at.load() - t0) / 1e3);
      lost = c.state.load() != STATE_REDIALING || address_reports.load() == reports;
    }
  }
  platform::close_handle(out_write);
  platform::close_handle(bare_write);
  monitor.join();
  ReleaseRun(*run);  // the bench stands for the run's watcher
  bare.thread.join();
  platform::close_handle(in_read);
  platform::close_handle(bare.read_end);
  session.host_callback.store(previous);
  if (lost) {
    state.SkipWithError("the monitor missed a line");
    return;
  }
  state.counters["floor_p50_us"] = Percentile(floor_us, 0.5);
  state.counters["floor_p99_us"] = Percentile(floor_us, 0.99);
  state.counters["online_p50_us"] = Percentile(online_us, 0.5);
  state.counters["online_p99_us"] = Percentile(online_us, 0.99);
  state.counters["address_p50_us"] = Percentile(address_us, 0.5);
  state.counters["address_p99_us"] = Percentile(address_us, 0.99);
  state.counters["samples"] = static_cast<double>(online_us.size());
}

}  // namespace

// Five runs: one run's percentiles, the floor's most of all, swing far on a
// shared machine; the table shows the median run of each figure.
void RegisterReactionBenchmarks() {
  benchmark::RegisterBenchmark("reaction", Reaction)
      ->Arg(500)
      ->Iterations(1)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true)
      ->Unit(benchmark::kMillisecond);
}
