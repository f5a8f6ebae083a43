# What platform.h promises, the same cases on both backends: natively on
# Linux, against the Win32 calls under Wine. They start the stand-in engine
# as bin/openvpn.exe of a working folder.
add_executable(kavo_platform_contract_tests
  platform/blocked_read_test.cpp
  platform/contract_event_test.cpp
  platform/contract_file_test.cpp
  platform/contract_pipe_test.cpp
  platform/pipe_unread_test.cpp
  platform/contract_process_test.cpp
  platform/folder_listing.cpp)
target_link_libraries(kavo_platform_contract_tests PRIVATE kavo_core kavo_test_support GTest::gtest_main
  kavo_warnings)
add_dependencies(kavo_platform_contract_tests kavo-standin-engine)
kavo_add_gtests(kavo_platform_contract_tests LABELS unit ISOLATED)
if(WIN32)
  return()
endif()

# The POSIX platform layer on its own (Linux). Each case runs in a process
# of its own: the one that fills the whole handle table meets no other
# test's threads.
add_executable(kavo_platform_tests
  platform/posix_command_line_test.cpp
  platform/posix_handle_test.cpp
  platform/posix_process_test.cpp
  platform/posix_event_test.cpp
  platform/posix_file_test.cpp
  platform/folder_listing.cpp
  platform/posix_library_test.cpp)
target_link_libraries(kavo_platform_tests PRIVATE kavo_core kavo_child_processes kavo_test_support GTest::gtest_main
  kavo_warnings)
kavo_add_gtests(kavo_platform_tests LABELS unit)

# The Win32 numbers of the errors a user can meet, from the real conditions.
add_executable(kavo_platform_error_tests platform/posix_error_numbers_test.cpp)
target_link_libraries(kavo_platform_error_tests PRIVATE kavo_core GTest::gtest_main kavo_warnings)
kavo_add_gtests(kavo_platform_error_tests LABELS unit)

# A process handle against a pid handed on to another process (Linux), in
# a PID namespace of its own.
add_executable(kavo_platform_pid_tests platform/posix_pid_reuse_test.cpp)
target_link_libraries(kavo_platform_pid_tests PRIVATE kavo_core kavo_child_processes GTest::gtest_main kavo_warnings)
kavo_add_gtests(kavo_platform_pid_tests LABELS unit ISOLATED)
