# The records, the settings and the output line reader, linked in
# directly. The reader's tests hand pending text to the engine's prompt
# answers, its real handler.
add_executable(kavo_core_tests
  core/line_reader_test.cpp
  core/records_test.cpp
  core/settings_test.cpp)
target_link_libraries(kavo_core_tests PRIVATE kavo_core kavo_test_support kavo_engine_test_support
  GTest::gtest_main kavo_warnings)
add_dependencies(kavo_core_tests kavo-standin-engine)
kavo_add_gtests(kavo_core_tests LABELS unit)
