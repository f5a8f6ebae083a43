#include "core/records.h"

#include <cstring>

#include "core/bounded_text.h"

Session session;
Settings settings;
WaitLock dial_lock;

namespace {

SpinLock credentials_lock;

void ZeroConnection(Connection& c) {
  std::memset(c.file_name, 0, sizeof c.file_name);
  std::memset(c.folder, 0, sizeof c.folder);
  std::memset(c.log_file_path, 0, sizeof c.log_file_path);
  c.state.store(STATE_IDLE);
}

void ZeroSettings(Settings& s) {
  for (Connection& c : s.connections) ZeroConnection(c);
  s.config_count = 0;
  s.connectscript_timeout = 0;
  s.disconnectscript_timeout = 0;
  s.preconnectscript_timeout = 0;
  std::memset(s.exe_path, 0, sizeof s.exe_path);
  std::memset(s.config_dir, 0, sizeof s.config_dir);
  std::memset(s.ext_string, 0, sizeof s.ext_string);
  std::memset(s.log_dir, 0, sizeof s.log_dir);
  std::memset(s.priority_string, 0, sizeof s.priority_string);
  std::memset(s.connectscript_timeout_text, 0, sizeof s.connectscript_timeout_text);
  std::memset(s.disconnectscript_timeout_text, 0, sizeof s.disconnectscript_timeout_text);
  std::memset(s.preconnectscript_timeout_text, 0, sizeof s.preconnectscript_timeout_text);
}

}  // namespace

void ResetRecords(void* context, HostCallback callback) {
  session.host_context.store(context);
  session.host_callback.store(callback);
  session.assigned_ip[0] = '\0';
  ZeroSettings(settings);
  session.richedit_module.store(nullptr);
  settings.connections[0].state.store(STATE_DIALING);
  WipeCredentials();
}

void ReleaseRichEdit() {
  // The exchange gives the handle to one caller; a second gets null and skips the free.
  platform::Handle module = session.richedit_module.exchange(nullptr);
  if (module != nullptr) platform::free_library(module);
}

void StoreCredentials(const char* user_name, const char* password) {
  // One lock spans both copies, so a reader cannot pair a new user name with an old password.
  std::lock_guard<SpinLock> hold(credentials_lock);
  CopyText(session.auth_username, user_name);
  CopyText(session.auth_password, password);
}

void CopyCredentials(char (&user_name)[sizeof Session::auth_username],
                     char (&password)[sizeof Session::auth_password]) {
  std::lock_guard<SpinLock> hold(credentials_lock);
  std::memcpy(user_name, session.auth_username, sizeof user_name);
  std::memcpy(password, session.auth_password, sizeof password);
}

void WipeCredentials() {
  std::lock_guard<SpinLock> hold(credentials_lock);
  WipeText(session.auth_username);
  WipeText(session.auth_password);
}
