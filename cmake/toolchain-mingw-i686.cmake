# Cross-compiles the 32-bit Windows build: clang and lld in MinGW mode, over
# Debian's mingw-w64 i686 headers, C runtime and GCC's -posix C++ runtime
# (its thread model gives std::mutex and std::thread, which GoogleTest
# needs). clang writes CodeView debug information and lld a PDB beside each
# program, which Visual Studio and WinDbg read; the same toolchain builds
# what is tested and what is shipped.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(kavo_triple i686-w64-mingw32)
set(kavo_gcc_dir /usr/lib/gcc/${kavo_triple}/12-posix)
# clang 16, not the system's default clang 14: it can leave its command
# line out of the CodeView debug information (-gno-codeview-command-line),
# which otherwise puts the build machine's folders into every PDB.
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
# Its objects ask for lld 16 (-exclude-symbols directives).
set(kavo_lld /usr/lib/llvm-16/bin/ld.lld)
set(CMAKE_C_COMPILER_TARGET ${kavo_triple})
set(CMAKE_CXX_COMPILER_TARGET ${kavo_triple})
set(CMAKE_SYSROOT /usr/${kavo_triple})
set(CMAKE_RC_COMPILER ${kavo_triple}-windres)
set(CMAKE_DLLTOOL llvm-dlltool)
# clang does not look for GCC's C++ headers and libraries of the -posix
# runtime by itself; that runtime (and its unwinder) runs on winpthreads.
set(CMAKE_CXX_FLAGS_INIT "-isystem ${kavo_gcc_dir}/include/c++ -isystem ${kavo_gcc_dir}/include/c++/${kavo_triple} -isystem ${kavo_gcc_dir}/include/c++/backward")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld --ld-path=${kavo_lld} -L${kavo_gcc_dir} -lpthread")
endforeach()
set(CMAKE_FIND_ROOT_PATH /usr/${kavo_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
