# The engine session: launch and stop, prompt answering,
# output monitor and status watcher, linked in directly. They launch the
# stand-in engine.
add_library(kavo_engine_test_support STATIC
  engine/engine_test_support.cpp)
target_link_libraries(kavo_engine_test_support PUBLIC kavo_test_support kavo_host_recorder GTest::gtest
  kavo_warnings)

add_executable(kavo_engine_tests
  engine/launch_test.cpp
  engine/prompts_test.cpp
  engine/output_monitor_test.cpp
  engine/status_watcher_test.cpp
  engine/dial_outcomes_test.cpp)
target_link_libraries(kavo_engine_tests PRIVATE kavo_core kavo_engine_test_support kavo_engine_processes
  GTest::gtest_main kavo_warnings)
add_dependencies(kavo_engine_tests kavo-standin-engine)
kavo_add_gtests(kavo_engine_tests LABELS unit ISOLATED)

# Dial-ups and hang-ups in a loop, in one process: the race test (run it
# in the ThreadSanitizer build).
add_executable(kavo_session_stress_tests engine/session_stress_test.cpp)
target_link_libraries(kavo_session_stress_tests PRIVATE kavo_core kavo_engine_test_support GTest::gtest_main
  kavo_warnings)
add_dependencies(kavo_session_stress_tests kavo-standin-engine)
kavo_add_gtests(kavo_session_stress_tests LABELS unit ISOLATED SLOW SessionStress.*)
