#include <windows.h>

#include "platform/platform.h"

namespace platform {

std::FILE* open_file(const char* path, const char* mode) { return std::fopen(path, mode); }

// The folder's access rules apply to the new file, as to the old one.
std::FILE* create_replacement_file(const char* path) { return std::fopen(path, "w"); }

bool replace_file(const char* from, const char* to) {
  if (injected_failure(Fault::FileReplace)) return false;
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

namespace {

void CopyFindData(const WIN32_FIND_DATAA& from, FindData* to) {
  to->attributes = from.dwFileAttributes;
  static_assert(sizeof to->file_name == sizeof from.cFileName, "same name width");
  for (size_t i = 0; i < sizeof to->file_name; ++i) to->file_name[i] = from.cFileName[i];
  to->file_name[sizeof to->file_name - 1] = '\0';
}

}  // namespace

Handle find_first_file(const char* pattern, FindData* data) {
  WIN32_FIND_DATAA found;
  HANDLE listing = FindFirstFileA(pattern, &found);
  if (listing != INVALID_HANDLE_VALUE) CopyFindData(found, data);
  return listing;
}

bool find_next_file(Handle listing, FindData* data) {
  WIN32_FIND_DATAA found;
  if (!FindNextFileA(listing, &found)) return false;
  CopyFindData(found, data);
  return true;
}

bool find_close(Handle listing) { return FindClose(listing) != 0; }

}  // namespace platform
