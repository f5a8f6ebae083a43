#include "tools/standin_os.h"

#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

void StandinPrepareStreams() {
  // Text mode would write "\n" as "\r\n" and take Ctrl-Z as end of input.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}

namespace {

wchar_t wide_path[32768];

bool Utf8Of(const wchar_t* text, char* buffer, size_t size) {
  // Length -1 converts the terminator too; a buffer that is too small gives 0, hence false.
  return WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, static_cast<int>(size), nullptr, nullptr) > 0;
}

}  // namespace

bool StandinExecutableFolder(char* buffer, size_t size) {
  DWORD n = GetModuleFileNameW(nullptr, wide_path, sizeof wide_path / sizeof wide_path[0]);
  // A truncated path returns the full capacity, so n equal to it counts as failure.
  if (n == 0 || n >= sizeof wide_path / sizeof wide_path[0] || !Utf8Of(wide_path, buffer, size)) return false;
  char* slash = std::strrchr(buffer, '\\');
  if (slash == nullptr) return false;
  *slash = '\0';
  return true;
}

bool StandinCurrentFolder(char* buffer, size_t size) {
  DWORD n = GetCurrentDirectoryW(sizeof wide_path / sizeof wide_path[0], wide_path);
  return n > 0 && n < sizeof wide_path / sizeof wide_path[0] && Utf8Of(wide_path, buffer, size);
}

std::FILE* StandinOpen(const char* path, const char* mode) {
  wchar_t wide_mode[8];
  if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide_path, sizeof wide_path / sizeof wide_path[0]) <= 0 ||
      MultiByteToWideChar(CP_UTF8, 0, mode, -1, wide_mode, sizeof wide_mode / sizeof wide_mode[0]) <= 0)
    return nullptr;
  return _wfopen(wide_path, wide_mode);
}

unsigned long StandinProcessId() { return GetCurrentProcessId(); }

const char* StandinCommandLine() { return GetCommandLineA(); }

long StandinPriority() { return static_cast<long>(GetPriorityClass(GetCurrentProcess())); }

void StandinSleep(unsigned ms) { Sleep(ms); }

long StandinUnreadInput() {
  DWORD unread = 0;
  if (!PeekNamedPipe(GetStdHandle(STD_INPUT_HANDLE), nullptr, 0, nullptr, &unread, nullptr)) return -1;
  return static_cast<long>(unread);
}

#else
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

void StandinPrepareStreams() {}

bool StandinExecutableFolder(char* buffer, size_t size) {
  // readlink adds no terminator, so one byte is kept back for it.
  ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
  if (n <= 0) return false;
  buffer[n] = '\0';
  char* slash = std::strrchr(buffer, '/');
  if (slash == nullptr) return false;
  *slash = '\0';
  return true;
}

bool StandinCurrentFolder(char* buffer, size_t size) { return getcwd(buffer, size) != nullptr; }

std::FILE* StandinOpen(const char* path, const char* mode) { return std::fopen(path, mode); }

unsigned long StandinProcessId() { return static_cast<unsigned long>(getpid()); }

const char* StandinCommandLine() { return nullptr; }

long StandinPriority() {
  // -1 is also a valid nice value; clearing errno lets a caller tell it from an error.
  errno = 0;
  return getpriority(PRIO_PROCESS, 0);
}

void StandinSleep(unsigned ms) {
  timespec t = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

long StandinUnreadInput() {
  int unread = 0;
  return ioctl(0, FIONREAD, &unread) == 0 ? unread : -1;
}

#endif
