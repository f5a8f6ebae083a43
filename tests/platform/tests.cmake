# A pipe read blocked in a thread, through the platform layer of each build.
add_executable(kavo_platform_pipe_tests platform/blocked_read_test.cpp)
target_link_libraries(kavo_platform_pipe_tests PRIVATE kavo_core GTest::gtest_main kavo_warnings)
kavo_add_gtests(kavo_platform_pipe_tests LABELS unit)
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
  platform/posix_library_test.cpp)
target_link_libraries(kavo_platform_tests PRIVATE kavo_core kavo_child_wait GTest::gtest_main kavo_warnings)
kavo_add_gtests(kavo_platform_tests LABELS unit)

# The Win32 numbers of the errors a user can meet, from the real conditions.
add_executable(kavo_platform_error_tests platform/posix_error_numbers_test.cpp)
target_link_libraries(kavo_platform_error_tests PRIVATE kavo_core GTest::gtest_main kavo_warnings)
kavo_add_gtests(kavo_platform_error_tests LABELS unit)
