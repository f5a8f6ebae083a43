// The registry on Linux: a read-only view that answers the one question the
// plug-in asks of it, "is a virtual adapter for the engine installed?".
//
// HKEY_LOCAL_MACHINE holds only the network adapter class key, and the class
// key holds one adapter entry while the tun driver is present:
//
//   SYSTEM\CurrentControlSet\Control\Class\{4D36E972-E325-11CE-BFC1-08002BE10318}
//     0000   ComponentId      REG_SZ "tap0901"
//            NetCfgInstanceId REG_SZ "tun"
//
// "0000" exists while /dev/net/tun is a character device. On Linux the
// engine makes its tun adapter through that node when it starts, so the
// node is what an installed adapter is on Windows. Whether this process may
// open it is not asked, as an installed adapter says nothing of rights.
// Key paths and value names are compared without regard to case, as on
// Windows; every other key is missing (kErrorFileNotFound).
//
// Tests serve HKEY_LOCAL_MACHINE from a folder tree instead
// (set_registry_fixture_for_tests): a key is a folder, a subkey a subfolder,
// a value a file whose first line names its type and whose bytes after
// that line are the data, as they are. Subkeys are listed in the registry's
// order (names compared upper-cased). A key whose folder is removed while it
// is open reports kErrorKeyDeleted, as Windows does.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/error.h"
#include "platform/posix/path.h"
#include "platform/system_names.h"

namespace platform {

namespace {

constexpr auto& kClassKeyPath = kAdapterClassKey;
const char kAdapterSubkey[] = "0000";
const char kDefaultTunDevice[] = "/dev/net/tun";

// What an open key stands for.
enum class Node : uint8_t { kRoot, kClass, kAdapter, kFolder };

struct OpenKey {
  std::atomic<bool> busy{false};
  Node node = Node::kRoot;
  char folder[PATH_MAX];  // kFolder: the key's folder
};

constexpr size_t kMaxOpenKeys = 16;
OpenKey g_keys[kMaxOpenKeys];
std::atomic<uint32_t> g_open_keys{0};
char g_local_machine;  // its address is kLocalMachine

// Set by tests while no probe runs.
char g_fixture[PATH_MAX];  // empty: the tun driver mapping
char g_tun_device[PATH_MAX] = "/dev/net/tun";

bool TunDevicePresent() {
  struct stat st;
  return stat(g_tun_device, &st) == 0 && S_ISCHR(st.st_mode);
}

// Case-insensitive comparison as the registry makes it (upper-cased), with
// the plain bytes as the tie-breaker so that the order is total.
int CompareNames(const char* a, const char* b) {
  for (size_t i = 0;; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    unsigned char ux = x >= 'a' && x <= 'z' ? x - 'a' + 'A' : x;
    unsigned char uy = y >= 'a' && y <= 'z' ? y - 'a' + 'A' : y;
    if (ux != uy) return ux < uy ? -1 : 1;
    if (x == 0) break;
  }
  return std::strcmp(a, b);
}

bool SameName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'a' && x <= 'z') x = x - 'a' + 'A';
    if (y >= 'a' && y <= 'z') y = y - 'a' + 'A';
    if (x != y) return false;
    if (x == 0) return true;
  }
}

OpenKey* KeyOf(RegistryKey key) {
  for (OpenKey& k : g_keys)
    if (&k == key && k.busy.load()) return &k;
  return nullptr;
}

uint32_t ClaimKey(Node node, const char* folder, RegistryKey* key) {
  for (OpenKey& k : g_keys) {
    bool expected = false;
    if (!k.busy.compare_exchange_strong(expected, true)) continue;
    k.node = node;
    k.folder[0] = '\0';
    if (folder != nullptr) std::memcpy(k.folder, folder, std::strlen(folder) + 1);
    ++g_open_keys;
    *key = &k;
    return kErrorSuccess;
  }
  return kErrorNotEnoughMemory;
}

// ---- the tun driver mapping --------------------------------------------------

// The node that `path` names below `parent`, or false when there is none.
bool MappedNode(Node parent, const char* path, Node* node) {
  if (path[0] == '\0') {
    *node = parent;
    return true;
  }
  bool adapter = TunDevicePresent();
  if (parent == Node::kRoot) {
    size_t n = sizeof kClassKeyPath - 1;
    char prefix[sizeof kClassKeyPath];
    if (std::strlen(path) < n) return false;
    std::memcpy(prefix, path, n);
    prefix[n] = '\0';
    if (!SameName(prefix, kClassKeyPath)) return false;
    if (path[n] == '\0') {
      *node = Node::kClass;
      return true;
    }
    if (path[n] != '\\' || !adapter || !SameName(path + n + 1, kAdapterSubkey)) return false;
    *node = Node::kAdapter;
    return true;
  }
  if (parent == Node::kClass && adapter && SameName(path, kAdapterSubkey)) {
    *node = Node::kAdapter;
    return true;
  }
  return false;
}

uint32_t MappedValue(const char* value_name, uint32_t* type, void* data, uint32_t* size) {
  const char* text = nullptr;
  if (SameName(value_name, "ComponentId")) text = kTapComponentId;
  else if (SameName(value_name, "NetCfgInstanceId")) text = "tun";
  else return kErrorFileNotFound;
  uint32_t length = static_cast<uint32_t>(std::strlen(text)) + 1;
  *type = kRegSz;
  if (data == nullptr || length > *size) {
    bool asked_size_only = data == nullptr;
    *size = length;
    return asked_size_only ? kErrorSuccess : kErrorMoreData;
  }
  std::memcpy(data, text, length);
  *size = length;
  return kErrorSuccess;
}

// ---- the fixture folders -------------------------------------------------------

bool IsFolder(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// `base` "/" `path` (backslashes made slashes), without a trailing slash.
bool JoinPath(const char* base, const char* path, char* out, size_t size) {
  char converted[PATH_MAX];
  if (!posix::copy_path(path, converted, sizeof converted)) return false;
  size_t b = std::strlen(base), p = std::strlen(converted);
  while (p > 0 && converted[p - 1] == '/') converted[--p] = '\0';
  if (b + 1 + p + 1 > size) return false;
  std::memcpy(out, base, b);
  out[b] = '\0';
  if (p > 0) {
    out[b] = '/';
    std::memcpy(out + b + 1, converted, p + 1);
  }
  return true;
}

bool IsSubfolder(DIR* dir, const dirent* d) {
  if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) return false;
  if (d->d_type == DT_DIR) return true;
  if (d->d_type != DT_UNKNOWN && d->d_type != DT_LNK) return false;
  struct stat st;
  return fstatat(dirfd(dir), d->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// The subfolder at `index` in the registry's order: each pass over the
// folder finds the least name above the one found before. Keys hold few
// subkeys, and nothing is kept between calls.
uint32_t NthSubfolder(const char* folder, uint32_t index, char* name, uint32_t* size) {
  char previous[NAME_MAX + 1] = "";
  char best[NAME_MAX + 1] = "";
  for (uint32_t pass = 0; pass <= index; ++pass) {
    DIR* dir = opendir(folder);
    if (dir == nullptr) return posix::win32_error_from_errno(errno, posix::ErrnoContext::kOpenKey);
    bool found = false;
    while (const dirent* d = readdir(dir)) {
      if (!IsSubfolder(dir, d)) continue;
      if (pass > 0 && CompareNames(d->d_name, previous) <= 0) continue;
      if (found && CompareNames(d->d_name, best) >= 0) continue;
      std::memcpy(best, d->d_name, std::strlen(d->d_name) + 1);
      found = true;
    }
    closedir(dir);
    if (!found) return kErrorNoMoreItems;
    std::memcpy(previous, best, std::strlen(best) + 1);
  }
  uint32_t length = static_cast<uint32_t>(std::strlen(best));
  if (length + 1 > *size) return kErrorMoreData;
  std::memcpy(name, best, length + 1);
  *size = length;
  return kErrorSuccess;
}

struct TypeName {
  const char* name;
  uint32_t type;
};
const TypeName kTypeNames[] = {
    {"REG_SZ", kRegSz},       {"REG_EXPAND_SZ", kRegExpandSz}, {"REG_BINARY", kRegBinary},
    {"REG_DWORD", kRegDword}, {"REG_MULTI_SZ", kRegMultiSz},
};

// Reads the type line of a value file; false when it names no type.
bool ReadTypeLine(int fd, uint32_t* type, off_t* header_size) {
  char line[32];
  ssize_t n;
  do {
    n = pread(fd, line, sizeof line - 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  line[n] = '\0';
  char* end = static_cast<char*>(std::memchr(line, '\n', static_cast<size_t>(n)));
  if (end == nullptr) return false;
  *end = '\0';
  for (const TypeName& t : kTypeNames) {
    if (std::strcmp(line, t.name) == 0) {
      *type = t.type;
      *header_size = end - line + 1;
      return true;
    }
  }
  return false;
}

uint32_t FolderValue(const char* folder, const char* value_name, uint32_t* type, void* data,
                     uint32_t* size) {
  if (std::strchr(value_name, '/') != nullptr || std::strcmp(value_name, ".") == 0 ||
      std::strcmp(value_name, "..") == 0)
    return kErrorFileNotFound;
  char path[PATH_MAX];
  size_t f = std::strlen(folder), v = std::strlen(value_name);
  if (f + 1 + v + 1 > sizeof path) return kErrorFileNotFound;
  std::memcpy(path, folder, f);
  path[f] = '/';
  std::memcpy(path + f + 1, value_name, v + 1);

  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kErrorFileNotFound;
  struct stat st;
  off_t header = 0;
  uint32_t result = kErrorSuccess;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    result = kErrorFileNotFound;
  } else if (!ReadTypeLine(fd, type, &header)) {
    result = posix::kErrorInvalidData;
  } else {
    uint32_t length = static_cast<uint32_t>(st.st_size - header);
    if (data == nullptr) {
      *size = length;
    } else if (length > *size) {
      *size = length;
      result = kErrorMoreData;
    } else {
      ssize_t n;
      do {
        n = pread(fd, data, length, header);
      } while (n < 0 && errno == EINTR);
      if (n != static_cast<ssize_t>(length)) result = posix::kErrorInvalidData;
      else *size = length;
    }
  }
  close(fd);
  return result;
}

}  // namespace

RegistryKey const kLocalMachine = &g_local_machine;

uint32_t registry_open_key(RegistryKey parent, const char* path, RegistryKey* key) {
  if (path == nullptr || key == nullptr) return kErrorInvalidParameter;
  Node parent_node = Node::kRoot;
  const char* parent_folder = g_fixture;
  if (parent != kLocalMachine) {
    OpenKey* k = KeyOf(parent);
    if (k == nullptr) return kErrorInvalidHandle;
    parent_node = k->node;
    parent_folder = k->folder;
  }
  bool from_folder = parent_node == Node::kFolder || (parent_node == Node::kRoot && g_fixture[0] != '\0');
  if (from_folder) {
    char folder[PATH_MAX];
    if (!JoinPath(parent_folder, path, folder, sizeof folder) || !IsFolder(folder))
      return kErrorFileNotFound;
    return ClaimKey(Node::kFolder, folder, key);
  }
  Node node;
  if (!MappedNode(parent_node, path, &node)) return kErrorFileNotFound;
  return ClaimKey(node, nullptr, key);
}

uint32_t registry_enum_key(RegistryKey key, uint32_t index, char* name, uint32_t* size) {
  if (key == kLocalMachine) {
    if (g_fixture[0] != '\0') return NthSubfolder(g_fixture, index, name, size);
    return kErrorNoMoreItems;  // the mapping lists nothing at its root
  }
  OpenKey* k = KeyOf(key);
  if (k == nullptr) return kErrorInvalidHandle;
  switch (k->node) {
    case Node::kFolder:
      return NthSubfolder(k->folder, index, name, size);
    case Node::kClass:
      if (index != 0 || !TunDevicePresent()) return kErrorNoMoreItems;
      if (sizeof kAdapterSubkey > *size) return kErrorMoreData;
      std::memcpy(name, kAdapterSubkey, sizeof kAdapterSubkey);
      *size = sizeof kAdapterSubkey - 1;
      return kErrorSuccess;
    default:
      return kErrorNoMoreItems;
  }
}

uint32_t registry_query_value(RegistryKey key, const char* value_name, uint32_t* type, void* data,
                              uint32_t* size) {
  if (value_name == nullptr) value_name = "";
  OpenKey* k = KeyOf(key);
  if (k == nullptr) return key == kLocalMachine ? kErrorFileNotFound : kErrorInvalidHandle;
  if (k->node == Node::kFolder) return FolderValue(k->folder, value_name, type, data, size);
  if (k->node == Node::kAdapter) return MappedValue(value_name, type, data, size);
  return kErrorFileNotFound;
}

uint32_t registry_close_key(RegistryKey key) {
  if (key == kLocalMachine) return kErrorSuccess;
  OpenKey* k = KeyOf(key);
  if (k == nullptr) return kErrorInvalidHandle;
  k->busy.store(false);
  --g_open_keys;
  return kErrorSuccess;
}

uint32_t open_registry_key_count() { return g_open_keys.load(); }

void set_registry_fixture_for_tests(const char* folder) {
  g_fixture[0] = '\0';
  if (folder != nullptr && std::strlen(folder) < sizeof g_fixture)
    std::memcpy(g_fixture, folder, std::strlen(folder) + 1);
}

void set_tun_device_for_tests(const char* path) {
  const char* device = path != nullptr ? path : kDefaultTunDevice;
  if (std::strlen(device) < sizeof g_tun_device) std::memcpy(g_tun_device, device, std::strlen(device) + 1);
}

}  // namespace platform
