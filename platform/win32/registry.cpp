/*
 * Passes registry opens, enumerations, queries and closes on to the ANSI Win32 functions and hands
 * their status codes back. Successful opens and closes also move a shared atomic count, so a key
 * left open keeps it above zero.
 */
#include <windows.h>

#include <atomic>

#include "platform/platform.h"

namespace platform {

RegistryKey const kLocalMachine = HKEY_LOCAL_MACHINE;

namespace {

std::atomic<uint32_t> open_keys{0};

}  // namespace

uint32_t registry_open_key(RegistryKey parent, const char* path, RegistryKey* key) {
  HKEY opened = nullptr;
  LONG status = RegOpenKeyExA(static_cast<HKEY>(parent), path, 0, KEY_READ, &opened);
  // On failure *key stays as the caller set it and nothing is counted.
  if (status == ERROR_SUCCESS) {
    *key = opened;
    ++open_keys;
  }
  return static_cast<uint32_t>(status);
}

uint32_t registry_enum_key(RegistryKey key, uint32_t index, char* name, uint32_t* size) {
  // In: the buffer's size, terminator included; out, on success: the name's length without it.
  DWORD length = *size;
  LONG status = RegEnumKeyExA(static_cast<HKEY>(key), index, name, &length, nullptr, nullptr,
                              nullptr, nullptr);
  *size = length;
  return static_cast<uint32_t>(status);
}

uint32_t registry_query_value(RegistryKey key, const char* value_name, uint32_t* type, void* data,
                              uint32_t* size) {
  DWORD value_type = 0;
  // On success this becomes the number of bytes stored, which need not include a terminating zero.
  DWORD length = *size;
  LONG status = RegQueryValueExA(static_cast<HKEY>(key), value_name, nullptr, &value_type,
                                 static_cast<BYTE*>(data), &length);
  *type = value_type;
  *size = length;
  return static_cast<uint32_t>(status);
}

uint32_t registry_close_key(RegistryKey key) {
  LONG status = RegCloseKey(static_cast<HKEY>(key));
  if (status == ERROR_SUCCESS) --open_keys;
  return static_cast<uint32_t>(status);
}

uint32_t open_registry_key_count() { return open_keys.load(); }

}  // namespace platform
