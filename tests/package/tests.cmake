# The release packages, made by scripts/package (package_TARGET_made) from
# this build, the one the other tests ran against (the package presets that
# scripts/package builds alone have the same flags), and checked as a host
# developer receives them (package_TARGET): the Windows zip in the Windows
# build, the Linux tar.gz in the plain Linux build (not under the
# sanitizers).
set(package_out ${CMAKE_BINARY_DIR}/package)
# kavo_add_package_tests(TARGET LABELS label... COMMAND check...)
function(kavo_add_package_tests target)
  cmake_parse_arguments(arg "" "" "LABELS;COMMAND" ${ARGN})
  kavo_add_test(package_${target}_made LABELS integration COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/package
    --only ${target} --out ${package_out} --from-build ${CMAKE_BINARY_DIR})
  set_property(TEST package_${target}_made APPEND PROPERTY FIXTURES_SETUP package_${target})
  kavo_add_test(package_${target} LABELS ${arg_LABELS} COMMAND ${arg_COMMAND})
  set_property(TEST package_${target} APPEND PROPERTY FIXTURES_REQUIRED package_${target})
endfunction()
if(WIN32)
  kavo_add_package_tests(win32 LABELS integration process COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_win32_package.sh
    ${CMAKE_SOURCE_DIR} ${package_out} ${PROJECT_VERSION} ${CMAKE_BINARY_DIR}/wine-run ${CMAKE_BINARY_DIR}/msvc_hosts
    ${KAVO_CLANG_CL} ${CMAKE_BINARY_DIR})
elseif(NOT KAVO_SANITIZE)
  # Its check runs the packaged kavo-dial, which dials: in a PID namespace of its own.
  kavo_add_package_tests(linux LABELS integration process COMMAND sh ${CMAKE_SOURCE_DIR}/tests/run_isolated.sh
    sh ${CMAKE_CURRENT_LIST_DIR}/check_linux_package.sh ${CMAKE_SOURCE_DIR} ${package_out} ${PROJECT_VERSION}
    ${CMAKE_BINARY_DIR})
  # The C# sample's declarations, run under Mono against the Linux library.
  kavo_add_test(csharp_sample_mono LABELS integration process COMMAND sh ${CMAKE_SOURCE_DIR}/tests/run_isolated.sh
    sh ${CMAKE_CURRENT_LIST_DIR}/csharp_sample.sh ${CMAKE_SOURCE_DIR} $<TARGET_FILE_DIR:kavo_openvpn>
    $<TARGET_FILE:kavo-standin-engine>)
endif()
