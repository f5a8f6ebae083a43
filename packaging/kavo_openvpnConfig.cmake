# find_package(kavo_openvpn) gives the imported target kavo::openvpn: the
# shared library libkavo_openvpn.so and the folder of kavo_openvpn.h.
include("${CMAKE_CURRENT_LIST_DIR}/kavo_openvpnTargets.cmake")
