#include "prepare/adapter_probe.h"

#include <cstring>

#include "core/print_message.h"

namespace {

constexpr uint32_t kBufferSize = 256;

// The subkey's full path, from the class key path, "\\" and the name.
// Returns 1, or 0 after printing why: a name too long for unit_string
// cannot be opened through it, and is told as a subkey that cannot be
// opened.
int SubkeyPath(char (&unit_string)[kBufferSize], const char* enum_name) {
  size_t base = sizeof kAdapterClassKey - 1;
  size_t name = std::strlen(enum_name);
  if (base + 1 + name + 1 > sizeof unit_string) {
    PrintFormatted("Error opening registry key: %s\\%s\n", kAdapterClassKey, enum_name);
    return 0;
  }
  std::memcpy(unit_string, kAdapterClassKey, base);
  unit_string[base] = '\\';
  std::memcpy(unit_string + base + 1, enum_name, name + 1);
  return 1;
}

// The text of a string value is its bytes up to the first zero byte, within
// the bytes read: a value stored without its terminator still compares.
bool StringValueEquals(const char* data, uint32_t length, const char* expected) {
  size_t text = 0;
  while (text < length && data[text] != '\0') ++text;
  return text == std::strlen(expected) && std::memcmp(data, expected, text) == 0;
}

// Reads the REG_SZ value `value_name` of `key` into `data`. Returns 1, or
// 0 when it is missing, unreadable, too long or of another type. Silent:
// the probe tells a failed ComponentId and says nothing of a failed
// NetCfgInstanceId.
int ReadString(platform::RegistryKey key, const char* value_name, char (&data)[kBufferSize],
               uint32_t* length) {
  uint32_t data_type = 0;
  *length = kBufferSize;
  uint32_t status = platform::registry_query_value(key, value_name, &data_type, data, length);
  return status == platform::kErrorSuccess && data_type == platform::kRegSz ? 1 : 0;
}

// Whether one adapter entry is a TAP adapter. An entry that cannot be read
// is not one (its message printed).
bool IsTapAdapter(const char* enum_name) {
  char unit_string[kBufferSize];
  if (!SubkeyPath(unit_string, enum_name)) return false;
  platform::RegistryKey unit_key = nullptr;
  if (platform::registry_open_key(platform::kLocalMachine, unit_string, &unit_key) !=
      platform::kErrorSuccess) {
    PrintFormatted("Error opening registry key: %s\n", unit_string);
    return false;
  }
  char component_id[kBufferSize];
  uint32_t component_length = 0;
  if (!ReadString(unit_key, "ComponentId", component_id, &component_length)) {
    PrintFormatted("Error opening registry key \n");
    platform::registry_close_key(unit_key);
    return false;
  }
  // NetCfgInstanceId is only a condition: its text is not used, and a
  // failed read of it is silent.
  char net_cfg_instance_id[kBufferSize];
  uint32_t instance_length = 0;
  bool is_tap = ReadString(unit_key, "NetCfgInstanceId", net_cfg_instance_id, &instance_length) &&
                StringValueEquals(component_id, component_length, kTapComponentId);
  platform::registry_close_key(unit_key);
  return is_tap;
}

}  // namespace

bool WalkAdapterKeys(platform::RegistryKey adapter_key) {
  for (uint32_t index = 0;; ++index) {
    char enum_name[kBufferSize];
    uint32_t len = kBufferSize;
    uint32_t status = platform::registry_enum_key(adapter_key, index, enum_name, &len);
    if (status == platform::kErrorNoMoreItems) return false;
    if (status != platform::kErrorSuccess) {
      PrintFormatted("Error enumerating registry subkeys of key: %s", kAdapterClassKey);
      // Only a name too long for the buffer is an error of this one entry;
      // any other (the key deleted meanwhile) repeats at every index.
      if (status == platform::kErrorMoreData) continue;
      return false;
    }
    if (std::strcmp(enum_name, "properties") == 0) {
      PrintFormatted("Find to end\n");
      return false;
    }
    if (IsTapAdapter(enum_name)) return true;
  }
}

int FindTapAdapter() {
  platform::RegistryKey adapter_key = nullptr;
  if (platform::registry_open_key(platform::kLocalMachine, kAdapterClassKey, &adapter_key) !=
      platform::kErrorSuccess) {
    PrintFormatted("Error opening registry key: %s\n", kAdapterClassKey);
    return 0;
  }
  bool found = WalkAdapterKeys(adapter_key);
  platform::registry_close_key(adapter_key);
  return found ? 1 : 0;
}
