# The relay under Wine against peers that the test plays (relay_test.cpp):
# no root, no server, no agent. The stand-in engine in the same folder.
add_executable(kavo_relay_tests wine_e2e/relay_test.cpp)
target_link_libraries(kavo_relay_tests PRIVATE kavo_relay_parts kavo_program_folder kavo_child_processes GTest::gtest_main
  kavo_warnings)
add_dependencies(kavo_relay_tests kavo-relay kavo-standin-engine)
kavo_add_gtests(kavo_relay_tests LABELS unit)

# Through the DLL, the relay, the agent and the real engine (relay_dial.sh),
# as wine_dial.sh does.
foreach(case squatter any-folder)
  kavo_add_test(relay_dial_${case} LABELS e2e process slow COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/relay_dial.sh ${case}
    $<TARGET_FILE:kavo_openvpn> $<TARGET_FILE:kavo-relay> $<TARGET_FILE:kavo-dial> ${kavo_linux_bin})
  set_tests_properties(relay_dial_${case} PROPERTIES SKIP_RETURN_CODE 77
    ENVIRONMENT "KAVO_WINE_TEMPLATE=${KAVO_WINEPREFIX}")
endforeach()
