# The relay under Wine against peers that the test plays (relay_test.cpp):
# no root, no server, no agent. The stand-in engine in the same folder.
add_executable(kavo_relay_tests wine_e2e/relay_test.cpp)
target_link_libraries(kavo_relay_tests PRIVATE kavo_relay_parts kavo_program_folder GTest::gtest_main kavo_warnings)
add_dependencies(kavo_relay_tests kavo-relay kavo-standin-engine)
kavo_add_gtests(kavo_relay_tests LABELS unit)
