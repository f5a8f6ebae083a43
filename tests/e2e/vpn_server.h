// A throwaway OpenVPN server for the end-to-end tests, made by
// make_vpn_files.sh and run by the real engine in the test's network
// namespace.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "tests/support/not_copyable.h"

namespace fs = std::filesystem;

constexpr int kServerPort = 1194;
constexpr char kServerAddress[] = "127.0.0.1";
// The address that the server pushes to its first client.
constexpr char kFirstClientAddress[] = "10.87.0.2";

// Runs make_vpn_files.sh: the server's files in `server_dir`, the client's
// configuration in `client_dir` (ovpn.ovpn, with its certificates and keys
// inline), the server's keepalive as "PING RESTART" seconds. False with the
// reason.
bool MakeVpnFiles(const fs::path& server_dir, const fs::path& client_dir, const std::string& user,
                  const std::string& password, const std::string& keepalive, std::string* error);

class VpnServer : NotCopyable {
 public:
  explicit VpnServer(fs::path server_dir) : dir_(std::move(server_dir)) {}
  ~VpnServer() { Stop(); }

  // The config file of the server's folder that Start runs.
  void UseConfig(const std::string& file) { config_ = file; }
  // Starts the engine on its config and waits until it serves; false with
  // the reason (and the server stopped) when it does not.
  bool Start(std::string* error);
  // An orderly stop, then a hard one.
  void Stop();
  // Ends it at once, as a crash or a lost machine does: no word to its
  // clients.
  void Kill();
  // Stops and resumes it (SIGSTOP, SIGCONT): its clients' packets wait.
  void Pause();
  void Resume();
  std::string Log() const;
  pid_t pid() const { return pid_; }

 private:
  fs::path dir_;
  std::string config_ = "server.conf";
  pid_t pid_ = -1;
};
