# Dial-ups through the shipping DLL under Wine against a real OpenVPN
# server (wine_dial.sh). The Windows build gives the DLL, the relay and
# kavo-dial.exe; the Linux build (build/linux, made first by scripts/test)
# gives the agent and the bridge.
if(NOT WIN32)
  return()
endif()
set(kavo_linux_bin ${CMAKE_SOURCE_DIR}/build/linux/bin CACHE PATH
  "bin folder of the Linux build, for the agent and the bridge of the Wine end-to-end tests")
foreach(case good wrong-password no-server)
  kavo_add_test(wine_dial_${case} LABELS e2e process slow COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/wine_dial.sh ${case}
    $<TARGET_FILE:kavo_openvpn> $<TARGET_FILE:kavo-relay> $<TARGET_FILE:kavo-dial> ${kavo_linux_bin})
  set_tests_properties(wine_dial_${case} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()
include(wine_e2e/relay.cmake)
