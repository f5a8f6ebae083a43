// Libraries: built-in stand-ins for the two Windows libraries the plug-in
// checks, dlopen for every other name.
#include <dlfcn.h>
#include <limits.h>
#include <strings.h>

#include <atomic>
#include <cstring>

#include "platform/posix/error.h"
#include "platform/posix/handle_table.h"
#include "platform/posix/path.h"
#include "platform/system_names.h"

namespace platform {

using posix::Kind;
using posix::Resource;

namespace {

// A module's Resource: `pointer` is the StandIn record or the dlopen
// handle, `slot` tells which, `count` the loads not yet freed. One entry
// per module, so that loading it twice gives the same handle, as on Win32.
constexpr int32_t kStandInModule = 1;
constexpr int32_t kSharedObject = 0;

struct StandIn {
  const char* name;
  bool has_dll_get_version;
};
const StandIn kRichEdit = {kRichEditLibraryName, false};
const StandIn kShell = {kShellLibraryName, true};

// The version the stand-in shell answers: 6.0 unless a test sets another.
std::atomic<uint32_t> g_shell_version{0x60000};

// As shell32 answers. Its type is the one that callers use
// (platform::DllVersionInfo), as clang's -fsanitize=function wants.
int32_t DllGetVersion(DllVersionInfo* info) {
  if (info->cbSize != sizeof *info) return static_cast<int32_t>(0x80070057u);  // E_INVALIDARG
  uint32_t version = g_shell_version.load();
  info->dwMajorVersion = version >> 16;
  info->dwMinorVersion = version & 0xFFFF;
  info->dwBuildNumber = 0;
  info->dwPlatformID = 1;  // DLLVER_PLATFORM_WINDOWS
  return 0;
}

// Names that refuse_library_for_tests made missing; under the table lock.
constexpr size_t kMaxRefused = 4;
char g_refused[kMaxRefused][260];

bool Refused(const char* name) {
  posix::TableLock hold;
  for (const char* refused : g_refused) {
    if (refused[0] != '\0' && strcasecmp(refused, name) == 0) return true;
  }
  return false;
}

const StandIn* FindStandIn(const char* name) {
  static const StandIn* const kStandIns[] = {&kRichEdit, &kShell};
  for (const StandIn* s : kStandIns) {
    if (strcasecmp(s->name, name) == 0) return s;
  }
  return nullptr;
}

void ReleaseModule(const Resource& r) {
  if (r.slot == kSharedObject) dlclose(r.pointer);
}
const posix::KindOps kModuleOps = {ReleaseModule, nullptr};

// With the lock held: one more load of the module whose pointer is given.
Handle LockedAddLoad(void* pointer, int32_t which, bool* added_entry) {
  *added_entry = false;
  Handle handle = posix::locked_find(Kind::kModule, pointer);
  if (handle != nullptr) {
    ++posix::locked_resource(handle, Kind::kModule)->count;
    return handle;
  }
  Resource r;
  r.pointer = pointer;
  r.slot = which;
  r.count = 1;
  handle = posix::locked_open(Kind::kModule, r, &kModuleOps);
  *added_entry = handle != nullptr;
  return handle;
}

Handle Missing() {
  posix::fail_with(kErrorModNotFound);
  return nullptr;
}

}  // namespace

Handle load_library(const char* name) {
  if (name == nullptr) {
    posix::fail_with(kErrorInvalidParameter);
    return nullptr;
  }
  if (Refused(name)) return Missing();
  bool added = false;
  if (const StandIn* s = FindStandIn(name)) {
    posix::TableLock hold;
    return LockedAddLoad(const_cast<StandIn*>(s), kStandInModule, &added);
  }

  char path[PATH_MAX];
  if (!posix::copy_path(name, path, sizeof path)) return Missing();
  // Outside the lock: the library's constructors may call this layer.
  void* shared_object = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (shared_object == nullptr) return Missing();
  Handle handle;
  {
    posix::TableLock hold;
    handle = LockedAddLoad(shared_object, kSharedObject, &added);
  }
  // The entry holds one dlopen reference, whatever its count.
  if (!added) dlclose(shared_object);
  return handle;
}

// Null for a library that load_library did not load (nor for one that the
// tests made missing).
Handle get_module_handle(const char* name) {
  if (name == nullptr || Refused(name)) return Missing();
  if (const StandIn* s = FindStandIn(name)) {
    posix::TableLock hold;
    Handle handle = posix::locked_find(Kind::kModule, s);
    return handle != nullptr ? handle : Missing();
  }
  char path[PATH_MAX];
  if (!posix::copy_path(name, path, sizeof path)) return Missing();
  void* shared_object = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (shared_object == nullptr) return Missing();
  Handle handle;
  {
    posix::TableLock hold;
    handle = posix::locked_find(Kind::kModule, shared_object);
  }
  dlclose(shared_object);  // the reference that RTLD_NOLOAD took
  return handle != nullptr ? handle : Missing();
}

void* get_proc_address(Handle module, const char* name) {
  posix::HandleUse use(module, Kind::kModule);
  if (!use.ok()) return nullptr;
  const Resource& r = use.resource();
  void* address = nullptr;
  if (name == nullptr) {
    // nothing to look up
  } else if (r.slot == kSharedObject) {
    address = dlsym(r.pointer, name);
  } else if (static_cast<const StandIn*>(r.pointer)->has_dll_get_version &&
             std::strcmp(name, "DllGetVersion") == 0) {
    address = reinterpret_cast<void*>(&DllGetVersion);
  }
  if (address == nullptr) posix::fail_with(posix::kErrorProcNotFound);
  return address;
}

bool free_library(Handle module) {
  posix::Detached detached;
  {
    posix::TableLock hold;
    Resource* r = posix::locked_resource(module, Kind::kModule);
    if (r == nullptr) return false;
    if (r->count > 1) {
      --r->count;
      return true;
    }
    posix::locked_detach(module, Kind::kModule, &detached);
  }
  posix::release_detached(detached);
  return true;
}

void set_shell_version_for_tests(uint32_t major, uint32_t minor) {
  g_shell_version.store(major == 0 && minor == 0 ? 0x60000 : (major << 16) | (minor & 0xFFFF));
}

void refuse_library_for_tests(const char* name) {
  posix::TableLock hold;
  if (name == nullptr) {
    for (char* refused : g_refused) refused[0] = '\0';
    return;
  }
  for (char* refused : g_refused) {
    if (refused[0] == '\0') {
      std::strncpy(refused, name, 259);
      refused[259] = '\0';
      return;
    }
  }
}

}  // namespace platform
