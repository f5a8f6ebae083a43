/*
 * Turns a relay's request into something the agent can run, or rejects it. One function maps a
 * drive Z: folder to a Unix path, the other splits the command line and compares it argument by
 * argument with the two accepted forms.
 */
#include "tools/bridge/agent_request.h"

#include <cstring>

namespace agent {
namespace {

// Not empty, not an option ('-' first), no folder.
bool IsPlainName(const char* name) {
  return name[0] != '\0' && name[0] != '-' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
         std::strpbrk(name, "/\\") == nullptr;
}

}  // namespace

bool UnixPathOfWinePath(const char* wine_path, char* out, size_t out_size) {
  if ((wine_path[0] != 'Z' && wine_path[0] != 'z') || wine_path[1] != ':' || wine_path[2] != '\\') return false;
  // The backslash after the colon is kept and becomes the leading '/'.
  const char* rest = wine_path + 2;
  size_t n = std::strlen(rest);
  if (n + 1 > out_size) return false;
  for (size_t i = 0; i <= n; ++i) out[i] = rest[i] == '\\' ? '/' : rest[i];
  return true;
}

bool AcceptCommandLine(const char* line, platform::posix::ArgumentVector* args, const char** event) {
  if (!platform::posix::split_command_line(line, args)) return false;
  char** argv = args->argv;
  *event = nullptr;
  // argv[0] is not compared, since StartBridge replaces it with the bridge's path.
  if (args->argc == 2) return std::strcmp(argv[1], "--version") == 0;
  if (args->argc != 6 || std::strcmp(argv[1], "--service") != 0 || std::strcmp(argv[3], "0") != 0 ||
      std::strcmp(argv[4], "--config") != 0 || !IsPlainName(argv[2]) || !IsPlainName(argv[5]))
    return false;
  *event = argv[2];
  return true;
}

}  // namespace agent
