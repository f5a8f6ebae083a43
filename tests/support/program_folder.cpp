#include "tests/support/program_folder.h"

#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

std::filesystem::path ProgramFolder() {
#if defined(_WIN32)
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::string(path, n)).parent_path();
#else
  // The link leads to the executable itself, hence the parent.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

std::filesystem::path BuiltProgram(const std::string& name) {
#if defined(_WIN32)
  return ProgramFolder() / (name + ".exe");
#else
  return ProgramFolder() / name;
#endif
}

std::filesystem::path StandinEnginePath() { return BuiltProgram("kavo-standin-engine"); }
