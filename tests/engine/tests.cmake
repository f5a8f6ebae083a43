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

# Whole dial-ups seen from the engine's side (what it reads, what the log
# holds while it runs) and the pool of runs under failed launches and
# threads that take runs at once.
add_executable(kavo_engine_run_tests
  engine/engine_input_test.cpp
  engine/launch_pool_test.cpp)
target_link_libraries(kavo_engine_run_tests PRIVATE kavo_core kavo_engine_test_support kavo_engine_processes
  GTest::gtest_main kavo_warnings)
add_dependencies(kavo_engine_run_tests kavo-standin-engine)
if(NOT WIN32)
  # Reads its input one read call at a time (Linux: the pipe's boundaries).
  add_executable(kavo-two-reads-engine engine/two_reads_engine.cpp)
  target_link_libraries(kavo-two-reads-engine PRIVATE kavo_warnings)
  add_dependencies(kavo_engine_run_tests kavo-two-reads-engine)
endif()
kavo_add_gtests(kavo_engine_run_tests LABELS unit ISOLATED)
