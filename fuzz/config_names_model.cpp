#include "fuzz/config_names_model.h"

namespace {

constexpr size_t kPathField = 260;

}  // namespace

int ModelEntryKind(bool directory, const std::string& name, const std::string& extension) {
  if (directory) return 2;
  if (extension.empty()) return 1;
  // At least one character before the dot.
  if (name.size() < extension.size() + 2) return 0;
  size_t dot = name.size() - extension.size() - 1;
  if (name[dot] != '.') return 0;
  return name.compare(dot + 1, std::string::npos, extension) == 0 ? 1 : 0;
}

bool ModelLogFileName(size_t size, const std::string& name, const std::string& extension, std::string* out,
                      bool* out_cleared) {
  *out_cleared = false;
  if (size == 0 || name.size() + 1 > size) return false;
  std::string base = name;
  // The extension is what follows the last '.', unless a '\\' comes after it.
  for (size_t i = base.size(); i-- > 0;) {
    if (base[i] == '\\') break;
    if (base[i] == '.') {
      base.resize(i);
      break;
    }
  }
  if (base.size() + extension.size() + 2 > size) {
    *out_cleared = true;
    return false;
  }
  *out = base + "." + extension;
  return true;
}

bool ModelLogFilePath(const std::string& log_dir, const std::string& file_name, std::string* path) {
  std::string log_name;
  bool cleared = false;
  if (!ModelLogFileName(kPathField, file_name, "log", &log_name, &cleared)) return false;
  std::string whole = log_dir + "\\" + log_name;
  // Refused rather than cut: a cut path would name some other file.
  if (whole.size() + 1 > kPathField) return false;
  *path = whole;
  return true;
}
