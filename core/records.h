// The plug-in's static records. They exist once per loaded library, are
// zero when it is loaded, and are reset by init_mode3.
//
// Fields that other threads read or write while the engine runs (state,
// the callback and its context) are atomics: whole 32-bit loads and stores,
// read afresh at every test. What an engine run owns (its handles, its
// threads, its restart) is in engine/run.h, not here; the run writes
// `state` and `assigned_ip` only while it is the connection's current run.
//
// The lock order and the rule that no lock is held across a call of the
// host are written once, at the top of engine/run.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/host_numbers.h"
#include "platform/platform.h"
#include "core/spin_lock.h"

constexpr int MAX_CONNECTIONS = 50;

enum ConnectStatus : int32_t {
  STATE_IDLE = 0,
  STATE_DIALING = 1,
  STATE_ONLINE = 2,
  STATE_HANGING_UP = 3,
  STATE_REDIALING = 5,
};


// One engine configuration file and, once launched, its engine.
struct Connection {
  char file_name[260];
  char folder[260];
  char log_file_path[260];
  // What the host is told at each poll; it outlives the runs (a dial-up
  // begins in whatever state the last run left).
  std::atomic<int32_t> state;
};

// The configuration values and the connection table.
struct Settings {
  Connection connections[MAX_CONNECTIONS];
  int32_t config_count;
  int32_t connectscript_timeout;
  int32_t disconnectscript_timeout;
  int32_t preconnectscript_timeout;
  char exe_path[260];
  char config_dir[260];
  char ext_string[16];
  char log_dir[260];
  char priority_string[64];
  char connectscript_timeout_text[4];
  char disconnectscript_timeout_text[4];
  char preconnectscript_timeout_text[4];
};

// What belongs to the host's current use of the plug-in.
struct Session {
  std::atomic<void*> host_context;
  std::atomic<HostCallback> host_callback;
  char auth_username[50];
  char auth_password[50];
  char assigned_ip[17];
  std::atomic<platform::Handle> richedit_module;  // taken with exchange by the hang-up
};

extern Session session;
extern Settings settings;
// Held for the whole of a dial-up and of init_mode3's reset, so that two
// of them never interleave; the stages of a dial-up that keep static
// buffers (the config rewrite) rely on it. The lock order is in
// engine/run.h.
extern WaitLock dial_lock;

// The reset of init_mode3: stores the context and the callback, empties
// assigned_ip, zeroes Settings, nulls richedit_module, sets connection 0
// to STATE_DIALING and wipes the credentials (the session that needed
// them has been hung up). A run that is still open is not touched: it
// closes its own handles.
void ResetRecords(void* context, HostCallback callback);

// Frees the rich-edit library if the plug-in loaded it. Two hang-ups at
// once free it once; the next dial-up loads it again.
void ReleaseRichEdit();

// The stored user name and password are written by a dial-up and read by
// the prompt answers of any run's monitor, which may still run beside the
// next dial-up: each of these holds a lock for the copy alone.
// Longer credentials are cut to the 49 characters their fields hold.
void StoreCredentials(const char* user_name, const char* password);
// Copies for one answer; the caller wipes them when it has written them.
void CopyCredentials(char (&user_name)[sizeof Session::auth_username],
                     char (&password)[sizeof Session::auth_password]);
// Overwrites the stored user name and password, in a way that the compiler
// keeps, once no run needs them any more.
void WipeCredentials();
