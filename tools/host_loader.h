// Loads the plug-in library by name at run time and looks up its five
// exports, as a host dialer does.
#pragma once

#include "kavo_openvpn.h"

struct KavoLibrary {
  void* module;
  int(KAVO_STDCALL* init_mode3)(void*, kavo_host_callback);
  int(KAVO_STDCALL* dial_up_mode3)(const char*, const char*, const char*, int);
  void (*dial_down_mode3)(void);
  int (*check_and_end_openvpn)(void);
  int (*get_tap_reg)(void);
};

// The library's file name on this target.
extern const char kKavoLibraryName[];

// Loads `name` (normally kKavoLibraryName) and fills `library`. Returns
// false, with a reason in `error`, when the library or an export is
// missing.
bool LoadKavoLibrary(const char* name, KavoLibrary* library, char* error, unsigned error_size);
void UnloadKavoLibrary(KavoLibrary* library);
