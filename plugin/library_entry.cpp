// The library's load and unload. Loading does nothing but succeed: all
// set-up happens in init_mode3. Unloading wipes the stored credentials and
// waits for nothing: each of the plug-in's threads keeps the library loaded
// until it has returned (platform::create_thread).
#include "core/records.h"

#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) WipeCredentials();
  return TRUE;
}
#else
// The library is linked to stay mapped once loaded (-z nodelete), so this
// runs when the process ends.
__attribute__((destructor)) static void WipeCredentialsAtUnload() { WipeCredentials(); }
#endif
