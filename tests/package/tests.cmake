# The release packages, made by scripts/package and checked as a host
# developer receives them: the Windows zip in the Windows build, the Linux
# tar.gz in the plain Linux build (not under the sanitizers).
set(package_out ${CMAKE_BINARY_DIR}/package)
if(WIN32)
  kavo_add_test(package_win32 LABELS integration process COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_win32_package.sh
    ${CMAKE_SOURCE_DIR} ${package_out} ${PROJECT_VERSION} ${CMAKE_BINARY_DIR}/wine-run ${CMAKE_BINARY_DIR}/msvc_hosts
    ${KAVO_CLANG_CL})
  # The package's own builds, three sessions under Wine and the samples'
  # builds: 107 s on 2 cores.
  set_tests_properties(package_win32 PROPERTIES TIMEOUT 900)
elseif(NOT KAVO_SANITIZE)
  kavo_add_test(package_linux LABELS integration COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_linux_package.sh
    ${CMAKE_SOURCE_DIR} ${package_out} ${PROJECT_VERSION})
  # The package's own build and its consumers' builds: 87 s on 2 cores.
  set_tests_properties(package_linux PROPERTIES TIMEOUT 900)
  # The C# sample's declarations, run under Mono against the Linux library.
  kavo_add_test(csharp_sample_mono LABELS integration process COMMAND sh ${CMAKE_SOURCE_DIR}/tests/run_isolated.sh
    sh ${CMAKE_CURRENT_LIST_DIR}/csharp_sample.sh ${CMAKE_SOURCE_DIR} $<TARGET_FILE_DIR:kavo_openvpn>
    $<TARGET_FILE:kavo-standin-engine>)
endif()
