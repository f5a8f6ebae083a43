#!/bin/sh
# Tries the Linux package that scripts/package made in OUT (the test
# package_linux_made) as a host developer would: unpacks it, checks the
# promised files and SHA256SUMS (docs/contract.md the repository's, and the
# README pointing to it),
# the library's hardening (full RELRO, stack protector, _FORTIFY_SOURCE),
# its versioned SONAME, the glibc version it needs against the one the
# README states, its separate debug file; builds a CMake consumer
# (find_package, kavo::openvpn) and a pkg-config consumer against the
# unpacked tree, runs both, and checks the version that kavo-dial reports
# and the exports.
# usage: check_linux_package.sh REPO OUT VERSION
set -eu
repo=$1 out=$2 version=$3
fail() { echo "FAIL: $*"; exit 1; }
archive=$out/kavo_openvpn-$version-linux-$(uname -m).tar.gz
[ -f "$archive" ] || fail "no $archive"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tar -C "$tmp" -xzf "$archive"
tree=$tmp/kavo_openvpn-$version-linux-$(uname -m)
so=libkavo_openvpn.so.$version
for f in include/kavo_openvpn.h lib/$so lib/$so.debug lib/pkgconfig/kavo_openvpn.pc \
         lib/cmake/kavo_openvpn/kavo_openvpnConfig.cmake bin/kavo-dial bin/kavo-bridge README.md \
         docs/contract.md CHANGELOG.md LICENSE.txt SHA256SUMS; do
  [ -f "$tree/$f" ] || fail "the package lacks $f"
done
cmp -s "$tree/docs/contract.md" "$repo/docs/contract.md" && grep -q 'docs/contract\.md' "$tree/README.md" ||
  fail "the package's docs/contract.md is not the repository's, or its README does not point to it"
[ "$(readlink "$tree/lib/libkavo_openvpn.so")" = libkavo_openvpn.so.1 ] &&
  [ "$(readlink "$tree/lib/libkavo_openvpn.so.1")" = "$so" ] || fail "the library's links are not .so -> .so.1 -> .so.$version"
(cd "$tree" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
lib=$tree/lib/$so
sh "$repo/tests/check_exports.sh" linux "$lib" nm

# Hardening and what the library needs of the system.
readelf -dW "$lib" | grep -q 'SONAME.*\[libkavo_openvpn\.so\.1\]' || fail "the SONAME is not libkavo_openvpn.so.1"
readelf -lW "$lib" | grep -q GNU_RELRO || fail "no RELRO segment"
readelf -dW "$lib" | grep -Eq 'BIND_NOW|FLAGS.*NOW' || fail "RELRO is partial: no BIND_NOW"
nm -D "$lib" | grep -q ' U __stack_chk_fail' || fail "no stack protector"
nm -D "$lib" | grep -Eq ' U __[a-z]+_chk@' || fail "not built with _FORTIFY_SOURCE (no checked calls)"
readelf -SW "$lib" | grep -q '\.debug_' && fail "the packaged library still carries debug sections"
readelf -SW "$lib.debug" | grep -q '\.debug_info' || fail "the debug file holds no debug information"
readelf -p .gnu_debuglink "$lib" 2>/dev/null | grep -q "$so.debug" || fail "the library does not name its debug file"
needed=$(objdump -T "$lib" | grep -o 'GLIBC_[0-9.]*' | sort -Vu | tail -1)
stated=$(sed -n 's/.*glibc \([0-9.]*[0-9]\) or later.*/GLIBC_\1/p' "$tree/README.md" | head -1)
echo "the library needs $needed; the README states $stated"
[ -n "$stated" ] && [ "$(printf '%s\n%s\n' "$needed" "$stated" | sort -V | tail -1)" = "$stated" ] ||
  fail "the library needs $needed, newer than the stated minimum ($stated)"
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
readelf -dW "$tmp/pc-consumer" | grep -q 'NEEDED.*\[libkavo_openvpn\.so\.1\]' ||
  fail "a host linked with -lkavo_openvpn does not record libkavo_openvpn.so.1"
echo "PASS"
