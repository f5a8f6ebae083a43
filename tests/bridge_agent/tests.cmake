# The agent on the Linux side of the Wine relay: its parts, and the agent
# program as a relay meets it over loopback TCP (Linux only).
if(WIN32)
  return()
endif()
add_executable(kavo_agent_tests bridge_agent/agent_parts_test.cpp bridge_agent/agent_test.cpp)
target_link_libraries(kavo_agent_tests PRIVATE kavo_agent_parts kavo_program_folder kavo_child_processes GTest::gtest_main kavo_warnings)
add_dependencies(kavo_agent_tests kavo-agent)
kavo_add_gtests(kavo_agent_tests LABELS unit)
