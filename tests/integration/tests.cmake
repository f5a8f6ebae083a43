# The built library loaded by name, as a host loads it, driven through its
# exports with the stand-in engine.
function(kavo_add_integration_program program)
  add_executable(${program} ${ARGN})
  target_link_libraries(${program} PRIVATE kavo_host_loader kavo_test_support kavo_engine_processes
    kavo_host_recorder GTest::gtest_main kavo_warnings)
  add_dependencies(${program} kavo_openvpn kavo-standin-engine)
  if(NOT WIN32)
    set_target_properties(${program} PROPERTIES BUILD_RPATH "$ORIGIN")
  endif()
endfunction()

kavo_add_integration_program(kavo_integration_tests integration/dial_up_test.cpp)
kavo_add_gtests(kavo_integration_tests LABELS integration ISOLATED)

# Every stage of a dial-up in order, through the exports.
kavo_add_integration_program(kavo_dial_up_stages_tests integration/dial_up_stages_test.cpp)
target_link_libraries(kavo_dial_up_stages_tests PRIVATE kavo_library_memory)
kavo_add_gtests(kavo_dial_up_stages_tests LABELS integration ISOLATED)

# The road of a dial-up at the real clock, as a host drives it.
kavo_add_integration_program(kavo_session_road_tests integration/session_road_test.cpp)
kavo_add_gtests(kavo_session_road_tests LABELS integration ISOLATED SLOW RoadOfADialUp.*)
