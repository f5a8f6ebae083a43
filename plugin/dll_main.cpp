// The DLL's entry point: every load and unload notification succeeds; all
// set-up happens in init_mode3.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
