#!/bin/sh
# Makes the Windows package (scripts/package) and checks the packaged
# files: exactly the files a host developer is promised; the DLL below
# 250 KB, 32-bit, importing only system DLLs, exporting exactly the five
# functions, carrying the version resource and naming its separate debug
# file; kavo-dial.exe reports the version; and the MSVC-mode C host links
# with /SAFESEH against the packaged kavo_openvpn.lib and dials with the
# packaged DLL under Wine.
# usage: check_win32_package.sh REPO OUT VERSION WINE_RUN MSVC_DIR STANDIN_EXE
set -eu
repo=$1 out=$2 version=$3 wine_run=$4 msvc_dir=$5 standin=$6
fail() { echo "FAIL: $*"; exit 1; }
bash "$repo/scripts/package" --only win32 --out "$out" >"$out.log" 2>&1 || { cat "$out.log"; fail "scripts/package"; }
name=kavo_openvpn-$version-win32
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && unzip -q "$out/$name.zip" && unzip -q "$out/$name-debug.zip")
files=$(cd "$tmp/$name" && ls | sort | tr '\n' ' ')
[ "$files" = "README.md kavo-dial.exe kavo_openvpn.def kavo_openvpn.dll kavo_openvpn.h kavo_openvpn.lib " ] ||
  fail "the package holds: $files"
dll=$tmp/$name/kavo_openvpn.dll
size=$(stat -c %s "$dll")
echo "packaged kavo_openvpn.dll: $size bytes"
[ "$size" -lt 256000 ] || fail "the DLL has $size bytes, not below 250 KB"
sh "$repo/tests/check_exports.sh" win32 "$dll" i686-w64-mingw32-objdump
i686-w64-mingw32-objdump -h "$dll" | grep -q '\.debug_' && fail "the packaged DLL still carries debug sections"
i686-w64-mingw32-objcopy --dump-section .gnu_debuglink="$tmp/debuglink" "$dll" "$tmp/copy.dll" 2>/dev/null &&
  grep -qa '^kavo_openvpn\.dll\.debug' "$tmp/debuglink" || fail "the DLL does not name kavo_openvpn.dll.debug as its debug file"
i686-w64-mingw32-objdump -h "$tmp/$name-debug/kavo_openvpn.dll.debug" | grep -q '\.debug_info' ||
  fail "the debug file holds no debug information"
strings -el "$dll" | grep -qx "$version" || fail "the version resource does not say $version"

cd "$tmp/$name"
reported=$("$wine_run" ./kavo-dial.exe --version | tr -d '\r')
[ "$reported" = "kavo-dial $version" ] || fail "kavo-dial.exe --version says '$reported'"

lld-link /nologo /safeseh /subsystem:console /entry:HostMain /nodefaultlib "/out:$tmp/c_host.exe" \
  "$msvc_dir/c_host.obj" "$msvc_dir/host_runtime.obj" "$msvc_dir/kernel32.lib" "$tmp/$name/kavo_openvpn.lib" ||
  fail "the MSVC-mode host does not link with /safeseh against the packaged kavo_openvpn.lib"
sh "$repo/tests/windows_hosts/run_host.sh" "$wine_run" "$tmp/c_host.exe" "$dll" "$standin" || fail "the packaged DLL's dial-up"
echo "PASS"
