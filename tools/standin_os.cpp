#include "tools/standin_os.h"

#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

void StandinPrepareStreams() {
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}

bool StandinExecutableFolder(char* buffer, size_t size) {
  DWORD n = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(size));
  if (n == 0 || n >= size) return false;
  char* slash = std::strrchr(buffer, '\\');
  if (slash == nullptr) return false;
  *slash = '\0';
  return true;
}

bool StandinCurrentFolder(char* buffer, size_t size) {
  DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(size), buffer);
  return n > 0 && n < size;
}

unsigned long StandinProcessId() { return GetCurrentProcessId(); }

const char* StandinCommandLine() { return GetCommandLineA(); }

long StandinPriority() { return static_cast<long>(GetPriorityClass(GetCurrentProcess())); }

void StandinSleep(unsigned ms) { Sleep(ms); }

#else
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

void StandinPrepareStreams() {}

bool StandinExecutableFolder(char* buffer, size_t size) {
  ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
  if (n <= 0) return false;
  buffer[n] = '\0';
  char* slash = std::strrchr(buffer, '/');
  if (slash == nullptr) return false;
  *slash = '\0';
  return true;
}

bool StandinCurrentFolder(char* buffer, size_t size) { return getcwd(buffer, size) != nullptr; }

unsigned long StandinProcessId() { return static_cast<unsigned long>(getpid()); }

const char* StandinCommandLine() { return nullptr; }

long StandinPriority() {
  errno = 0;
  return getpriority(PRIO_PROCESS, 0);
}

void StandinSleep(unsigned ms) {
  timespec t = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}
#endif
