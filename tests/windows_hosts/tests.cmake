# Hosts built as Visual Studio builds an x86 host: clang-cl in MSVC mode,
# /W4 /WX, the library's public header only, linked by lld-link with
# /SAFESEH against kavo_openvpn.lib, then run under Wine through a dial-up
# with the stand-in engine (Windows build only). Source paths follow "--":
# clang-cl would read /work/... as an option.
if(NOT WIN32)
  return()
endif()

find_program(KAVO_CLANG_CL NAMES clang-cl clang-cl-14 PATHS /usr/lib/llvm-14/bin REQUIRED)
find_program(KAVO_LLD_LINK NAMES lld-link lld-link-14 PATHS /usr/lib/llvm-14/bin REQUIRED)
find_program(KAVO_LLVM_DLLTOOL llvm-dlltool REQUIRED)

set(msvc_dir ${CMAKE_BINARY_DIR}/msvc_hosts)
set(msvc_src ${CMAKE_CURRENT_LIST_DIR})
set(msvc_cl ${KAVO_CLANG_CL} --target=i686-pc-windows-msvc /nologo /W4 /WX /O2 /GS- /Zl
  /I${CMAKE_SOURCE_DIR}/include)

foreach(runtime kernel32 msvcrt)
  add_custom_command(OUTPUT ${msvc_dir}/${runtime}.lib
    COMMAND ${CMAKE_COMMAND} -E make_directory ${msvc_dir}
    COMMAND ${KAVO_LLVM_DLLTOOL} -m i386 -k -d ${msvc_src}/${runtime}.def -l ${msvc_dir}/${runtime}.lib
    DEPENDS ${msvc_src}/${runtime}.def VERBATIM)
endforeach()

# What the packaged C sample needs of a C runtime (tests/package).
add_custom_command(OUTPUT ${msvc_dir}/msvc_crt.obj
  COMMAND ${CMAKE_COMMAND} -E make_directory ${msvc_dir}
  COMMAND ${msvc_cl} /c /Fo${msvc_dir}/msvc_crt.obj -- ${msvc_src}/msvc_crt.c
  DEPENDS ${msvc_src}/msvc_crt.c VERBATIM)

set(msvc_hosts)
foreach(source host_runtime.c c_host.c cpp_host.cpp)
  get_filename_component(stem ${source} NAME_WE)
  set(flags)
  if(source MATCHES "\\.cpp$")
    set(flags /std:c++17 /GR- /EHs-c-)
  endif()
  add_custom_command(OUTPUT ${msvc_dir}/${stem}.obj
    COMMAND ${CMAKE_COMMAND} -E make_directory ${msvc_dir}
    COMMAND ${msvc_cl} ${flags} /c /Fo${msvc_dir}/${stem}.obj -- ${msvc_src}/${source}
    DEPENDS ${msvc_src}/${source} ${msvc_src}/host_runtime.h ${CMAKE_SOURCE_DIR}/include/kavo_openvpn.h
    VERBATIM)
endforeach()

foreach(host c_host cpp_host)
  add_custom_command(OUTPUT ${msvc_dir}/${host}.exe
    COMMAND ${KAVO_LLD_LINK} /nologo /safeseh /subsystem:console /entry:HostMain /nodefaultlib
            /out:${msvc_dir}/${host}.exe ${msvc_dir}/${host}.obj ${msvc_dir}/host_runtime.obj
            ${msvc_dir}/kernel32.lib $<TARGET_LINKER_FILE:kavo_openvpn>
    DEPENDS ${msvc_dir}/${host}.obj ${msvc_dir}/host_runtime.obj ${msvc_dir}/kernel32.lib kavo_openvpn
    VERBATIM)
  list(APPEND msvc_hosts ${msvc_dir}/${host}.exe)
endforeach()
add_custom_target(kavo_msvc_hosts ALL DEPENDS ${msvc_hosts} ${msvc_dir}/msvcrt.lib ${msvc_dir}/msvc_crt.obj)
add_dependencies(kavo_msvc_hosts kavo-standin-engine)

foreach(host c_host cpp_host)
  kavo_add_test(msvc_${host} LABELS integration process COMMAND sh ${msvc_src}/run_host.sh
    ${CMAKE_BINARY_DIR}/wine-run ${msvc_dir}/${host}.exe $<TARGET_FILE:kavo_openvpn>
    $<TARGET_FILE:kavo-standin-engine>)
endforeach()

# The sample dialer window (samples/dialer), built by this build's
# toolchain against the DLL's import library, pressed through a whole
# session under Wine on a virtual X display (Xvfb) by a program of its own
# that reads the window's text; it leaves the window's picture online in
# dialer-window.png of the build folder.
add_executable(kavo-sample-dialer WIN32 ${CMAKE_SOURCE_DIR}/samples/dialer/dialer.c
  ${CMAKE_SOURCE_DIR}/samples/dialer/dialer.rc)
target_include_directories(kavo-sample-dialer PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/samples/dialer)
target_link_libraries(kavo-sample-dialer PRIVATE kavo_openvpn kavo_warnings)
set_target_properties(kavo-sample-dialer PROPERTIES OUTPUT_NAME dialer)
add_executable(kavo-dialer-driver ${msvc_src}/dialer_driver.c)
target_include_directories(kavo-dialer-driver PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(kavo-dialer-driver PRIVATE kavo_warnings)
kavo_add_test(dialer_window LABELS integration process COMMAND sh ${msvc_src}/run_dialer.sh
  ${CMAKE_BINARY_DIR}/wine-run $<TARGET_FILE:kavo-sample-dialer> $<TARGET_FILE:kavo-dialer-driver>
  $<TARGET_FILE:kavo_openvpn> $<TARGET_FILE:kavo-standin-engine> ${CMAKE_SOURCE_DIR}
  ${CMAKE_BINARY_DIR}/dialer-window.png)

# Two hosts on one machine (one Wine prefix): the second host's dial-up ends
# the first host's engine, which hears KAVO_EV_IDLE without a hang-up.
add_executable(kavo-two-hosts ${msvc_src}/two_hosts.c)
target_link_libraries(kavo-two-hosts PRIVATE kavo_warnings)
kavo_add_test(two_hosts_one_machine LABELS integration process COMMAND sh ${msvc_src}/run_two_hosts.sh
  ${CMAKE_BINARY_DIR}/wine-run $<TARGET_FILE:kavo-two-hosts> $<TARGET_FILE:kavo-dial> $<TARGET_FILE:kavo_openvpn>
  $<TARGET_FILE:kavo-standin-engine> ${CMAKE_SOURCE_DIR})
