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
# A second build of the sources, copied to another folder and built in
# another, packages to the same bytes.
# usage: check_linux_package.sh REPO OUT VERSION BUILD
#   BUILD is the build the package was made of (its time).
set -eu
repo=$1 out=$2 version=$3 build=$4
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
sh "$repo/tests/package/check_links.sh" "$tree" || fail "the package's texts point to files it lacks"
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
# try/: the bridge as the engine, a sample config whose comments do not
# hold the word that each dial-up rewrites, an empty log/, try.sh.
[ -L "$tree/try/bin/openvpn.exe" ] && [ "$(readlink -f "$tree/try/bin/openvpn.exe")" = "$(readlink -f "$tree/bin/kavo-bridge")" ] ||
  fail "try/bin/openvpn.exe is not the package's bridge"
"$tree/try/bin/openvpn.exe" --help 2>&1 | grep -q '"openvpn" on PATH, or /usr/sbin/openvpn' ||
  fail "the bridge does not say where it finds the engine"
grep -q '`openvpn` on the `PATH` or else' "$tree/README.md" && grep -q '/usr/sbin/openvpn' "$tree/README.md" ||
  fail "the README does not say where the bridge finds the engine"
[ -d "$tree/try/log" ] && [ -x "$tree/try/try.sh" ] || fail "try/ lacks log/ or an executable try.sh"
[ "$(grep remote "$tree/try/config/ovpn.ovpn")" = "remote vpn.example.com 1194" ] ||
  fail "the try config holds the rewritten word beside its server line"
status=0
"$tree/try/try.sh" >"$tmp/try-usage" 2>&1 || status=$?
[ "$status" -eq 2 ] && grep -q 'sudo try/try.sh USER SERVER PORT' "$tmp/try-usage" || fail "try.sh without arguments"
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

# The README's LD_LIBRARY_PATH line: a host linked without a run path finds
# the library through it (and, the library not being installed here, not
# without it).
grep -q '^LD_LIBRARY_PATH=/opt/kavo_openvpn/lib ./my_dialer$' "$tree/README.md" && grep -q '^sudo ldconfig$' "$tree/README.md" ||
  fail "the README lacks the LD_LIBRARY_PATH and install lines"
cc -Wall -Wextra -Werror -o "$tmp/plain-host" "$repo/tests/linked_host.c" -I "$tree/include" -L "$tree/lib" -lkavo_openvpn ||
  fail "a host does not build with -I include -L lib -lkavo_openvpn"
LD_LIBRARY_PATH="$tree/lib" "$tmp/plain-host" || fail "a host does not run with LD_LIBRARY_PATH at the package's lib/"
if ! ldconfig -p | grep -q 'libkavo_openvpn\.so\.1 '; then
  ! env -u LD_LIBRARY_PATH "$tmp/plain-host" >/dev/null 2>&1 || fail "a host without a run path runs without LD_LIBRARY_PATH"
fi

# The same commit builds the same bytes: the sources copied to another
# folder, built there in another folder with the package preset at the
# time of the first build, and packaged as the first.
. "$repo/tests/package/build_again.sh"
build_again package-linux linux kavo_openvpn kavo-dial kavo-bridge
archive_name=$(basename "$archive")
first=$(grep " $archive_name\$" "$out/SHA256SUMS") second=$(grep " $archive_name\$" "$repro/out/SHA256SUMS")
if [ -z "$first" ] || [ "$first" != "$second" ]; then
  (cd "$repro" && mkdir -p a b && tar -C a -xzf "$archive" && tar -C b -xzf "$repro/out/$archive_name" && diff -r a b) || true
  fail "two builds of one commit give $archive_name different bytes: '$first', '$second'"
fi
echo "reproducible: a second build in another folder gives the same $archive_name"
echo "PASS"
