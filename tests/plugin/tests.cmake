# The dial-up sequence and the exports, linked in directly. It starts
# stand-in engines and ends processes named openvpn.exe.
add_executable(kavo_plugin_tests
  plugin/dial_up_test.cpp
  plugin/exports_test.cpp
  plugin/session_end_test.cpp)
target_link_libraries(kavo_plugin_tests PRIVATE kavo_core kavo_test_support kavo_host_recorder
  kavo_engine_processes GTest::gtest_main kavo_warnings)
add_dependencies(kavo_plugin_tests kavo-standin-engine test_shell_libraries)
kavo_add_gtests(kavo_plugin_tests LABELS unit ISOLATED)

# The edges of what a dial-up accepts.
add_executable(kavo_plugin_limit_tests plugin/dial_up_limits_test.cpp)
target_link_libraries(kavo_plugin_limit_tests PRIVATE kavo_core kavo_test_support kavo_host_recorder
  kavo_engine_processes GTest::gtest_main kavo_warnings)
add_dependencies(kavo_plugin_limit_tests kavo-standin-engine)
kavo_add_gtests(kavo_plugin_limit_tests LABELS unit ISOLATED)
