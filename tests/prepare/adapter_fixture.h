// Adapter entries for the adapter probe's tests, below the network adapter
// class key. On Windows they are real keys, which only a Wine prefix may
// receive (the prefix has no class key of its own; the fixture removes the
// class key again). On Linux they are folders that the registry layer
// serves instead of its tun driver mapping.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/not_copyable.h"

class AdapterFixture : NotCopyable {
 public:
  AdapterFixture();
  ~AdapterFixture();

  // Empty when the fixture can be used; else why not (the test skips).
  std::string unusable;

  // Creates the class key and, below it, the subkey `name` (none when
  // empty).
  void AddSubkey(const std::string& name);
  // Sets a value of a subkey, creating the subkey when needed.
  void SetValue(const std::string& subkey, const std::string& value, uint32_t type,
                const std::string& data);
  // Removes the class key with everything below it.
  void RemoveClassKey();

 private:
  std::string root_;  // Linux: the folder served as HKEY_LOCAL_MACHINE
};

// A string value's bytes with their terminator, as the registry stores
// them.
inline std::string Sz(const std::string& text) { return text + '\0'; }
