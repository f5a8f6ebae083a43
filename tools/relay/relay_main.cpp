// The relay: placed as bin\openvpn.exe in a working folder under Wine, it
// is the engine that the DLL launches. It proves to the agent on the Linux
// side that it holds the agent's key and has the agent prove the same
// (relay_protocol.h), then carries its command line, its working folder,
// its standard input and output and the named exit event to the agent,
// which runs the real engine through the bridge, and exits with the
// engine's exit code. When the plug-in closes its end of the input pipe or
// of the output pipe, the relay exits at once; the agent then stops the
// engine. File names are wide, so that any folder works; what goes to the
// agent and to the output is UTF-8.
#include "tools/relay/relay_link.h"  // winsock2.h, which must come before windows.h

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "tools/relay/relay_protocol.h"

namespace {

constexpr DWORD kLongPath = 32768;
char frame_data[relay::kMaxFrameData];

// Why the relay cannot run, as one line of the engine's output, then the
// engine's own last line for a start that fails.
int CannotRun(const char* format, ...) {
  std::fputs("relay: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\n%s\n", relay::kEngineFatalLine);
  std::fflush(stderr);
  return 1;
}

bool ToUtf8(const wchar_t* text, char* out, size_t out_size) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, static_cast<int>(out_size), nullptr, nullptr);
  return n > 0;
}

// The key file beside this program, as a wide path and as UTF-8 for
// messages.
bool KeyFilePath(wchar_t* path, DWORD path_size, char* shown, size_t shown_size) {
  DWORD n = GetModuleFileNameW(nullptr, path, path_size);
  wchar_t* slash = n > 0 && n < path_size ? std::wcsrchr(path, L'\\') : nullptr;
  const wchar_t kName[] = L"kavo-relay.key";
  if (slash == nullptr || static_cast<size_t>(slash + 1 - path) + sizeof kName / sizeof kName[0] > path_size)
    return false;
  std::wmemcpy(slash + 1, kName, sizeof kName / sizeof kName[0]);
  return ToUtf8(path, shown, shown_size);
}

// "PORT KEY" from the key file.
bool ReadKeyFile(const wchar_t* path, unsigned* port, unsigned char key[relay::kKeyBytes]) {
  std::FILE* file = _wfopen(path, L"rb");
  if (file == nullptr) return false;
  char digits[relay::kSecretDigits + 2] = {};
  int fields = std::fscanf(file, "%u %65s", port, digits);
  std::fclose(file);
  bool ok = fields == 2 && *port != 0 && *port <= 65535 && relay::DecodeKey(digits, key);
  SecureZeroMemory(digits, sizeof digits);
  return ok;
}

DWORD WINAPI ForwardInput(void*) {
  static char buffer[4096];
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD got = 0;
  while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0)
    if (!relay::SendFrame(relay::kInput, buffer, got)) break;
  relay::SendFrame(relay::kInputClosed, nullptr, 0);
  ExitProcess(1);
}

DWORD WINAPI ForwardExitEvent(void* event) {
  if (WaitForSingleObject(static_cast<HANDLE>(event), INFINITE) == WAIT_OBJECT_0)
    relay::SendFrame(relay::kExitEvent, nullptr, 0);
  return 0;
}

bool WriteAll(HANDLE output, const char* bytes, DWORD size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(output, bytes, size, &written, nullptr) || written == 0) return false;
    bytes += written;
    size -= written;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  static wchar_t key_path[kLongPath];
  static char shown_path[3 * kLongPath] = "kavo-relay.key beside the relay";
  unsigned port = 0;
  unsigned char key[relay::kKeyBytes];
  if (!KeyFilePath(key_path, kLongPath, shown_path, sizeof shown_path) || !ReadKeyFile(key_path, &port, key))
    return CannotRun("no usable key file %s (is kavo-agent running for this folder?)", shown_path);
  HANDLE exit_event = nullptr;
  if (argc >= 3 && std::strcmp(argv[1], "--service") == 0) {
    exit_event = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
    if (exit_event == nullptr) return CannotRun("no exit event \"%s\" (error %lu)", argv[2], GetLastError());
  }
  relay::Link link = relay::ConnectToAgent(port, key);
  SecureZeroMemory(key, sizeof key);
  switch (link) {
    case relay::Link::kProved: break;
    case relay::Link::kUnreachable:
      return CannotRun("cannot reach the agent on 127.0.0.1:%u: kavo-agent has ended and its key file %s is stale",
                       port, shown_path);
    case relay::Link::kNotProved:
      return CannotRun("the agent on port %u did not prove the key of %s: it is another program (the key file "
                       "is stale) or another agent's",
                       port, shown_path);
    case relay::Link::kFailed:
      return CannotRun("cannot prove the key to the agent on port %u (error %lu)", port, GetLastError());
  }
  static char line[3 * kLongPath];
  static wchar_t wide_folder[kLongPath];
  static char folder[3 * kLongPath];
  DWORD folder_size = GetCurrentDirectoryW(kLongPath, wide_folder);
  if (!ToUtf8(GetCommandLineW(), line, sizeof line) || folder_size == 0 || folder_size >= kLongPath ||
      !ToUtf8(wide_folder, folder, sizeof folder))
    return CannotRun("cannot read the command line or the working folder (error %lu)", GetLastError());
  if (!relay::SendFrame(relay::kCommandLine, line, static_cast<uint32_t>(std::strlen(line))) ||
      !relay::SendFrame(relay::kWorkingFolder, folder, static_cast<uint32_t>(std::strlen(folder))))
    return CannotRun("the agent on port %u closed the connection", port);
  if (CreateThread(nullptr, 0, ForwardInput, nullptr, 0, nullptr) == nullptr ||
      (exit_event != nullptr && CreateThread(nullptr, 0, ForwardExitEvent, exit_event, 0, nullptr) == nullptr))
    return CannotRun("cannot start a thread (error %lu)", GetLastError());

  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  unsigned char type = 0;
  uint32_t length = 0;
  while (relay::ReceiveFrame(&type, frame_data, &length)) {
    if (type == relay::kOutput && !WriteAll(output, frame_data, length)) ExitProcess(1);
    if (type == relay::kExitCode && length == 4)
      ExitProcess(relay::DecodeLength(reinterpret_cast<unsigned char*>(frame_data)));
  }
  std::fprintf(stderr, "relay: the agent on port %u closed the connection before the engine ended\n", port);
  std::fflush(stderr);
  ExitProcess(1);
}
