/*
 * Gives the process a temporary folder of its own, and helpers that fill, list, read and empty
 * config/ in it. The first EnterWorkFolder creates that folder; later calls change into it again.
 * The paths are relative, so the helpers reach these files only between EnterWorkFolder and
 * LeaveWorkFolder.
 */
#include "fuzz/config_rewrite_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

const char kFuzzConfigFolder[] = "config";
const char kFuzzConfigFile[] = "config/ovpn.ovpn";
const char kFuzzRecoveryFile[] = "config/ovpn.ovpn.recovery";

namespace {

std::string work_folder;
int started_in = -1;  // the folder the fuzzer was started in

void RemoveWorkFolder() {
  std::error_code ignored;
  if (!work_folder.empty()) std::filesystem::remove_all(work_folder, ignored);
}

}  // namespace

void EnterWorkFolder() {
  // Opened before the first chdir, while "." still means the starting folder.
  if (started_in < 0) started_in = open(".", O_RDONLY | O_DIRECTORY);
  if (work_folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    struct stat shm;
    const char* folder = tmp != nullptr ? tmp : stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(folder) + "/kavo-fuzz-rewrite-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (started_in < 0 || mkdtemp(name.data()) == nullptr) {
      std::perror("work folder");
      std::abort();
    }
    work_folder = name.data();
    // std::abort skips this handler, so an aborted run leaves its folder on the disk.
    std::atexit(RemoveWorkFolder);
  }
  if (chdir(work_folder.c_str()) != 0) std::abort();
  mkdir(kFuzzConfigFolder, 0755);
}

void LeaveWorkFolder() {
  if (fchdir(started_in) != 0) std::abort();
}

std::vector<std::string> ConfigFolderEntries() {
  std::vector<std::string> names;
  DIR* dir = opendir(kFuzzConfigFolder);
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

void EmptyConfigFolder() {
  for (const std::string& name : ConfigFolderEntries()) {
    std::string path = std::string(kFuzzConfigFolder) + "/" + name;
    // unlink fails on a folder; rmdir then removes it if it is empty.
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
  }
}

void WriteFile(const char* path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string RecordedOldBytes(const std::string& record) {
  if (record.size() < 80) return "";
  uint64_t length = 0;
  // Highest byte first: bytes 05 01 and six zeros give 0x0105, or 261.
  for (int i = 7; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(record[16 + i]);
  // The size check above keeps the subtraction from wrapping. A 300-byte record with length 261
  // has only 220 bytes after its header, so the result is empty.
  return length <= record.size() - 80 ? record.substr(80, static_cast<size_t>(length)) : "";
}
