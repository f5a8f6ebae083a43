// POSIX libraries: the stand-ins for RICHED20.DLL and shell32.dll, dlopen
// for the others, and the refusal hook.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace {

using platform::Handle;

// Loads are counted on a single module. Two loads give one handle and raise the open handle count
// by one, the first free leaves the module findable, and the second removes it, so a third free of
// the same value is refused.
TEST(PosixLibrary, RichEditStandInIsCountedLikeAWin32Module) {
  uint32_t start = platform::open_handle_count();
  // Zeroed first, so that the error read after the lookup can only have been set by that lookup.
  platform::set_last_error(0);
  EXPECT_EQ(platform::get_module_handle("RICHED20.DLL"), nullptr);
  EXPECT_EQ(platform::last_error(), platform::kErrorModNotFound);

  Handle first = platform::load_library("RICHED20.DLL");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(platform::get_module_handle("riched20.dll"), first);
  Handle second = platform::load_library("Riched20.dll");
  EXPECT_EQ(second, first);  // one module, loaded twice
  EXPECT_EQ(platform::get_proc_address(first, "DllGetVersion"), nullptr);
  EXPECT_EQ(platform::open_handle_count(), start + 1);

  EXPECT_FALSE(platform::close_handle(first));  // a module is freed, not closed
  EXPECT_EQ(platform::last_error(), platform::kErrorInvalidHandle);
  EXPECT_TRUE(platform::free_library(first));
  EXPECT_EQ(platform::get_module_handle("RICHED20.DLL"), first);
  EXPECT_TRUE(platform::free_library(second));
  EXPECT_EQ(platform::get_module_handle("RICHED20.DLL"), nullptr);
  EXPECT_FALSE(platform::free_library(first));
  EXPECT_EQ(platform::last_error(), platform::kErrorInvalidHandle);
  EXPECT_EQ(platform::open_handle_count(), start);
}

TEST(PosixLibrary, ShellStandInReportsVersionSix) {
  Handle shell = platform::load_library("SHELL32.DLL");
  ASSERT_NE(shell, nullptr);
  using Proc = int32_t (*)(platform::DllVersionInfo*);
  Proc proc = reinterpret_cast<Proc>(platform::get_proc_address(shell, "DllGetVersion"));
  ASSERT_NE(proc, nullptr);
  // 20 is the record's size, five 32-bit fields. The 7 is put where the build number goes, so that
  // the zero found there later proves that the call wrote the field.
  platform::DllVersionInfo info = {20, 0, 0, 7, 0};
  EXPECT_EQ(proc(&info), 0);
  EXPECT_EQ(info.cbSize, 20u);
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwBuildNumber, 0u);
  EXPECT_EQ(info.dwPlatformID, 1u);
  // 16 is one field short of the record. The call must answer with a negative result and leave the
  // fields as they were.
  platform::DllVersionInfo wrong = {16, 0, 0, 0, 0};
  EXPECT_LT(proc(&wrong), 0);
  EXPECT_EQ(wrong.dwMajorVersion, 0u);

  // An unknown export of a loaded module and a lookup in a freed module both give null; only the
  // last error tells the two apart.
  EXPECT_EQ(platform::get_proc_address(shell, "DllInstall"), nullptr);
  EXPECT_EQ(platform::last_error(), 127u);  // ERROR_PROC_NOT_FOUND
  EXPECT_TRUE(platform::free_library(shell));
  EXPECT_EQ(platform::get_proc_address(shell, "DllGetVersion"), nullptr);
  EXPECT_EQ(platform::last_error(), platform::kErrorInvalidHandle);
}

TEST(PosixLibrary, RefusedLibrariesAreMissingUntilRestored) {
  // Names are compared without regard to case, and refusals add up: the second call does not lift
  // the first. A null name lifts both.
  platform::refuse_library_for_tests("Shell32.dll");
  platform::refuse_library_for_tests("riched20.DLL");
  EXPECT_EQ(platform::load_library("shell32.dll"), nullptr);
  EXPECT_EQ(platform::last_error(), platform::kErrorModNotFound);
  EXPECT_EQ(platform::load_library("RICHED20.DLL"), nullptr);
  EXPECT_EQ(platform::last_error(), platform::kErrorModNotFound);
  platform::refuse_library_for_tests(nullptr);
  Handle shell = platform::load_library("shell32.dll");
  ASSERT_NE(shell, nullptr);
  // A loaded library made missing is not found either.
  platform::refuse_library_for_tests("shell32.dll");
  // The refusal hides the module but does not unload it, so the same handle comes back once it is
  // lifted.
  EXPECT_EQ(platform::get_module_handle("shell32.dll"), nullptr);
  platform::refuse_library_for_tests(nullptr);
  EXPECT_EQ(platform::get_module_handle("shell32.dll"), shell);
  EXPECT_TRUE(platform::free_library(shell));
}

TEST(PosixLibrary, OtherNamesAreSharedObjects) {
  uint32_t start = platform::open_handle_count();
  Handle libm = platform::load_library("libm.so.6");
  ASSERT_NE(libm, nullptr);
  using Cos = double (*)(double);
  Cos cosine = reinterpret_cast<Cos>(platform::get_proc_address(libm, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(platform::get_module_handle("libm.so.6"), libm);
  // Loading again returns the same handle but needs a free of its own: two loads, two frees that
  // succeed, and a third that fails.
  EXPECT_EQ(platform::load_library("libm.so.6"), libm);
  EXPECT_TRUE(platform::free_library(libm));
  EXPECT_TRUE(platform::free_library(libm));
  EXPECT_FALSE(platform::free_library(libm));
  EXPECT_EQ(platform::open_handle_count(), start);

  platform::set_last_error(0);
  EXPECT_EQ(platform::load_library(".\\no_such_library.so"), nullptr);
  EXPECT_EQ(platform::last_error(), platform::kErrorModNotFound);
  EXPECT_EQ(platform::get_module_handle("no_such_library.so"), nullptr);

  // A path with backslashes: libm's own, found through dladdr.
  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(cosine), &info), 0);
  std::string path = info.dli_fname;
  // A path such as /lib/libm.so.6 becomes \lib\libm.so.6, which dlopen would not find, so
  // load_library has to turn the separators back.
  for (char& c : path) if (c == '/') c = '\\';
  Handle again = platform::load_library(path.c_str());
  ASSERT_NE(again, nullptr) << path;
  EXPECT_TRUE(platform::free_library(again));
}

}  // namespace
