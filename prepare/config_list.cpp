/*
 * Fills the shared connection table in settings from a directory scan. BuildFileList records the
 * config files of config_dir at once and notes its subfolders, which it scans after that listing
 * is closed. For an accepted file, FillConnection stores name and folder and derives the log path
 * through MakeLogFileName. The count grows only after a record is filled, so a name from a
 * subfolder is compared with finished records.
 */
#include "prepare/config_list.h"

#include <cstring>

#include "core/bounded_text.h"
#include "core/fixed_names.h"
#include "core/print_message.h"
#include "core/records.h"

namespace {

constexpr int kMaxSubfolders = 50;
constexpr int kEntryDirectory = 2;
constexpr int kEntryConfigFile = 1;

// Builds "<a>\\<b>" in dst, cut to the field and terminated.
template <size_t N>
void JoinPath(char (&dst)[N], const char* a, const char* b) {
  CopyText(dst, a);
  AppendText(dst, "\\");
  AppendText(dst, b);
}

// Compares only as many characters as the name has: ".." matches at n = 2, ".a" and "..." do not,
// and an empty name counts as a dot entry.
bool IsDotEntry(const char* name) {
  size_t n = std::strlen(name);
  return std::strncmp(name, ".", n) == 0 || std::strncmp(name, "..", n) == 0;
}

}  // namespace

int ClassifyFindEntry(const platform::FindData& entry, const char* extension) {
  if (entry.attributes & platform::kFileAttributeDirectory) return kEntryDirectory;
  if (extension[0] == '\0') return kEntryConfigFile;
  // The index where the dot must stand: "a.ovpn" with "ovpn" gives 6 - 4 - 1 = 1. ".ovpn" gives 0
  // and is refused; a name shorter than the extension goes negative, hence the signed type.
  long p = static_cast<long>(strnlen(entry.file_name, sizeof entry.file_name)) -
           static_cast<long>(std::strlen(extension)) - 1;
  if (p < 1) return 0;
  if (entry.file_name[p] != '.') return 0;
  return std::strcmp(entry.file_name + p + 1, extension) == 0 ? kEntryConfigFile : 0;
}

int ConfigNameExists(const char* name) {
  for (int i = 0; i < settings.config_count; ++i) {
    if (std::strcmp(settings.connections[i].file_name, name) == 0) return 1;
  }
  return 0;
}

int MakeLogFileName(char* dst, size_t size, const char* name, const char* extension) {
  if (size == 0 || std::strlen(name) + 1 > size) return 0;
  CopyTextInto(dst, size, name);
  dst[size - 1] = '\0';
  for (size_t i = std::strlen(dst); i-- > 0;) {
    if (dst[i] == '\\') break;
    if (dst[i] == '.') {
      dst[i] = '\0';
      break;
    }
  }
  // The 2 is for the dot and the terminator: "abc" with "log" needs 3 + 3 + 2 = 8 bytes.
  if (std::strlen(dst) + std::strlen(extension) + 2 > size) {
    dst[0] = '\0';
    return 0;
  }
  AppendTextInto(dst, size, ".");
  AppendTextInto(dst, size, extension);
  return 1;
}

// The caller keeps index below MAX_CONNECTIONS. BuildFileList counts the record even when the
// result is 0, so a config without a log path stays listed.
int FillConnection(int index, const char* file_name, const char* folder) {
  Connection& r = settings.connections[index];
  PrintFormatted("filename %s", file_name);
  CopyText(r.file_name, file_name);
  CopyText(r.folder, folder);

  // Without a log name the record gets an empty log path (the monitor then
  // runs without a log), never the path that an earlier scan left there.
  // A path that would not fit is refused rather than cut: a cut path would
  // name some other file.
  char log_file[260];
  bool built = MakeLogFileName(log_file, sizeof log_file, r.file_name, kLogExtension) == 1 &&
               std::strlen(settings.log_dir) + 1 + std::strlen(log_file) < sizeof r.log_file_path;
  if (!built) {
    r.log_file_path[0] = '\0';
    PrintMessage("Error: cannot construct logfile-name!");
    return 0;
  }
  JoinPath(r.log_file_path, settings.log_dir, log_file);
  return 1;
}

int BuildFileList() {
  // Static, so these 13,000 bytes are not on the stack; scans must not overlap, and DialUp runs
  // its scan under dial_lock.
  static char subdir_table[kMaxSubfolders][260];
  int subfolder_count = 0;
  char find_string[260];
  platform::FindData find_obj;

  // ConfigNameExists searches only this many records, so the reset hides those of an earlier scan.
  // When config_dir cannot be listed, the table stays empty.
  settings.config_count = 0;
  JoinPath(find_string, settings.config_dir, "*");

  platform::Handle listing = platform::find_first_file(find_string, &find_obj);
  if (listing == platform::kInvalidHandle) return 1;

  do {
    if (settings.config_count >= MAX_CONNECTIONS) {
      PrintMessage("Error: too many configs!");
      break;
    }
    int kind = ClassifyFindEntry(find_obj, settings.ext_string);
    if (kind == kEntryConfigFile) {
      FillConnection(settings.config_count, find_obj.file_name, settings.config_dir);
      ++settings.config_count;
    } else if (kind == kEntryDirectory && !IsDotEntry(find_obj.file_name) &&
               subfolder_count < kMaxSubfolders) {
      JoinPath(subdir_table[subfolder_count], settings.config_dir, find_obj.file_name);
      ++subfolder_count;
    }
  } while (platform::find_next_file(listing, &find_obj));
  platform::find_close(listing);

  for (int s = 0; s < subfolder_count; ++s) {
    const char* folder = subdir_table[s];
    JoinPath(find_string, folder, "*");
    listing = platform::find_first_file(find_string, &find_obj);
    if (listing == platform::kInvalidHandle) continue;
    do {
      if (settings.config_count >= MAX_CONNECTIONS) {
        PrintMessage("Error: too many configs!");
        platform::find_close(listing);
        return 1;
      }
      // In a do-while, continue goes to the condition, so find_next_file still moves on.
      if (ClassifyFindEntry(find_obj, settings.ext_string) != kEntryConfigFile) continue;
      // The first file of a name wins, so one in config_dir goes before its namesake in a
      // subfolder.
      if (ConfigNameExists(find_obj.file_name)) {
        PrintMessage("Error: Config filename already exists!");
        continue;
      }
      FillConnection(settings.config_count, find_obj.file_name, folder);
      ++settings.config_count;
    } while (platform::find_next_file(listing, &find_obj));
    platform::find_close(listing);
  }
  return 1;
}
