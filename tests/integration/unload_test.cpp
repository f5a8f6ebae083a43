// A host that unloads the library as soon as it may: right after
// dial_down_mode3 returns, or as EV_IDLE arrives while the callback is
// still on its way back. The plug-in's threads run on to their end; the
// host hears the rest of the session, and then no thread of the plug-in
// and no engine is left. The library is loaded by name at the real clock,
// as a host loads it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "kavo_openvpn.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/host_recorder.h"
#include "tests/robustness/process_resources.h"
#include "tests/robustness/session_helpers.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"
#include "tools/host_loader.h"

namespace {

// Four seconds to the watcher's first poll, and room.
constexpr int kOnlineMs = 8000;
// A poll for the hang-up, one for idle, and room.
constexpr int kIdleMs = 6000;

class UnloadTest : public testing::Test {
 protected:
  void SetUp() override {
    work.Write("config/ovpn.ovpn", "client\nremote old.example 1194\n");
    // ASSERT_NO_FATAL_FAILURE: on Windows GoogleTest starts a watcher
    // thread of its own the first time a thread checks for new failures,
    // and keeps it; let it start before the count.
    ASSERT_NO_FATAL_FAILURE(work.WriteScript(kOnlineScript));
    // A thread started and ended first: a sanitizer's runtime starts a
    // thread of its own with the process's second thread.
    std::thread([] {}).join();
    threads_before = CountProcessResources().threads;
  }
  void TearDown() override {
    if (kavo.module != nullptr) UnloadKavoLibrary(&kavo);
    EXPECT_TRUE(WaitForRunningEngines(0, 5000));
  }

  void LoadAndDialOnline() {
    char error[256] = {};
    ASSERT_TRUE(LoadKavoLibrary(kKavoLibraryName, &kavo, error, sizeof error)) << error;
    kavo.init_mode3(host.context(), HostRecorder::Callback);
    CaptureStdout();
    int result = kavo.dial_up_mode3("alice", "secret", "vpn.example", 443);
    std::string printed = CapturedStdout();
    ASSERT_EQ(result, KAVO_DIAL_OK) << printed;
    ASSERT_TRUE(host.WaitFor(KAVO_EV_ONLINE, CountOf(host, KAVO_EV_ONLINE) + 1, kOnlineMs)) << CodesText(host.Codes());
  }

  // Every thread that the plug-in started has ended.
  void ExpectNoThreadLeft() {
    ProcessResources now = WaitForThreadsToSettle(threads_before, 5000);
    EXPECT_EQ(now.threads, threads_before) << ResourcesText(now);
  }

  WorkFolder work;
  HostRecorder host;
  KavoLibrary kavo = {};
  uint32_t threads_before = 0;
};

TEST_F(UnloadTest, RightAfterTheHangUpReturns) {
  ASSERT_NO_FATAL_FAILURE(LoadAndDialOnline());
  kavo.dial_down_mode3();
  UnloadKavoLibrary(&kavo);
  // The plug-in's threads go on with the session after the unload.
  ASSERT_TRUE(host.WaitFor(KAVO_EV_IDLE, 1, kIdleMs)) << CodesText(host.Codes());
  EXPECT_TRUE(work.WaitForRecord("event openvpngui_exit_event_0 signalled", 1000));
  ExpectNoThreadLeft();
  EXPECT_TRUE(WaitForRunningEngines(0, 2000));

  // Loaded again, the library starts afresh and dials as before.
  ASSERT_NO_FATAL_FAILURE(LoadAndDialOnline());
  kavo.dial_down_mode3();
  EXPECT_TRUE(host.WaitFor(KAVO_EV_IDLE, 2, kIdleMs)) << CodesText(host.Codes());
}

TEST_F(UnloadTest, AtIdleWhileTheCallbackIsStillReturning) {
  std::atomic<int> idle_heard{0};
  host.on_event = [&](const ReceivedEvent& e) {
    if (e.code != KAVO_EV_IDLE) return;
    idle_heard.store(1);
    SleepRealMs(200);  // the host unloads meanwhile, on its own thread
  };
  ASSERT_NO_FATAL_FAILURE(LoadAndDialOnline());
  kavo.dial_down_mode3();
  for (int i = 0; i < kIdleMs / 5 && idle_heard.load() == 0; ++i) SleepRealMs(5);
  ASSERT_EQ(idle_heard.load(), 1) << CodesText(host.Codes());
  UnloadKavoLibrary(&kavo);
  SleepRealMs(500);  // the callback returns into the plug-in's thread
  ExpectNoThreadLeft();
  host.on_event = nullptr;
  EXPECT_EQ(host.Codes().back(), KAVO_EV_IDLE) << CodesText(host.Codes());
}

}  // namespace
