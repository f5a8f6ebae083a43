# The engine session: line reader, prompt answering, output monitor and
# status watcher, linked in directly. They launch the stand-in engine.
add_library(kavo_engine_test_support STATIC
  engine/host_recorder.cpp
  engine/engine_test_support.cpp)
target_link_libraries(kavo_engine_test_support PUBLIC kavo_test_support GTest::gtest kavo_warnings)

add_executable(kavo_engine_tests
  engine/line_reader_test.cpp
  engine/prompts_test.cpp
  engine/output_monitor_test.cpp
  engine/status_watcher_test.cpp)
target_link_libraries(kavo_engine_tests PRIVATE kavo_core kavo_engine_test_support GTest::gtest_main kavo_warnings)
add_dependencies(kavo_engine_tests kavo-standin-engine)
kavo_add_engine_test(engine_tests kavo_engine_tests)

# The road of a dial-up at the real clock, through the built library's
# exports, as a host drives it.
add_executable(kavo_session_road_tests integration/session_road_test.cpp)
target_link_libraries(kavo_session_road_tests PRIVATE kavo_host_loader kavo_engine_test_support
  GTest::gtest_main kavo_warnings)
add_dependencies(kavo_session_road_tests kavo_openvpn kavo-standin-engine)
if(NOT WIN32)
  set_target_properties(kavo_session_road_tests PROPERTIES BUILD_RPATH "$ORIGIN")
endif()
kavo_add_engine_test(session_road_tests kavo_session_road_tests)

# Dial-ups and hang-ups in a loop, in one process: the race test (run it
# in the ThreadSanitizer build).
add_executable(kavo_session_stress_tests engine/session_stress_test.cpp)
target_link_libraries(kavo_session_stress_tests PRIVATE kavo_core kavo_engine_test_support GTest::gtest_main
  kavo_warnings)
add_dependencies(kavo_session_stress_tests kavo-standin-engine)
kavo_add_engine_test(session_stress_tests kavo_session_stress_tests)
