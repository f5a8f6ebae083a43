// Fuzz target: the config list's name rules (which directory entries are
// config files, the log file name made from a config file's name, and the
// log path a connection record gets) against the model, on names of every
// length, with every buffer exactly as large as the rules allow.
//
// Input layout:
//   byte 0       bit 0: the entry is a directory; bits 1-6: a record index
//   bytes 1-2    the log name buffer's size, little-endian, taken mod 300
//   then four texts, each up to a NUL byte: the entry's name, the
//   extension, the log folder and the config folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/captured_messages.h"
#include "fuzz/config_names_model.h"
#include "core/bounded_text.h"
#include "core/records.h"
#include "prepare/config_list.h"

namespace {

std::string TakeText(const uint8_t*& p, const uint8_t* end, size_t most) {
  std::string text;
  while (p < end && *p != 0) text += static_cast<char>(*p++);
  if (p < end) ++p;
  if (text.size() > most) text.resize(most);
  return text;
}

[[noreturn]] void Wrong(const char* rule, const std::string& name, const std::string& detail) {
  std::fprintf(stderr, "%s of [%s] (%zu characters): %s\n", rule, name.c_str(), name.size(), detail.c_str());
  std::abort();
}

void CheckEntryKind(bool directory, const std::string& name, const std::string& extension) {
  platform::FindData entry;
  std::memset(&entry, 0, sizeof entry);
  entry.attributes = directory ? platform::kFileAttributeDirectory : 0x20;
  CopyText(entry.file_name, name.c_str());
  int got = ClassifyFindEntry(entry, extension.c_str());
  int want = ModelEntryKind(directory, name.substr(0, sizeof entry.file_name - 1), extension);
  if (got != want) Wrong("entry kind", name, "got " + std::to_string(got) + ", want " + std::to_string(want));
}

void CheckLogFileName(size_t size, const std::string& name, const std::string& extension) {
  // Exactly `size` bytes (one sentinel byte when it is 0, never written).
  std::unique_ptr<char[]> dst(new char[size == 0 ? 1 : size]);
  std::memset(dst.get(), '\x5A', size == 0 ? 1 : size);
  int got = MakeLogFileName(dst.get(), size, name.c_str(), extension.c_str());
  std::string want;
  bool cleared = false;
  bool built = ModelLogFileName(size, name, extension, &want, &cleared);
  if (got != (built ? 1 : 0)) Wrong("log file name", name, "result " + std::to_string(got));
  if (built) {
    if (strnlen(dst.get(), size) == size || want != dst.get()) Wrong("log file name", name, "built [" + want + "]");
  } else if (cleared) {
    if (dst[0] != '\0') Wrong("log file name", name, "not emptied");
  } else {
    for (size_t i = 0; i < (size == 0 ? 1 : size); ++i)
      if (dst[i] != '\x5A') Wrong("log file name", name, "buffer touched");
  }
}

void CheckConnectionRecord(int index, const std::string& name, const std::string& log_dir,
                           const std::string& folder) {
  CopyText(settings.log_dir, log_dir.c_str());
  Connection& r = settings.connections[index];
  CopyText(r.log_file_path, "left by an earlier scan");
  TakeCapturedMessages();
  int got = FillConnection(index, name.c_str(), folder.c_str());
  std::string printed = TakeCapturedMessages();

  std::string want_path;
  bool built = ModelLogFilePath(settings.log_dir, name, &want_path);
  std::string want_printed = "filename " + name + (built ? "" : "Error: cannot construct logfile-name!\n");
  if (got != (built ? 1 : 0)) Wrong("log path", name, "result " + std::to_string(got));
  if (printed != want_printed) Wrong("log path", name, "printed [" + printed + "]");
  if (r.file_name != name || r.folder != folder) Wrong("log path", name, "name or folder not stored");
  if (r.log_file_path != (built ? want_path : std::string())) Wrong("log path", name, r.log_file_path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool directory = (data[0] & 1) != 0;
  const int index = ((data[0] >> 1) & 63) % MAX_CONNECTIONS;
  const size_t buffer_size = (static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8) % 300;
  const uint8_t* p = data + 3;
  const uint8_t* end = data + size;
  // The platform's listing gives names of at most 259 characters; the
  // extension setting holds 15, the folders 259.
  std::string name = TakeText(p, end, 259);
  std::string extension = TakeText(p, end, 15);
  std::string log_dir = TakeText(p, end, 259);
  std::string folder = TakeText(p, end, 259);

  CheckEntryKind(directory, name, extension);
  CheckLogFileName(buffer_size, name, extension);
  CheckConnectionRecord(index, name, log_dir, folder);
  return 0;
}
