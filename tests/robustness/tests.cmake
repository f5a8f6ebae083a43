# Robustness: hostile input and faults through the exports, and hundreds
# of dial-ups in one process (a thousand in the soak). All of them start engines or end processes
# named openvpn.exe.
add_library(kavo_robustness_support STATIC
  robustness/process_resources.cpp
  robustness/session_helpers.cpp)
target_link_libraries(kavo_robustness_support PUBLIC kavo_engine_test_support kavo_test_support kavo_core
  GTest::gtest kavo_warnings)
if(NOT WIN32)
  target_link_libraries(kavo_robustness_support PUBLIC kavo_child_processes)
endif()

add_executable(kavo_robustness_fault_tests robustness/fault_test.cpp robustness/reaping_main.cpp)
target_link_libraries(kavo_robustness_fault_tests PRIVATE kavo_robustness_support kavo_warnings)
add_dependencies(kavo_robustness_fault_tests kavo-standin-engine)
kavo_add_gtests(kavo_robustness_fault_tests LABELS robustness ISOLATED)

# Dial-ups and hang-ups in a loop, in one process: the race test of the
# engine session (run it in the ThreadSanitizer build).
add_executable(kavo_session_stress_tests robustness/session_stress_test.cpp)
target_link_libraries(kavo_session_stress_tests PRIVATE kavo_robustness_support GTest::gtest_main kavo_warnings)
add_dependencies(kavo_session_stress_tests kavo-standin-engine)
kavo_add_gtests(kavo_session_stress_tests LABELS robustness ISOLATED SLOW SessionStress.* SOAK SessionStress.Soak*)

# It counts the process's threads and handles.
add_executable(kavo_robustness_cycle_tests robustness/cycles_test.cpp robustness/reaping_main.cpp)
target_link_libraries(kavo_robustness_cycle_tests PRIVATE kavo_robustness_support kavo_warnings)
add_dependencies(kavo_robustness_cycle_tests kavo-standin-engine)
kavo_add_gtests(kavo_robustness_cycle_tests LABELS robustness ISOLATED SLOW Cycles.*:OverlappingCycles.*
  SOAK Cycles.AThousand*:OverlappingCycles.TwoHundred*)

add_executable(kavo_robustness_input_tests robustness/hostile_input_test.cpp robustness/reaping_main.cpp
  prepare/adapter_fixture.cpp prepare/config_rewrite_harness.cpp)
target_link_libraries(kavo_robustness_input_tests PRIVATE kavo_robustness_support kavo_warnings)
add_dependencies(kavo_robustness_input_tests kavo-standin-engine)
kavo_add_gtests(kavo_robustness_input_tests LABELS robustness ISOLATED
  SLOW HostileDialUp.CredentialsAtAndBeyondTheWidthOfTheirFields)

# What real hosts do: engines that ignore their stop, hang-ups from other
# threads, dialing again from anywhere, credentials with line breaks. An
# engine that ignores its stop takes the plug-in's ten seconds to end.
add_executable(kavo_robustness_host_tests robustness/host_behaviour_test.cpp robustness/reaping_main.cpp)
target_link_libraries(kavo_robustness_host_tests PRIVATE kavo_robustness_support kavo_warnings)
add_dependencies(kavo_robustness_host_tests kavo-standin-engine)
kavo_add_gtests(kavo_robustness_host_tests LABELS robustness ISOLATED SLOW Rows/EngineIgnoresItsStop.*)

# A host that unloads the library as soon as it may: loaded by name at the
# real clock.
add_executable(kavo_unload_tests integration/unload_test.cpp robustness/reaping_main.cpp)
target_link_libraries(kavo_unload_tests PRIVATE kavo_host_loader kavo_robustness_support kavo_host_recorder
  kavo_warnings)
add_dependencies(kavo_unload_tests kavo_openvpn kavo-standin-engine)
if(NOT WIN32)
  set_target_properties(kavo_unload_tests PROPERTIES BUILD_RPATH "$ORIGIN")
endif()
kavo_add_gtests(kavo_unload_tests LABELS integration ISOLATED SLOW UnloadTest.RightAfterTheHangUpReturns)
