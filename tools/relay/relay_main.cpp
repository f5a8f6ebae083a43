// The relay: placed as bin\openvpn.exe in a working folder under Wine, it
// is the engine that the DLL launches. It carries its command line, its
// working folder, its standard input and output and the named exit event
// to the agent on the Linux side (relay_protocol.h), which runs the real
// engine through the bridge, and exits with the engine's exit code. When
// the plug-in closes its end of the input pipe or of the output pipe, the
// relay exits at once; the agent then stops the engine.
#include "tools/relay/relay_link.h"  // winsock2.h, which must come before windows.h

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "tools/relay/relay_protocol.h"

namespace {

char frame_data[relay::kMaxFrameData];

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "PORT SECRET" from the key file beside this program.
bool ReadKeyFile(char* path, size_t path_size, unsigned* port, char* secret) {
  DWORD n = GetModuleFileNameA(nullptr, path, static_cast<DWORD>(path_size));
  char* slash = n > 0 && n < path_size ? std::strrchr(path, '\\') : nullptr;
  if (slash == nullptr || static_cast<size_t>(slash + 1 - path) + sizeof relay::kKeyFileName > path_size)
    return false;
  std::memcpy(slash + 1, relay::kKeyFileName, sizeof relay::kKeyFileName);
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  int fields = std::fscanf(file, "%u %64s", port, secret);
  std::fclose(file);
  if (fields != 2 || *port == 0 || *port > 65535 || std::strlen(secret) != relay::kSecretDigits) return false;
  for (size_t i = 0; i < relay::kSecretDigits; ++i)
    if (!IsHexDigit(secret[i])) return false;
  return true;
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
  char key_path[MAX_PATH + sizeof relay::kKeyFileName] = "kavo-relay.key beside the relay";
  unsigned port = 0;
  char secret[relay::kSecretDigits + 1] = {};
  if (!ReadKeyFile(key_path, sizeof key_path, &port, secret)) {
    std::fprintf(stderr, "relay: no usable key file %s (is kavo-agent running?)\n", key_path);
    return 1;
  }
  HANDLE exit_event = nullptr;
  if (argc >= 3 && std::strcmp(argv[1], "--service") == 0) {
    exit_event = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
    if (exit_event == nullptr) {
      std::fprintf(stderr, "relay: no exit event \"%s\" (error %lu)\n", argv[2], GetLastError());
      return 1;
    }
  }
  if (!relay::ConnectToAgent(port, secret)) {
    std::fprintf(stderr, "relay: cannot reach the agent on 127.0.0.1:%u\n", port);
    return 1;
  }
  SecureZeroMemory(secret, sizeof secret);
  const char* line = GetCommandLineA();
  char folder[MAX_PATH];
  DWORD folder_size = GetCurrentDirectoryA(sizeof folder, folder);
  if (folder_size == 0 || folder_size >= sizeof folder) return 1;
  if (!relay::SendFrame(relay::kCommandLine, line, static_cast<uint32_t>(std::strlen(line))) ||
      !relay::SendFrame(relay::kWorkingFolder, folder, folder_size))
    return 1;
  if (CreateThread(nullptr, 0, ForwardInput, nullptr, 0, nullptr) == nullptr) return 1;
  if (exit_event != nullptr && CreateThread(nullptr, 0, ForwardExitEvent, exit_event, 0, nullptr) == nullptr)
    return 1;

  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  unsigned char type = 0;
  uint32_t length = 0;
  while (relay::ReceiveFrame(&type, frame_data, &length)) {
    if (type == relay::kOutput && !WriteAll(output, frame_data, length)) ExitProcess(1);
    if (type == relay::kExitCode && length == 4)
      ExitProcess(relay::DecodeLength(reinterpret_cast<unsigned char*>(frame_data)));
  }
  return 1;
}
