#!/bin/sh
# Makes the Linux package (scripts/package) and tries it as a host
# developer would: unpacks it, builds a CMake consumer (find_package,
# kavo::openvpn) and a pkg-config consumer against the unpacked tree, runs
# both, and checks the version that kavo-dial reports and the exports.
# usage: check_linux_package.sh REPO OUT VERSION
set -eu
repo=$1 out=$2 version=$3
fail() { echo "FAIL: $*"; exit 1; }
bash "$repo/scripts/package" --only linux --out "$out" >"$out.log" 2>&1 || { cat "$out.log"; fail "scripts/package"; }
archive=$out/kavo_openvpn-$version-linux-$(uname -m).tar.gz
[ -f "$archive" ] || fail "no $archive"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tar -C "$tmp" -xzf "$archive"
tree=$tmp/kavo_openvpn-$version-linux-$(uname -m)
for f in include/kavo_openvpn.h lib/libkavo_openvpn.so lib/pkgconfig/kavo_openvpn.pc \
         lib/cmake/kavo_openvpn/kavo_openvpnConfig.cmake bin/kavo-dial bin/kavo-bridge README.md; do
  [ -f "$tree/$f" ] || fail "the package lacks $f"
done
sh "$repo/tests/check_exports.sh" linux "$tree/lib/libkavo_openvpn.so" nm
reported=$("$tree/bin/kavo-dial" --version)
[ "$reported" = "kavo-dial $version" ] || fail "kavo-dial --version says '$reported', not 'kavo-dial $version'"

# The CMake consumer, in a folder away from the project.
cmake -S "$repo/tests/package/consumer" -B "$tmp/cmake-consumer" -DCMAKE_PREFIX_PATH="$tree" \
  -DKAVO_HOST_SOURCE="$repo/tests/linked_host.c" >"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log"; fail "CMake consumer configure"; }
cmake --build "$tmp/cmake-consumer" >>"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log"; fail "CMake consumer build"; }
"$tmp/cmake-consumer/kavo_consumer" || fail "the CMake consumer"

# The pkg-config consumer: the .pc file finds its tree wherever it lies.
flags=$(PKG_CONFIG_PATH="$tree/lib/pkgconfig" pkg-config --cflags --libs kavo_openvpn) || fail "pkg-config"
[ "$(PKG_CONFIG_PATH="$tree/lib/pkgconfig" pkg-config --modversion kavo_openvpn)" = "$version" ] || fail "pkg-config version"
# shellcheck disable=SC2086
cc -Wall -Wextra -Werror -o "$tmp/pc-consumer" "$repo/tests/linked_host.c" $flags -Wl,-rpath,"$tree/lib" ||
  fail "pkg-config consumer build"
"$tmp/pc-consumer" || fail "the pkg-config consumer"
echo "PASS"
