// The fixture of the end-to-end dial-ups: a host drives the built library
// through its exports, the bridge is its engine, and the real OpenVPN
// engine dials a throwaway OpenVPN server, all in the test's own network
// namespace (run_in_netns.sh).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/vpn_server.h"
#include "tests/support/host_recorder.h"
#include "tests/support/work_folder.h"
#include "tools/host_loader.h"

constexpr char kUser[] = "kavo-e2e-user";
constexpr char kPassword[] = "Pw-7f3c9e1a";
// The server's keepalive: a lost server is noticed within 10 s.
constexpr char kKeepalive[] = "2 10";

// Why the machine cannot run these tests, or "".
std::string MissingPrerequisite();

class RealDialUp : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void StartServer();
  // Dials the server through the plug-in, as a host does.
  void DialUp(const char* user, const char* password);
  std::string EngineLog() const { return work.Read("log/ovpn.log"); }
  bool NoEngineLeft() const;
  // Every event, for failure messages.
  std::string Heard() const { return EventsText(events.Events()); }

  WorkFolder work;
  VpnServer server{work.root / "server"};
  HostRecorder events;
  KavoLibrary kavo{};
};

size_t FirstIndexOf(const std::vector<ReceivedEvent>& events, int code);
