// The config rewrite of a 10 KB provider-style config (inline blocks) and
// of a 1 MiB config, beside the floor: the same file read whole and
// written back in place with the same system calls and nothing computed,
// the old bytes kept on the disk meanwhile as the rewrite keeps them (a
// copy written and flushed, then named and its folder flushed; open, read,
// write from the start, set the length, flush to the disk, close; the copy
// removed). Two more floors leave out the copy, and then the flush too,
// to show their shares.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/allocation_count.h"
#include "bench/bench_folder.h"
#include "bench/benchmarks.h"
#include "platform/platform.h"
#include "prepare/config_rewrite.h"

namespace {

enum class Work { kRewrite, kFloor, kFloorInPlace, kFloorWithoutFlush };

const char kCopy[] = "./config/copy";
const char kCopyDraft[] = "./config/copy.new";

// 64-byte lines of base64-like text, none of them holding "remote".
std::string BlockLines(size_t count, char first) {
  std::string lines;
  for (size_t i = 0; i < count; ++i) {
    std::string line(63, static_cast<char>('A' + (i + static_cast<size_t>(first)) % 26));
    line[0] = 'M';
    lines += line + "\n";
  }
  return lines;
}

std::string ProviderConfig(size_t block_lines) {
  std::string text =
      "client\ndev tun\nproto udp\n# remote server list\nremote vpn1.provider.example 1194\n"
      "remote vpn2.provider.example 1194\nremote-random\nresolv-retry infinite\nnobind\npersist-key\n"
      "persist-tun\nremote-cert-tls server\nverify-x509-name vpn.provider.example name\nauth-user-pass\n"
      "cipher AES-256-GCM\nverb 3\n";
  text += "<ca>\n-----BEGIN CERTIFICATE-----\n" + BlockLines(block_lines, 'a') + "-----END CERTIFICATE-----\n</ca>\n";
  text += "<cert>\n-----BEGIN CERTIFICATE-----\n" + BlockLines(block_lines, 'b') + "-----END CERTIFICATE-----\n</cert>\n";
  text += "<key>\n-----BEGIN PRIVATE KEY-----\n" + BlockLines(block_lines, 'c') + "-----END PRIVATE KEY-----\n</key>\n";
  text += "<tls-crypt>\n-----BEGIN OpenVPN Static key V1-----\n";
  for (int i = 0; i < 16; ++i) text += "0123456789abcdef0123456789abcdef\n";
  return text + "-----END OpenVPN Static key V1-----\n</tls-crypt>\n";
}

const std::string& Config10KB() {
  static const std::string text = ProviderConfig(50);  // about 10 KB
  return text;
}

// A provider config padded with comment lines to just under 1 MiB, so that
// its rewrite (whose remote lines are shorter) fits.
const std::string& Config1MiB() {
  static const std::string text = [] {
    std::string head = ProviderConfig(50);
    std::string pad;
    const size_t room = kMostConfigBytes - head.size() - 64;
    while (pad.size() + 64 <= room) pad += "# " + std::string(61, 'p') + "\n";
    return head + pad;
  }();
  return text;
}

// The floor's buffer: static, as the rewrite's are.
char g_floor_bytes[kMostConfigBytes + 1];

bool ReadAndWriteBack(bool copy, bool flush) {
  std::FILE* file = platform::open_file(kRewrittenConfigPath, "r+b");
  if (file == nullptr) return false;
  std::setvbuf(file, nullptr, _IONBF, 0);
  size_t n = std::fread(g_floor_bytes, 1, sizeof g_floor_bytes, file);
  const platform::FilePart copy_parts[] = {{g_floor_bytes, n}};
  bool ok = !copy || (platform::write_new_file(kCopyDraft, copy_parts, 1) &&
                      platform::rename_file_durably(kCopyDraft, kCopy));
  size_t written = 0;
  ok = ok && platform::write_file_at(file, 0, g_floor_bytes, n, &written) && platform::set_file_length(file, n) &&
       (!flush || platform::flush_file(file));
  ok = platform::close_file(file) && ok;
  return (!copy || platform::delete_file(kCopy)) && ok;
}

void ConfigRewrite(benchmark::State& state, const std::string* text, const char* name, Work work) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(BenchFolder()) / (std::string("rewrite-") + name);
  if (!WriteFile((folder / "config" / "ovpn.ovpn").string(), *text)) {
    state.SkipWithError("cannot write the config");
    return;
  }
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  uint64_t allocations = 0;
  bool ok = true;
  for (auto _ : state) {
    if (work == Work::kRewrite) {
      AllocationScope scope;
      ok = RewriteRemoteLines("vpn.example.net", 443) == 1 && ok;
      allocations += scope.Count();
    } else {
      ok = ReadAndWriteBack(work == Work::kFloor, work != Work::kFloorWithoutFlush) && ok;
    }
  }
  fs::current_path(previous);
  if (!ok) state.SkipWithError("a rewrite or its floor failed");
  state.counters["us_per_rewrite"] =
      benchmark::Counter(1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["bytes"] = static_cast<double>(text->size());
  if (work == Work::kRewrite)
    state.counters["allocations_per_rewrite"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

}  // namespace

void RegisterConfigRewriteBenchmarks() {
  const struct {
    const char* name;
    const std::string* text;
  } sizes[] = {{"10KB", &Config10KB()}, {"1MiB", &Config1MiB()}};
  const struct {
    const char* name;
    Work work;
  } works[] = {{"rewrite", Work::kRewrite},
               {"floor", Work::kFloor},
               {"floor_in_place", Work::kFloorInPlace},
               {"floor_without_flush", Work::kFloorWithoutFlush}};
  for (const auto& size : sizes) {
    for (const auto& work : works) {
      benchmark::RegisterBenchmark((std::string("config_rewrite/") + size.name + "/" + work.name).c_str(),
                                   ConfigRewrite, size.text, size.name, work.work)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime()
          ->Repetitions(5)
          ->ReportAggregatesOnly(true);
    }
  }
}
