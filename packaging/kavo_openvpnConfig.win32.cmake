# find_package(kavo_openvpn) for the Windows package: the imported target
# kavo::openvpn is bin/kavo_openvpn.dll with its import library
# lib/kavo_openvpn.lib and the folder of include/kavo_openvpn.h. The DLL is
# 32-bit: configure the project for Win32 (Visual Studio: -A Win32).
get_filename_component(_kavo_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET kavo::openvpn)
  add_library(kavo::openvpn SHARED IMPORTED)
  set_target_properties(kavo::openvpn PROPERTIES
    IMPORTED_LOCATION "${_kavo_prefix}/bin/kavo_openvpn.dll"
    IMPORTED_IMPLIB "${_kavo_prefix}/lib/kavo_openvpn.lib"
    INTERFACE_INCLUDE_DIRECTORIES "${_kavo_prefix}/include")
endif()
# The DLL to copy beside a host's executable, for instance with
#   add_custom_command(TARGET my_dialer POST_BUILD COMMAND ${CMAKE_COMMAND} -E
#     copy_if_different ${KAVO_OPENVPN_DLL} $<TARGET_FILE_DIR:my_dialer>)
set(KAVO_OPENVPN_DLL "${_kavo_prefix}/bin/kavo_openvpn.dll")
unset(_kavo_prefix)
