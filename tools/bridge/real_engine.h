// Where the real OpenVPN engine is: the first "openvpn" in the folders of
// PATH that are absolute (a relative entry would pick a program from the
// working folder, which holds configuration files), else
// /usr/sbin/openvpn, where Debian installs it.
#pragma once

#include <cstddef>

namespace bridge {

constexpr char kDefaultEnginePath[] = "/usr/sbin/openvpn";

// The engine's path in `path`; false when there is no such program.
bool FindRealEngine(const char* path_variable, char* path, size_t size);

}  // namespace bridge
