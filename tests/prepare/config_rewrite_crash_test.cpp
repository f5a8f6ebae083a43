// What a crash or a kill in the middle of the config rewrite leaves, and
// what the next dial-up finds: the rewrite runs in a child process
// (kavo_rewrite_child) that ends at each step, or that the test kills at
// random moments.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "prepare/config_rewrite.h"
#include "prepare/config_rewrite_recovery.h"
#include "prepare/config_rewrite_text.h"
#include "tests/prepare/config_rewrite_child_process.h"
#include "tests/prepare/config_rewrite_harness.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

const char kDraft[] = "config/ovpn.ovpn.recovery.new";

// Comment lines of 64 bytes, about `size` bytes in all, none holding
// "remote"; each line differs from the ones around it, so that a mix of
// two texts shows.
std::string Padding(size_t size) {
  std::string pad;
  pad.reserve(size + 64);
  for (size_t i = 0; pad.size() + 64 <= size; ++i) {
    std::string line = "# " + std::to_string(i) + " ";
    line += std::string(63 - line.size(), static_cast<char>('a' + i % 26));
    pad += line + "\n";
  }
  return pad;
}

// A config before its rewrite and after it, with the server that makes it.
struct Config {
  std::string what;
  std::string before;
  std::string server;
  std::string after;
};

// A rewrite that makes the file longer (a long server for a short remote
// line) and one that makes it shorter, with `size` bytes of inline text
// behind the remote line.
std::vector<Config> Configs(size_t size) {
  const std::string pad = Padding(size);
  const std::string long_server(120, 's');
  const std::string long_remote = "remote " + std::string(240, 'o') + " 1194\n";
  return {
      {"growing", "client\nremote a 1\n" + pad, long_server, "client\nremote " + long_server + " 443\n" + pad},
      {"shrinking", "client\n" + long_remote + long_remote + pad, "h", "client\nremote h 443\nremote h 443\n" + pad},
  };
}

enum class Found { kOld, kNew, kMixed };

Found Classify(const std::string& file, const Config& c) {
  if (file == c.before) return Found::kOld;
  if (file == c.after) return Found::kNew;
  return Found::kMixed;
}

// What the next dial-up finds: its rewrite's put back, and then the config.
struct NextDialUp {
  int result;
  std::string printed;
  std::string config;
};

NextDialUp PutBack(const WorkFolder& work) {
  CaptureStdout();
  int result = PutBackInterruptedRewrite();
  std::string printed = CapturedStdout();
  return {result, printed, work.Read(kConfig)};
}

// Each step boundary, from the first file call of the rewrite to its last,
// in the order the rewrite reaches them.
TEST(ConfigRewriteCrash, AnEndAtEachStepLeavesTheOldBytesOrTheNewTextForTheNextDialUp) {
  const struct Step {
    const char* what;
    const char* service;  // the call the child ends in; empty: it finishes
    bool recovery_left;   // the recovery file is on the disk after the end
    bool draft_left;
    Found found;  // by the next dial-up
  } steps[] = {
      {"before the recovery file's draft is made", "create", false, false, Found::kOld},
      {"after the draft is written and flushed, before it has its name", "rename", false, true, Found::kOld},
      {"half way through the write of the new text", "write", true, false, Found::kOld},
      {"after the write, before the length is set", "length", true, false, Found::kOld},
      {"after the length is set, before the flush", "flush", true, false, Found::kOld},
      {"after the flush, before the close", "close", true, false, Found::kOld},
      {"after the close, before the recovery file is removed", "delete", true, false, Found::kOld},
      {"after the recovery file is removed: the rewrite finished", "", false, false, Found::kNew},
  };
  for (const Config& c : Configs(3000)) {
    for (const Step& step : steps) {
      SCOPED_TRACE(c.what + ": " + step.what);
      WorkFolder work;
      work.Write(kConfig, c.before);
      RewriteChild child;
      ASSERT_TRUE(child.Start(work.root, c.server, 443, step.service, 1));
      int code = -2;
      ASSERT_TRUE(child.Ends("the rewrite child to finish or end at its step", &code)) << child.Output();
      const bool ended = step.service[0] != '\0';
      EXPECT_EQ(code, ended ? platform::kEndedInCallExitCode : 0) << child.Output();
      EXPECT_EQ(child.Output().find("result"), ended ? std::string::npos : child.Output().find("result 1"))
          << child.Output();

      EXPECT_EQ(fs::exists(work.root / kRecovery), step.recovery_left);
      EXPECT_EQ(fs::exists(work.root / kDraft), step.draft_left);
      if (step.recovery_left) {
        EXPECT_TRUE(RecordedOldBytes(work.Read(kRecovery)) == c.before) << "the recovery file lacks the old bytes";
#if !defined(_WIN32)
        // It holds the config's keys: for its owner's eyes only.
        struct stat st;
        ASSERT_EQ(stat((work.root / kRecovery).string().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
      }
      if (std::string(step.service) == "write") {
        EXPECT_EQ(Classify(work.Read(kConfig), c), Found::kMixed) << "the end did not come half way";
      }

      NextDialUp next = PutBack(work);
      EXPECT_EQ(next.result, 1) << next.printed;
      EXPECT_EQ(next.printed, step.recovery_left ? ConsoleText(kPutBack) : "");
      EXPECT_EQ(Classify(next.config, c), step.found);
      EXPECT_FALSE(fs::exists(work.root / kRecovery));

      // And the whole dial-up's rewrite goes on from there.
      CaptureStdout();
      int result = RewriteRemoteLines(c.server.c_str(), 443);
      std::string printed = CapturedStdout();
      EXPECT_EQ(result, 1) << printed;
      EXPECT_TRUE(work.Read(kConfig) == c.after);
      EXPECT_EQ(ConfigFolder(work), kOnlyTheConfig);
    }
  }
}

// ---- random interleavings -------------------------------------------------------
// Crashes at any step (in the rewrite or in the put back of the one before),
// a user's replacement of the file, and dial-ups, in random order: what a
// dial-up finds is always a whole text that was in the config, the user's
// last file when the user came last, never a mix, and nothing is lost.

// The new text of `old` with `server` 443, by the rewrite's own rules.
std::string NewTextOf(const std::string& old, const std::string& server) {
  static ConfigText in, out;
  if (old.size() > sizeof in.bytes) return "";
  std::memcpy(in.bytes, old.data(), old.size());
  in.length = old.size();
  char port[8];
  PortText(443, port);
  if (BuildNewText(in, server.c_str(), port, out) != NewText::kBuilt) return "";
  return std::string(out.bytes, out.length);
}

// A config that starts with "client" and holds at least one remote line.
std::string RandomConfig(std::mt19937& random, const std::string& first_line) {
  const char* eol = random() % 2 ? "\r\n" : "\n";
  std::string text = first_line + eol + "remote first.example " + std::to_string(random() % 65536) + eol;
  const int lines = static_cast<int>(random() % 60);
  for (int i = 0; i < lines; ++i) {
    switch (random() % 4) {
      case 0: text += "remote vpn" + std::to_string(random() % 100) + ".example 1194" + eol; break;
      case 1: text += "# note " + std::string(random() % 200, static_cast<char>('a' + random() % 26)) + eol; break;
      case 2: text += "remote-cert-tls server" + std::string(eol); break;
      default: text += std::string(64, static_cast<char>('A' + random() % 26)) + eol; break;
    }
  }
  return text;
}

std::string RandomServer(std::mt19937& random) {
  return std::string(1 + random() % 150, static_cast<char>('a' + random() % 26)) + ".example";
}

bool Exists(const WorkFolder& work, const char* path) {
  std::error_code ignored;
  return fs::exists(work.root / path, ignored);
}

TEST(ConfigRewriteCrash, RandomInterleavingsOfCrashesAUsersFileAndDialUpsLoseNothing) {
#if defined(_WIN32)
  const int kRuns = 30;  // a child process under Wine takes a tenth of a second or more
#else
  const int kRuns = 120;
#endif
  const char* const kServices[] = {"create", "rename", "write", "length", "flush", "close", "delete", ""};
  std::mt19937 random(20261230);
  int found_user = 0, found_old_or_new = 0, crashes = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    WorkFolder work;
    std::string config = RandomConfig(random, "client");
    work.Write(kConfig, config);
    std::set<std::string> known = {config};  // every whole text the config has held or may hold
    std::string users_last;                  // the user's file, when the user came last
    const int events = 3 + static_cast<int>(random() % 4);
    for (int e = 0; e < events; ++e) {
      const bool last = e == events - 1;
      const unsigned kind = last ? 2 : random() % 3;
      if (kind == 0) {
        // A rewrite that ends at a step of its own or of its put back.
        const std::string server = RandomServer(random);
        const char* service = kServices[random() % (sizeof kServices / sizeof kServices[0])];
        RewriteChild child;
        ASSERT_TRUE(child.Start(work.root, server, 443, service, 1 + static_cast<int>(random() % 2)));
        ASSERT_TRUE(child.Ends("the rewrite child to end at its step")) << child.Output();
        ++crashes;
        std::set<std::string> grown = known;
        for (const std::string& text : known) grown.insert(NewTextOf(text, server));
        known = grown;
        users_last.clear();
      } else if (kind == 1) {
        // The user (or an installer) puts a config of their own in place.
        users_last = RandomConfig(random, "# the user's own, " + std::to_string(e));
        const std::string edit = "EDITED BY THE USER";
        switch (random() % 4) {
          case 0: fs::remove(work.root / kConfig); break;  // a new file
          case 1: break;                                   // written over in place
          case 2: {  // an edit in place that keeps the length, of whatever the file holds now
            users_last = work.Read(kConfig);
            if (users_last.size() < edit.size()) break;
            users_last.replace(random() % (users_last.size() - edit.size() + 1), edit.size(), edit);
            break;
          }
          default: {  // in place, a text it held before: the old bytes or the new text may be put back
            auto it = known.begin();
            std::advance(it, static_cast<long>(random() % known.size()));
            work.Write(kConfig, *it);
            users_last.clear();
            continue;
          }
        }
        work.Write(kConfig, users_last);
        known.insert(users_last);
      } else {
        // A dial-up: what its put back finds, then its rewrite.
        CaptureStdout();
        int put_back = PutBackInterruptedRewrite();
        std::string printed = CapturedStdout();
        ASSERT_EQ(put_back, 1) << printed;
        const std::string found = work.Read(kConfig);
        EXPECT_EQ(known.count(found), 1u) << "a mix, or a text the config never held:\n" << printed;
        if (!users_last.empty()) {
          EXPECT_TRUE(found == users_last) << "the user's file was not kept:\n" << printed;
          ++found_user;
        } else {
          ++found_old_or_new;
        }
        EXPECT_FALSE(Exists(work, kRecovery));
        const std::string server = RandomServer(random);
        CaptureStdout();
        int result = RewriteRemoteLines(server.c_str(), 443);
        printed = CapturedStdout();
        EXPECT_EQ(result, 1) << printed;
        EXPECT_TRUE(work.Read(kConfig) == NewTextOf(found, server));
        known.insert(work.Read(kConfig));
        users_last.clear();
      }
    }
    // Nothing is lost: whatever was set aside holds a whole text.
    for (const std::string& name : ConfigFolder(work)) {
      if (name.rfind("ovpn.ovpn.recovery.stale-", 0) == 0)
        EXPECT_EQ(known.count(RecordedOldBytes(work.Read("config/" + name))), 1u) << name;
      else
        EXPECT_EQ(name, "ovpn.ovpn") << "left beside the config";
    }
  }
  std::printf("%d runs, %d crashes: the next dial-up found the user's file %d times, old bytes or new text %d times\n",
              kRuns, crashes, found_user, found_old_or_new);
  EXPECT_GT(found_user, 0);
  EXPECT_GT(found_old_or_new, 0);
}

// ---- the kill stress ---------------------------------------------------------
// Not part of the default run (it takes minutes under Wine): scripts/kill-stress
// runs it on both targets, or
//   build/linux/bin/kavo_prepare_crash_tests --gtest_also_run_disabled_tests
//     --gtest_filter='ConfigRewriteKillStress.*'
// KAVO_KILL_RUNS sets the number of kills (default 400, spread over the
// four configs).

struct Counts {
  int old_bytes = 0;
  int new_text = 0;
  int mixed = 0;
  void Add(Found f) { (f == Found::kOld ? old_bytes : f == Found::kNew ? new_text : mixed) += 1; }
};

using Clock = std::chrono::steady_clock;

// The time from "ready" to the result of an unkilled child's rewrite: the
// window that the kills are spread over.
double RewriteWindowUs(const Config& c) {
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    WorkFolder work;
    work.Write(kConfig, c.before);
    RewriteChild child;
    if (!child.Start(work.root, c.server, 443) || !child.WaitUntilReady()) return 0;
    const auto ready = Clock::now();
    if (!child.WaitForLine("result")) return 0;
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - ready).count());
    if (!child.Ends("the timed rewrite child to end")) return 0;
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void SpinFor(double us) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(us));
  while (Clock::now() < until) {
  }
}

TEST(ConfigRewriteKillStress, DISABLED_AKillAtARandomMomentNeverLeavesAMix) {
  const char* runs_text = std::getenv("KAVO_KILL_RUNS");
  const int runs = runs_text != nullptr ? std::atoi(runs_text) : 400;
  std::vector<Config> configs;
  for (size_t size : {size_t{10 * 1024}, kMostConfigBytes - 4096}) {
    for (Config c : Configs(size)) {
      c.what = (size < 65536 ? "10 KB " : "1 MiB ") + c.what;
      configs.push_back(c);
    }
  }
  std::mt19937 random(20261224);
  Counts left_total, found_total;
  for (const Config& c : configs) {
    const double window = RewriteWindowUs(c);
    ASSERT_GT(window, 0) << c.what << ": the child did not run";
    Counts left, found;
    int set_aside = 0;
    const int kills = runs / static_cast<int>(configs.size());
    for (int i = 0; i < kills; ++i) {
      WorkFolder work;
      work.Write(kConfig, c.before);
      RewriteChild child;
      ASSERT_TRUE(child.Start(work.root, c.server, 443));
      ASSERT_TRUE(child.WaitUntilReady()) << child.Output();
      // Over the whole rewrite and a little past its end.
      SpinFor(std::uniform_real_distribution<double>(0, window * 1.2)(random));
      child.Kill();
      ASSERT_TRUE(child.Ends("the killed rewrite child to end"));
      left.Add(Classify(work.Read(kConfig), c));
      NextDialUp next = PutBack(work);
      ASSERT_EQ(next.result, 1) << next.printed;
      found.Add(Classify(next.config, c));
      // What a kill leaves is always the rewrite's own: nothing is set aside.
      if (next.printed.find("set aside") != std::string::npos) ++set_aside;
    }
    std::printf("%-16s window %8.0f us, %d kills: left old %3d new %3d mixed %3d; next dial-up finds old %3d new %3d "
                "mixed %d\n",
                c.what.c_str(), window, kills, left.old_bytes, left.new_text, left.mixed, found.old_bytes,
                found.new_text, found.mixed);
    std::fflush(stdout);
    EXPECT_EQ(found.mixed, 0) << c.what;
    EXPECT_EQ(set_aside, 0) << c.what << ": a recovery file of a killed rewrite was taken for a stale one";
    left_total.old_bytes += left.old_bytes, left_total.new_text += left.new_text, left_total.mixed += left.mixed;
    found_total.old_bytes += found.old_bytes, found_total.new_text += found.new_text, found_total.mixed += found.mixed;
  }
  std::printf("all: left old %d new %d mixed %d; next dial-up finds old %d new %d mixed %d\n", left_total.old_bytes,
              left_total.new_text, left_total.mixed, found_total.old_bytes, found_total.new_text, found_total.mixed);
  EXPECT_EQ(found_total.mixed, 0);
  // The kills must have met the rewrite itself, not only its start or end.
  EXPECT_GT(found_total.old_bytes, 0);
  EXPECT_GT(found_total.new_text, 0);
}

}  // namespace
