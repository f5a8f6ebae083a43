/*
 * Gives each adapter probe test a class key holding just the entries it adds. The Windows half
 * writes real registry keys, so its constructor first sets `unusable` where that could touch
 * existing data, and its destructor then removes nothing. The other half maps keys to folders and
 * values to files in a temporary tree, and the registry layer is pointed at that tree for the
 * fixture's lifetime. A test checks `unusable` before it adds entries.
 */
#include "tests/prepare/adapter_fixture.h"

#include "platform/platform.h"
#include "prepare/adapter_probe.h"

#if defined(_WIN32)
#include <windows.h>

namespace {

bool RunningUnderWine() {
  // Only Wine's ntdll exports this function. The module is loaded in each Windows process, so no
  // LoadLibrary is needed.
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// The subkey `name` of the class key (the class key itself when empty),
// created when missing. Made below the class key, not by its full path:
// Wine refuses full paths longer than 255 characters.
HKEY CreateSubkey(const std::string& name) {
  HKEY class_key = nullptr, key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAdapterClassKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &class_key, nullptr) != ERROR_SUCCESS)
    return nullptr;
  if (name.empty()) return class_key;
  if (RegCreateKeyExA(class_key, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    key = nullptr;
  RegCloseKey(class_key);
  return key;
}

// Works depth first, because RegDeleteKeyA refuses a key that still has subkeys.
void DeleteTree(HKEY parent, const char* path) {
  HKEY key;
  if (RegOpenKeyExA(parent, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  char name[256];
  for (;;) {
    DWORD length = sizeof name;
    // The index stays 0: deleting the subkey just listed moves the next one into its place.
    if (RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    DeleteTree(key, name);
  }
  RegCloseKey(key);
  RegDeleteKeyA(parent, path);
}

}  // namespace

AdapterFixture::AdapterFixture() {
  if (!RunningUnderWine()) {
    unusable = "the adapter fixture writes the real class key: only in a Wine prefix";
    return;
  }
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAdapterClassKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    RegCloseKey(key);
    unusable = "this Wine prefix has an adapter class key of its own";
  }
}

AdapterFixture::~AdapterFixture() {
  if (unusable.empty()) RemoveClassKey();
}

void AdapterFixture::AddSubkey(const std::string& name) {
  HKEY key = CreateSubkey(name);
  if (key != nullptr) RegCloseKey(key);
}

void AdapterFixture::SetValue(const std::string& subkey, const std::string& value, uint32_t type,
                              const std::string& data) {
  HKEY key = CreateSubkey(subkey);
  if (key == nullptr) return;
  // The size is that of `data`, so a terminator is stored only if the caller passed one, and
  // embedded zero bytes are kept.
  RegSetValueExA(key, value.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                 static_cast<DWORD>(data.size()));
  RegCloseKey(key);
}

void AdapterFixture::RemoveClassKey() { DeleteTree(HKEY_LOCAL_MACHINE, kAdapterClassKey); }

#else
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

fs::path ClassFolder(const std::string& root) {
  std::string path = kAdapterClassKey;
  for (char& c : path)
    if (c == '\\') c = '/';
  return fs::path(root) / path;
}

const char* TypeName(uint32_t type) {
  switch (type) {
    case platform::kRegSz: return "REG_SZ";
    case platform::kRegExpandSz: return "REG_EXPAND_SZ";
    case platform::kRegBinary: return "REG_BINARY";
    case platform::kRegDword: return "REG_DWORD";
    case platform::kRegMultiSz: return "REG_MULTI_SZ";
    default: return "REG_NONE";
  }
}

}  // namespace

AdapterFixture::AdapterFixture() {
  // The process id separates parallel test programs, the counter separates fixtures within one
  // program.
  static int counter = 0;
  root_ = (fs::temp_directory_path() /
           ("kavo-registry-" + std::to_string(getpid()) + "-" + std::to_string(++counter)))
              .string();
  fs::remove_all(root_);
  fs::create_directories(root_);
  platform::set_registry_fixture_for_tests(root_.c_str());
}

AdapterFixture::~AdapterFixture() {
  // Unhooked before the folder goes, so that the registry layer is not left serving a deleted
  // tree.
  platform::set_registry_fixture_for_tests(nullptr);
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void AdapterFixture::AddSubkey(const std::string& name) {
  fs::create_directories(name.empty() ? ClassFolder(root_) : ClassFolder(root_) / name);
}

void AdapterFixture::SetValue(const std::string& subkey, const std::string& value, uint32_t type,
                              const std::string& data) {
  AddSubkey(subkey);
  // The first line names the type and the raw bytes follow: a REG_SZ "x" with its terminator
  // becomes "REG_SZ\n" and two bytes.
  std::ofstream out(ClassFolder(root_) / subkey / value, std::ios::binary | std::ios::trunc);
  out << TypeName(type) << '\n' << data;
}

void AdapterFixture::RemoveClassKey() { fs::remove_all(ClassFolder(root_)); }

#endif
