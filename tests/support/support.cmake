# What the test programs share.

# Where the built programs are; used by the benchmarks too, which must not
# link the core in.
add_library(kavo_program_folder STATIC support/program_folder.cpp)
target_include_directories(kavo_program_folder PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kavo_program_folder PRIVATE kavo_warnings)

add_library(kavo_test_support STATIC
  support/work_folder.cpp
  support/launch_helpers.cpp
  support/stdout_capture.cpp
)
target_include_directories(kavo_test_support PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(kavo_test_support PUBLIC kavo_program_folder GTest::gtest kavo_core kavo_warnings)

# A test's child processes: bounded waits, and counts from /proc (Linux).
if(WIN32)
  add_library(kavo_child_processes STATIC support/child_wait_win32.cpp)
else()
  add_library(kavo_child_processes STATIC support/child_wait.cpp support/process_table.cpp)
endif()
target_include_directories(kavo_child_processes PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kavo_child_processes PUBLIC GTest::gtest PRIVATE kavo_warnings)

# What a loaded library holds in its static memory.
add_library(kavo_library_memory STATIC support/library_memory.cpp)
target_include_directories(kavo_library_memory PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kavo_library_memory PRIVATE kavo_warnings ${CMAKE_DL_LIBS})

# The hosts of the tests: a callback that records what the plug-in reports,
# and one that notes only the end of a run.
add_library(kavo_host_recorder STATIC support/host_recorder.cpp support/idle_note.cpp)
target_include_directories(kavo_host_recorder PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(kavo_host_recorder PRIVATE kavo_warnings)

# Small libraries that stand for shell libraries of known versions.
add_library(shell_v472 SHARED support/shell_version.cpp)
target_compile_definitions(shell_v472 PRIVATE SHELL_MAJOR=4 SHELL_MINOR=72)
add_library(shell_v500 SHARED support/shell_version.cpp)
target_compile_definitions(shell_v500 PRIVATE SHELL_MAJOR=5 SHELL_MINOR=0)
add_library(shell_none SHARED support/shell_version.cpp)
target_compile_definitions(shell_none PRIVATE SHELL_NO_EXPORT)
foreach(lib shell_v472 shell_v500 shell_none)
  set_target_properties(${lib} PROPERTIES PREFIX "")
  target_include_directories(${lib} PRIVATE ${CMAKE_SOURCE_DIR})
  if(WIN32)
    target_link_options(${lib} PRIVATE -Wl,--kill-at)
  endif()
endforeach()
add_custom_target(test_shell_libraries DEPENDS shell_v472 shell_v500 shell_none)
