/*
 * Tries each absolute PATH entry in order and falls back to the default path, copying the first
 * program found to the caller's buffer.
 */
#include "tools/bridge/real_engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace bridge {

namespace {

bool IsProgram(const char* path) {
  // stat follows links, so a link to a program counts. The file type matters because folders can
  // have the execute bit too.
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

bool Use(const char* candidate, char* path, size_t size) {
  int n = std::snprintf(path, size, "%s", candidate);
  // A path cut to fit would name another file, so it counts as not found.
  return n > 0 && static_cast<size_t>(n) < size;
}

}  // namespace

bool FindRealEngine(const char* path_variable, char* path, size_t size) {
  const char* entry = path_variable == nullptr ? "" : path_variable;
  while (*entry != '\0') {
    const char* end = std::strchr(entry, ':');
    size_t length = end == nullptr ? std::strlen(entry) : static_cast<size_t>(end - entry);
    if (length > 0 && entry[0] == '/') {
      char candidate[4096];
      int n = std::snprintf(candidate, sizeof candidate, "%.*s/openvpn", static_cast<int>(length), entry);
      if (n > 0 && static_cast<size_t>(n) < sizeof candidate && IsProgram(candidate))
        return Use(candidate, path, size);
    }
    if (end == nullptr) break;
    entry = end + 1;
  }
  return IsProgram(kDefaultEnginePath) && Use(kDefaultEnginePath, path, size);
}

}  // namespace bridge
