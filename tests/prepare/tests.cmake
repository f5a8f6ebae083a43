# Host preparation. The config rewrite, the adapter probe, the version
# classification and the config list start no engine; the sweep and the
# version probe start stand-in engines and end processes named openvpn.exe.
add_executable(kavo_prepare_tests
  prepare/config_rewrite_test.cpp
  prepare/config_rewrite_recovery_test.cpp
  prepare/config_rewrite_harness.cpp
  prepare/adapter_probe_test.cpp
  prepare/adapter_fixture.cpp
  prepare/version_class_test.cpp
  prepare/config_list_test.cpp)
target_link_libraries(kavo_prepare_tests PRIVATE kavo_core kavo_test_support kavo_child_processes GTest::gtest_main
  kavo_warnings)
add_dependencies(kavo_prepare_tests kavo-standin-engine)
kavo_add_gtests(kavo_prepare_tests LABELS unit)

# Finding and ending the engines of a test, for the tests of every folder.
add_library(kavo_engine_processes STATIC prepare/engine_processes.cpp)
target_link_libraries(kavo_engine_processes PUBLIC kavo_test_support kavo_core kavo_warnings)

add_executable(kavo_prepare_engine_tests
  prepare/stale_engine_sweep_test.cpp
  prepare/version_probe_test.cpp)
target_link_libraries(kavo_prepare_engine_tests PRIVATE kavo_engine_processes kavo_core kavo_test_support
  GTest::gtest_main kavo_warnings)
add_dependencies(kavo_prepare_engine_tests kavo-standin-engine)
kavo_add_gtests(kavo_prepare_engine_tests LABELS unit ISOLATED
  SLOW VersionProbeTest.AnEngineThatHangsIsEndedAfterTenSeconds)

# What a crash in the middle of the config rewrite leaves: the rewrite runs
# in a child process of its own, which ends at each step or is killed at
# random moments (the kill stress is DISABLED_: scripts/kill-stress runs it).
add_executable(kavo_rewrite_child prepare/config_rewrite_child.cpp)
target_link_libraries(kavo_rewrite_child PRIVATE kavo_core kavo_warnings)
add_executable(kavo_prepare_crash_tests
  prepare/config_rewrite_crash_test.cpp
  prepare/config_rewrite_child_process.cpp
  prepare/config_rewrite_harness.cpp)
target_link_libraries(kavo_prepare_crash_tests PRIVATE kavo_core kavo_test_support kavo_child_processes
  GTest::gtest_main kavo_warnings)
add_dependencies(kavo_prepare_crash_tests kavo_rewrite_child kavo-standin-engine)
kavo_add_gtests(kavo_prepare_crash_tests LABELS unit)
