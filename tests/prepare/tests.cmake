# Host preparation. The config rewrite, the adapter probe and the version
# classification start no engine; the sweep and the version probe start
# stand-in engines and end processes named openvpn.exe.
add_executable(kavo_prepare_tests
  prepare/config_rewrite_test.cpp
  prepare/adapter_probe_test.cpp
  prepare/adapter_fixture.cpp
  prepare/version_class_test.cpp)
target_link_libraries(kavo_prepare_tests PRIVATE kavo_core kavo_test_support GTest::gtest_main kavo_warnings)
add_dependencies(kavo_prepare_tests kavo-standin-engine)
kavo_add_test(prepare_tests kavo_prepare_tests)

add_library(kavo_engine_processes STATIC prepare/engine_processes.cpp)
target_link_libraries(kavo_engine_processes PUBLIC kavo_test_support kavo_core kavo_warnings)

add_executable(kavo_prepare_engine_tests
  prepare/stale_engine_sweep_test.cpp
  prepare/version_probe_test.cpp)
target_link_libraries(kavo_prepare_engine_tests PRIVATE kavo_engine_processes kavo_core kavo_test_support
  GTest::gtest_main kavo_warnings)
add_dependencies(kavo_prepare_engine_tests kavo-standin-engine)
kavo_add_engine_test(prepare_engine_tests kavo_prepare_engine_tests)

# Every stage of a dial-up in order, through the built library's exports.
add_executable(kavo_dial_up_stages_tests integration/dial_up_stages_test.cpp)
target_link_libraries(kavo_dial_up_stages_tests PRIVATE kavo_host_loader kavo_engine_processes
  kavo_test_support GTest::gtest_main kavo_warnings)
add_dependencies(kavo_dial_up_stages_tests kavo_openvpn kavo-standin-engine)
if(NOT WIN32)
  set_target_properties(kavo_dial_up_stages_tests PROPERTIES BUILD_RPATH "$ORIGIN")
endif()
kavo_add_engine_test(dial_up_stages_tests kavo_dial_up_stages_tests)
