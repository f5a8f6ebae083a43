#include "plugin/dial_up.h"

#include <cstring>
#include <mutex>

#include "core/bounded_text.h"
#include "core/fixed_names.h"
#include "core/print_message.h"
#include "core/records.h"
#include "core/settings.h"
#include "engine/launch.h"
#include "engine/run.h"
#include "prepare/config_list.h"
#include "prepare/config_rewrite.h"
#include "prepare/stale_engine_sweep.h"
#include "prepare/version_probe.h"

namespace {

using platform::DllVersionInfo;
static_assert(sizeof(DllVersionInfo) == 20, "DLLVERSIONINFO is 20 bytes");

#if defined(_WIN32)
using DllGetVersionProc = int32_t(__stdcall*)(DllVersionInfo*);
#else
using DllGetVersionProc = int32_t (*)(DllVersionInfo*);
#endif

constexpr uint32_t kOldestShellVersion = 0x50000;  // 5.0

// A port number is 16 bits; 0 is no port.
constexpr int kHighestPort = 65535;

int Fail(const char* message, int result) {
  PrintMessage(message);
  return result;
}

// The engine reads each answer up to its line end: a CR or LF inside a
// credential would make the rest of it the next answer (a user name
// "alice\nINJECTED" would give the password "INJECTED"). One line end that
// closes the text ("\n" or "\r\n"), as some hosts send it, ends the answer
// where it would end anyway.
bool HoldsLineBreak(const char* text) {
  size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '\n') {
    --length;
    if (length > 0 && text[length - 1] == '\r') --length;
  }
  for (size_t i = 0; i < length; ++i)
    if (text[i] == '\r' || text[i] == '\n') return true;
  return false;
}

// The credentials that a dial-up stored are wiped when it fails: no
// engine of it will ask for them. Only a launched session keeps them, up
// to its end.
class StoredCredentials {
 public:
  StoredCredentials(const char* user_name, const char* password) { StoreCredentials(user_name, password); }
  ~StoredCredentials() {
    if (!kept_) WipeCredentials();
  }
  StoredCredentials(const StoredCredentials&) = delete;
  StoredCredentials& operator=(const StoredCredentials&) = delete;
  void KeepForTheSession() { kept_ = true; }

 private:
  bool kept_ = false;
};

}  // namespace

uint32_t GetShellVersion(const char* library_name) {
  platform::Handle library = platform::load_library(library_name);
  if (library == nullptr) return 0;
  void* proc = platform::get_proc_address(library, "DllGetVersion");
  if (proc == nullptr) {
    platform::free_library(library);
    return 0;
  }
  DllVersionInfo info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  uint32_t version = 0;
  if (reinterpret_cast<DllGetVersionProc>(proc)(&info) >= 0)
    version = ((info.dwMajorVersion & 0xFFFF) << 16) | (info.dwMinorVersion & 0xFFFF);
  platform::free_library(library);
  return version;
}

int LoadRichEdit() {
  if (session.richedit_module.load() != nullptr || platform::get_module_handle(kRichEditLibraryName) != nullptr)
    return 1;
  session.richedit_module.store(platform::load_library(kRichEditLibraryName));
  return session.richedit_module.load() != nullptr ? 1 : 0;
}

namespace {

// The stages in order, under dial_lock.
int RunDialUpStages(const char* user_name, const char* password, const char* server, int port) {
  if (user_name == nullptr || password == nullptr || server == nullptr || port == 0)
    return Fail("Error: PARAM, in dial_up_mode3()\n", DIAL_BAD_PARAM);
  // Written into the config, such a port would only fail later, at the
  // engine's start, with a cause that the host cannot tell.
  if (port < 1 || port > kHighestPort)
    return Fail("Error: the port must be 1 to 65535, in dial_up_mode3()", DIAL_BAD_PARAM);
  if (HoldsLineBreak(user_name) || HoldsLineBreak(password))
    return Fail("Error: the user name or the password holds a line break, in dial_up_mode3()", DIAL_BAD_PARAM);
  // The session that this dial-up replaces ends first, told to the host
  // it was dialed from: every event after the return is the new one's.
  EndSession(0);
  if (!SweepStaleEngines()) return Fail("Error: you should show down the openvpn.exe!\n", DIAL_STALE_ENGINE);
  if (!RewriteRemoteLines(server, port)) return Fail("Error: Failed to set config file!", DIAL_CONFIG_REWRITE_FAILED);
  if (!LoadRichEdit()) return Fail("Error: can't load riched20.dll in dial_up_mode3()", DIAL_NO_RICHEDIT);
  if (GetShellVersion(kShellLibraryName) < kOldestShellVersion)
    return Fail("Error: shell32.dll version to low in dial_up_mode3()", DIAL_OLD_SHELL);
  if (!get_file_path()) return Fail("Error: Failed to call get_file_path() in dial_up_mode3()", DIAL_SETTINGS_FAILED);

  StoredCredentials credentials(user_name, password);
  EngineVersion version;
  if (!CheckVersion(&version))
    return Fail("Error: Failed to call CheckVersion() in dial_up_mode3()", DIAL_VERSION_PROBE_FAILED);
  // Fills the connection table; the launch starts connection 0's engine.
  if (!BuildFileList())
    return Fail("Error: Failed to call BuildFileList() in dial_up_mode3()", DIAL_CONFIG_LIST_FAILED);
  if (!StartOpenVPN(0, version.engine_class))
    return Fail("Error: Failed to call StartOpenVPN!", DIAL_START_FAILED);
  credentials.KeepForTheSession();
  return DIAL_OK;
}

}  // namespace

int DialUp(const char* user_name, const char* password, const char* server, int port) {
  // One dial-up at a time, whichever threads call.
  std::lock_guard<WaitLock> hold(dial_lock);
  NoteDialUpStart();
  int result = RunDialUpStages(user_name, password, server, port);
  // A host hang-up made during the dial-up ends the session it starts, and
  // frees the library only if it was loaded by then: one loaded after it
  // would stay loaded with no session left to free it. (The hang-up counts
  // before it frees, so one of the two frees it.)
  if (HostHangUpCount() != DialUpHangUpCount()) ReleaseRichEdit();
  return result;
}

void DialDown() {
  ReleaseRichEdit();
  SignalOpenVPNExit(0);
}

void HostHangUp() {
  // Counted first: a dial-up under way on another thread sees it and ends
  // the run that it launches.
  NoteHostHangUp();
  DialDown();
}
