// Fuzz target: the config file rewrite on random files, servers and ports.
// The file must end up either rewritten whole, byte for byte as the model
// says, or left byte for byte as it was, with no other file left behind;
// every failure prints an error message, a success prints nothing. A file
// with a NUL byte in a piece may also be refused whole (see the model).
// A new-text file left from before is used up by a rewrite that writes the
// new text, and left as it was by one that fails before.
//
// Input layout:
//   byte 0       bit 0: there is no config file; bit 1: it is a folder;
//                bit 2: a new-text file is left from before;
//                bit 3: the replace of the file by the new text fails
//   bytes 1-4    the port, a little-endian signed 32-bit number
//   server       up to a NUL byte
//   the rest     the config file's bytes
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/captured_messages.h"
#include "fuzz/config_rewrite_model.h"
#include "platform/platform.h"
#include "prepare/config_rewrite.h"

namespace {

using Failure = RewriteExpected::Failure;

std::string work_folder;
int started_in = -1;  // the folder the fuzzer was started in

void RemoveWorkFolder() {
  std::error_code ignored;
  if (!work_folder.empty()) std::filesystem::remove_all(work_folder, ignored);
}

// A folder of this process's own, with config/ in it. The rewrite runs
// with it as the current folder; the fuzzer's own relative paths (corpus,
// findings) are used between runs, in the folder it was started in.
void EnterWorkFolder() {
  if (started_in < 0) started_in = open(".", O_RDONLY | O_DIRECTORY);
  if (work_folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/kavo-fuzz-rewrite-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (started_in < 0 || mkdtemp(name.data()) == nullptr) {
      std::perror("work folder");
      std::abort();
    }
    work_folder = name.data();
    std::atexit(RemoveWorkFolder);
  }
  if (chdir(work_folder.c_str()) != 0) std::abort();
}

void LeaveWorkFolder() {
  if (fchdir(started_in) != 0) std::abort();
}

const char kConfigFolder[] = "config";
const char kConfigFile[] = "config/ovpn.ovpn";
const char* const kNewTextFile = kNewConfigTextPath + 2;  // without "./"
const char kReplaceFailedMessage[] = "Error: Failed to replace the file\nlast error = 8\n";

std::vector<std::string> ConfigFolderEntries() {
  std::vector<std::string> names;
  DIR* dir = opendir(kConfigFolder);
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

void WriteFile(const char* path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A fresh config/ holding the file as `before` says, and the new-text file
// left from before when `left_over` is not null.
void PutConfigFolder(const ConfigFileBefore& before, const std::string* left_over) {
  mkdir(kConfigFolder, 0755);
  for (const std::string& name : ConfigFolderEntries()) {
    std::string path = std::string(kConfigFolder) + "/" + name;
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
  }
  if (left_over != nullptr) WriteFile(kNewTextFile, *left_over);
  if (!before.exists) return;
  if (before.is_folder) {
    mkdir(kConfigFile, 0755);
    return;
  }
  WriteFile(kConfigFile, before.bytes);
}

[[noreturn]] void Wrong(const char* what, int result, const std::string& printed, const std::string& file) {
  std::fprintf(stderr, "config rewrite: %s\n  result %d, printed [%s]\n  file (%zu bytes) [%s]\n", what,
               result, printed.c_str(), file.size(), file.c_str());
  std::abort();
}

// The message that each failure must print: exact where the rewrite's rules
// give it, else any one error line.
bool PrintedFor(Failure failure, const std::string& printed) {
  switch (failure) {
    case Failure::kNone:
      return printed.empty();
    case Failure::kNoRemote:
      return printed == "Error: NO such string\n";
    case Failure::kNoFile:
      return printed == "Error: Failed to open the file\nlast error = 2\n";
    case Failure::kReplaceFailed:
      return printed == kReplaceFailedMessage;
    default:
      return printed.compare(0, 7, "Error: ") == 0 && printed.back() == '\n' &&
             printed.find('\n') == printed.size() - 1 && printed != "Error: NO such string\n";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  EnterWorkFolder();
  ConfigFileBefore before;
  before.exists = (data[0] & 1) == 0;
  before.is_folder = (data[0] & 2) != 0;
  const bool new_text_left = (data[0] & 4) != 0;
  before.replace_fails = (data[0] & 8) != 0;
  uint32_t raw_port = static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
                      static_cast<uint32_t>(data[3]) << 16 | static_cast<uint32_t>(data[4]) << 24;
  int port = static_cast<int>(raw_port);
  const char* p = reinterpret_cast<const char*>(data) + 5;
  const char* end = reinterpret_cast<const char*>(data) + size;
  std::string server;
  while (p < end && *p != '\0') server += *p++;
  if (p < end) ++p;
  before.bytes.assign(p, end);

  // Longer than any new text, so that a new text written over it without
  // emptying it first would keep some of it.
  const std::string left_over =
      std::string(before.bytes.rbegin(), before.bytes.rend()) + std::string(1100, 'L');
  PutConfigFolder(before, new_text_left ? &left_over : nullptr);
  RewriteExpected expected = ExpectedRewrite(before, server, port);
  TakeCapturedMessages();
  if (before.replace_fails) platform::fail_call_for_tests(platform::Fault::FileReplace, 1);
  int result = RewriteRemoteLines(server.c_str(), port);
  platform::fail_call_for_tests(platform::Fault::FileReplace, 0);
  std::string printed = TakeCapturedMessages();
  std::string file = before.exists && !before.is_folder ? ReadFile(kConfigFile) : std::string();

  const bool unchanged = !before.exists || before.is_folder || file == before.bytes;
  if (expected.nul_in_text && result == 0) {
    // Refused for its NUL byte: any error message, the file untouched.
    if (!PrintedFor(Failure::kReadError, printed) && !PrintedFor(expected.failure, printed))
      Wrong("wrong message", result, printed, file);
    if (!unchanged) Wrong("a failed rewrite changed the file", result, printed, file);
  } else {
    if (result != (expected.failure == Failure::kNone ? 1 : 0)) Wrong("wrong result", result, printed, file);
    if (!PrintedFor(expected.failure, printed)) Wrong("wrong message", result, printed, file);
    if (expected.failure == Failure::kNone && file != expected.file)
      Wrong("file not rewritten as the rules say", result, printed, file);
    if (expected.failure != Failure::kNone && !unchanged) Wrong("a failed rewrite changed the file", result, printed, file);
  }
  // The messages are checked: a rewrite that printed neither of these
  // failed before it wrote anything.
  const bool wrote_new_text = result == 1 || printed == kReplaceFailedMessage;
  const bool left_over_stays = new_text_left && !wrote_new_text;
  if (left_over_stays && ReadFile(kNewTextFile) != left_over)
    Wrong("the new-text file left from before was changed", result, printed, file);
  std::vector<std::string> entries = ConfigFolderEntries();
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> expected_entries;
  if (before.exists) expected_entries.push_back(std::strrchr(kConfigFile, '/') + 1);
  if (left_over_stays) expected_entries.push_back(std::strrchr(kNewTextFile, '/') + 1);
  std::sort(expected_entries.begin(), expected_entries.end());
  if (entries != expected_entries) Wrong("a file was left behind or taken away", result, printed, file);
  LeaveWorkFolder();
  return 0;
}
