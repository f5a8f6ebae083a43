/*
 * Loads modules and looks up their symbols through Win32, with a test switch that makes one
 * library name fail as if it were not installed.
 */
#include <windows.h>

#include <atomic>

#include "platform/platform.h"

namespace platform {

namespace {

// The name that load_library refuses, for tests; empty: none.
char refused_library[MAX_PATH];
std::atomic<bool> refusing{false};

// The whole name must match, without regard to case.
bool IsRefused(const char* name) {
  return refusing.load() && lstrcmpiA(name, refused_library) == 0;
}

}  // namespace

Handle load_library(const char* name) {
  if (IsRefused(name)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return LoadLibraryA(name);
}

Handle get_module_handle(const char* name) { return GetModuleHandleA(name); }

void* get_proc_address(Handle module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

bool free_library(Handle module) { return FreeLibrary(static_cast<HMODULE>(module)) != 0; }

void refuse_library_for_tests(const char* name) {
  // Lowered before the name changes and raised after, so a check begun in between skips a
  // half-written name.
  refusing.store(false);
  if (name == nullptr) return;
  lstrcpynA(refused_library, name, MAX_PATH);
  refusing.store(true);
}

}  // namespace platform
