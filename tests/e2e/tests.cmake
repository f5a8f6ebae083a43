# The bridge to the real engine, and end-to-end dial-ups against a real
# OpenVPN server (Linux only).

# A scripted engine that the bridge's tests put on PATH as "openvpn".
add_executable(kavo-fake-engine e2e/fake_engine.cpp)
target_include_directories(kavo-fake-engine PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(kavo-fake-engine PRIVATE kavo_warnings)

add_executable(kavo_bridge_tests
  e2e/bridge_parts_test.cpp
  e2e/bridge_test.cpp
  e2e/bridge_runner.cpp
  e2e/private_temp.cpp)
target_link_libraries(kavo_bridge_tests PRIVATE kavo_bridge_parts kavo_test_support kavo_child_processes
  GTest::gtest_main kavo_warnings)
add_dependencies(kavo_bridge_tests kavo-bridge kavo-fake-engine kavo-standin-engine)
kavo_add_gtests(kavo_bridge_tests LABELS unit ISOLATED)

# End-to-end dial-ups against a real OpenVPN server. Each case has a
# network, PID and mount namespace of its own (run_in_netns.sh); without the
# rights for them the cases say why and skip.
# The scenarios of scenarios.txt run here through the Linux library and, with
# the same judge (kavo-scenario-check), through the DLL under Wine
# (tests/wine_e2e).
add_library(kavo_scenario_table STATIC e2e/scenario_table.cpp)
target_include_directories(kavo_scenario_table PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(kavo_scenario_table PRIVATE kavo_warnings)
add_executable(kavo-scenario-check e2e/scenario_check.cpp)
target_link_libraries(kavo-scenario-check PRIVATE kavo_scenario_table kavo_warnings)

add_executable(kavo_e2e_tests
  e2e/dial_test.cpp
  e2e/namespace_processes.cpp
  e2e/private_temp.cpp
  e2e/real_dial_up.cpp
  e2e/scenario_test.cpp
  e2e/vpn_server.cpp)
target_compile_definitions(kavo_e2e_tests PRIVATE
  KAVO_MAKE_VPN_FILES="${CMAKE_CURRENT_SOURCE_DIR}/e2e/make_vpn_files.sh"
  KAVO_SCENARIOS="${CMAKE_CURRENT_SOURCE_DIR}/e2e/scenarios.txt")
target_link_libraries(kavo_e2e_tests PRIVATE kavo_bridge_parts kavo_host_loader kavo_test_support kavo_child_processes
  kavo_host_recorder kavo_scenario_table GTest::gtest_main kavo_warnings)
set_target_properties(kavo_e2e_tests PROPERTIES BUILD_RPATH "$ORIGIN")
add_dependencies(kavo_e2e_tests kavo_openvpn kavo-bridge kavo-standin-engine)
kavo_run_tests_through(kavo_e2e_tests sh ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_in_netns.sh)
kavo_add_gtests(kavo_e2e_tests LABELS e2e
  SLOW Table/Scenarios.TheHostHearsWhatHappened/no_server
       Table/Scenarios.TheHostHearsWhatHappened/ping_restart
       Table/Scenarios.TheHostHearsWhatHappened/server_restart
       Table/Scenarios.TheHostHearsWhatHappened/tcp_server_killed)
