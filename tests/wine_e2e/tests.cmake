# Dial-ups through the shipping DLL under Wine against a real OpenVPN
# server (wine_dial.sh): the good dial, and every scenario of
# tests/e2e/scenarios.txt. The Windows build gives the DLL, the relay and
# kavo-dial.exe; the Linux build (build/linux, made first by scripts/test)
# gives the agent, the bridge and the scenarios' judge.
if(NOT WIN32)
  return()
endif()
set(kavo_linux_bin ${CMAKE_SOURCE_DIR}/build/linux/bin CACHE PATH
  "bin folder of the Linux build, for the agent and the bridge of the Wine end-to-end tests")
set(kavo_scenarios ${CMAKE_SOURCE_DIR}/tests/e2e/scenarios.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kavo_scenarios})
# The good dial, then every scenario of the table (the test presets give
# each its time limit).
set(kavo_wine_cases good)
file(STRINGS ${kavo_scenarios} kavo_scenario_lines REGEX "^[a-z]")
foreach(line ${kavo_scenario_lines})
  string(REGEX MATCH "^[a-z0-9-]+" name "${line}")
  list(APPEND kavo_wine_cases "${name}")
endforeach()
foreach(case ${kavo_wine_cases})
  kavo_add_test(wine_dial_${case} LABELS e2e process slow COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/wine_dial.sh ${case}
    $<TARGET_FILE:kavo_openvpn> $<TARGET_FILE:kavo-relay> $<TARGET_FILE:kavo-dial> ${kavo_linux_bin})
  set_tests_properties(wine_dial_${case} PROPERTIES SKIP_RETURN_CODE 77
    ENVIRONMENT "KAVO_WINE_TEMPLATE=${KAVO_WINEPREFIX}")
endforeach()
include(wine_e2e/relay.cmake)
