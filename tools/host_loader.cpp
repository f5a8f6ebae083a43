/*
 * Binds the plug-in at run time. The platform section wraps the system loader in four static
 * helpers with the same signatures, and the code below it uses them to resolve each export into a
 * KavoLibrary table. A load either fills the whole table or leaves it zeroed, with the reason in
 * the caller's buffer.
 */
#include "tools/host_loader.h"

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
const char kKavoLibraryName[] = "kavo_openvpn.dll";
static void* OpenLibrary(const char* name) { return LoadLibraryA(name); }
static void* FindSymbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
static void CloseLibrary(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }
static const char* LoadError() { return "LoadLibraryA failed"; }
#else
#include <dlfcn.h>
const char kKavoLibraryName[] = "libkavo_openvpn.so";
// RTLD_NOW makes an unresolved function fail here, not at its first call; RTLD_LOCAL keeps the
// plug-in's symbols out of later lookups.
static void* OpenLibrary(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }
static void* FindSymbol(void* module, const char* name) { return dlsym(module, name); }
static void CloseLibrary(void* module) { dlclose(module); }
static const char* LoadError() { return dlerror(); }
#endif

// F is deduced from the table's field, so that field's declared signature must match the export's.
template <typename F>
static bool Find(void* module, const char* name, F* target, char* error, unsigned error_size) {
  void* symbol = FindSymbol(module, name);
  if (symbol == nullptr) {
    std::snprintf(error, error_size, "the library has no export %s", name);
    return false;
  }
  *target = reinterpret_cast<F>(symbol);
  return true;
}

bool LoadKavoLibrary(const char* name, KavoLibrary* library, char* error, unsigned error_size) {
  *library = KavoLibrary{};
  library->module = OpenLibrary(name);
  if (library->module == nullptr) {
    std::snprintf(error, error_size, "cannot load %s: %s", name, LoadError());
    return false;
  }
  void* m = library->module;
  if (Find(m, "init_mode3", &library->init_mode3, error, error_size) &&
      Find(m, "dial_up_mode3", &library->dial_up_mode3, error, error_size) &&
      Find(m, "dial_down_mode3", &library->dial_down_mode3, error, error_size) &&
      Find(m, "check_and_end_openvpn", &library->check_and_end_openvpn, error, error_size) &&
      Find(m, "get_tap_reg", &library->get_tap_reg, error, error_size))
    return true;
  // Earlier lookups may already have filled fields, so the module and those pointers are dropped
  // together.
  UnloadKavoLibrary(library);
  return false;
}

void UnloadKavoLibrary(KavoLibrary* library) {
  if (library->module != nullptr) CloseLibrary(library->module);
  *library = KavoLibrary{};
}
