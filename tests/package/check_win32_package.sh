#!/bin/sh
# Checks the Windows packages that scripts/package made in OUT (the test
# package_win32_made) as a host developer receives them:
#   - the zip holds exactly the promised files, SHA256SUMS matches them;
#     its docs/contract.md is the repository's, and its README points to it;
#   - the DLL: 32-bit, exactly the five exports, only system DLLs and only
#     the functions of packaging/win32_imports.txt imported, the version
#     resource; ASLR, DEP, the no-SEH mark (and no instruction that touches
#     the SEH chain), stack cookies, the subsystem version of the stated
#     minimum Windows 7 (6.1), no debug sections, a debug link;
#   - the debug zip: the PDB matches the DLL (GUID and age of the DLL's
#     debug directory), names init_mode3 and holds source lines; the DWARF
#     file holds debug information;
#   - every text file has CR LF line ends; CHANGELOG.md dates the version;
#   - kavo-dial.exe and the stand-in engine, like the DLL: a version
#     resource, the PE image version, a matching PDB in the debug zip that
#     holds no path of the building machine;
#   - kavo-dial.exe reports the version; try\try.cmd shows a whole session
#     under Wine and leaves one rewritten server line in the try config;
#   - the samples: the C host built as Visual Studio builds it (clang-cl,
#     lld-link /safeseh against lib\kavo_openvpn.lib) and the C++ host that
#     loads the DLL at run time, built with the samples' Ninja preset (and
#     the dialer window, pressed through a session on a virtual display),
#     each dial in a copy of try\ under Wine; the C# file compiles with mcs
#     and its SDK-style project targets x86;
#   - a second build of the sources in other folders packages to the same
#     bytes;
#   - the calling conventions: a host built over the packaged header with
#     /Gd, /Gz, /Gv and clang-cl's default links against the import library
#     and dials, every export call leaving the stack pointer in place.
# usage: check_win32_package.sh REPO OUT VERSION WINE_RUN MSVC_DIR CLANG_CL BUILD
#   MSVC_DIR holds kernel32.lib, msvcrt.lib and msvc_crt.obj of the
#   MSVC-mode hosts (tests/windows_hosts); BUILD is the build the package
#   was made of (its time, its window driver).
set -eu
repo=$1 out=$2 version=$3 wine_run=$4 msvc_dir=$5 clang_cl=$6 build=$7
fail() { echo "FAIL: $*"; exit 1; }
name=kavo_openvpn-$version-win32
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && unzip -q "$out/$name.zip" && unzip -q "$out/$name-debug.zip")
pkg=$tmp/$name dbg=$tmp/$name-debug
dll=$pkg/bin/kavo_openvpn.dll pdb=$dbg/kavo_openvpn.pdb

# --- the layout --------------------------------------------------------
expected='CHANGELOG.md
LICENSE.txt
NOTICES.txt
README.md
SHA256SUMS
bin/
bin/kavo-dial.exe
bin/kavo_openvpn.dll
docs/
docs/contract.md
include/
include/kavo_openvpn.h
lib/
lib/cmake/
lib/cmake/kavo_openvpn/
lib/cmake/kavo_openvpn/kavo_openvpnConfig.cmake
lib/cmake/kavo_openvpn/kavo_openvpnConfigVersion.cmake
lib/kavo_openvpn.def
lib/kavo_openvpn.lib
samples/
samples/CMakeLists.txt
samples/CMakePresets.json
samples/README.md
samples/build.cmd
samples/c/
samples/c/dial.c
samples/cpp/
samples/cpp/load_at_run_time.cpp
samples/csharp/
samples/csharp/KavoDial.csproj
samples/csharp/KavoOpenVpn.cs
samples/csharp/Program.cs
samples/dialer/
samples/dialer/dialer-window.png
samples/dialer/dialer.c
samples/dialer/dialer.rc
samples/dialer/dialer_ids.h
try/
try/bin/
try/bin/openvpn.exe
try/bin/standin.script
try/config/
try/config/ovpn.ovpn
try/log/
try/try.cmd'
listed=$(cd "$pkg" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \) | LC_ALL=C sort)
[ "$listed" = "$expected" ] || { echo "$listed" | diff -u - /dev/fd/3 3<<EOF || true
$expected
EOF
  fail "the zip's files differ from the promised layout (- found, + promised)"; }
debug_files=$(cd "$dbg" && ls | LC_ALL=C sort | tr '\n' ' ')
[ "$debug_files" = "kavo-dial.pdb kavo-standin-engine.pdb kavo_openvpn.dll.debug kavo_openvpn.pdb " ] ||
  fail "the debug zip holds: $debug_files"
(cd "$pkg" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
[ "$(wc -l <"$pkg/SHA256SUMS")" -eq "$(cd "$pkg" && find . -type f ! -name SHA256SUMS | wc -l)" ] ||
  fail "SHA256SUMS does not list every file"
(cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "the archives' SHA256SUMS does not match them"
tr -d '\r' <"$pkg/docs/contract.md" | cmp -s - "$repo/docs/contract.md" && grep -q 'docs.contract\.md' "$pkg/README.md" ||
  fail "the zip's docs/contract.md is not the repository's, or its README does not point to it"
# Every text file with CR LF line ends, the programs and libraries as built.
text_files=$(cd "$pkg" && grep -rIl . . | LC_ALL=C sort)
[ -n "$text_files" ] || fail "no text file found in the zip"
for file in $text_files; do
  ! grep -q "$(printf '[^\r]$')\|^$" "$pkg/$file" || fail "$file has a line without CR LF"
done
for file in include/kavo_openvpn.h README.md samples/dialer/dialer.c try/config/ovpn.ovpn SHA256SUMS; do
  echo "$text_files" | grep -qx "./$file" || fail "$file is not taken for a text file"
done
echo "CR LF: $(echo "$text_files" | wc -l) text files"
grep -Eq "^## $version \([0-9]{4}-[0-9]{2}-[0-9]{2}\)" "$pkg/CHANGELOG.md" ||
  fail "CHANGELOG.md has no dated entry for $version"
grep -q 'MIT License' "$pkg/LICENSE.txt" || fail "LICENSE.txt is not the project's licence"
sh "$repo/tests/package/check_links.sh" "$pkg" || fail "the package's texts point to files it lacks"
grep -q 'GCC Runtime Library Exception' "$pkg/NOTICES.txt" || fail "NOTICES.txt lacks the GCC runtime's licence"
grep -q 'winpthreads' "$pkg/NOTICES.txt" || fail "NOTICES.txt lacks winpthreads"

# --- the DLL -----------------------------------------------------------
size=$(stat -c %s "$dll")
echo "packaged kavo_openvpn.dll: $size bytes"
[ "$size" -lt 256000 ] || fail "the DLL has $size bytes, not below 250 KB"
sh "$repo/tests/check_exports.sh" win32 "$dll" i686-w64-mingw32-objdump
i686-w64-mingw32-objdump -p "$dll" |
  awk '/DLL Name:/ {dll=$3; next} dll != "" && NF == 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ {print dll, $3}' |
  LC_ALL=C sort -u >"$tmp/imports"
grep -v '^#' "$repo/packaging/win32_imports.txt" | LC_ALL=C sort -u >"$tmp/allowed"
[ -s "$tmp/imports" ] || fail "no imported function found in the DLL"
unlisted=$(LC_ALL=C comm -23 "$tmp/imports" "$tmp/allowed")
[ -z "$unlisted" ] || fail "imports not checked against Windows 7 (packaging/win32_imports.txt): $unlisted"
echo "imports: $(wc -l <"$tmp/imports") functions, all in packaging/win32_imports.txt"

headers=$(llvm-readobj --file-headers "$dll")
for flag in DYNAMIC_BASE NX_COMPAT NO_SEH; do
  echo "$headers" | grep -q "IMAGE_DLL_CHARACTERISTICS_$flag " || fail "the DLL lacks $flag"
done
echo "$headers" | grep -q 'MajorSubsystemVersion: 6$' && echo "$headers" | grep -q 'MinorSubsystemVersion: 1$' ||
  fail "the subsystem version is not 6.1 (Windows 7)"
grep -q 'Windows 7 or later' "$pkg/include/kavo_openvpn.h" && grep -q 'Windows 7' "$pkg/README.md" ||
  fail "the header and the README do not state Windows 7 as the minimum"
# The no-SEH mark is true only if no code registers a handler: that takes
# the thread's SEH chain head at fs:[0].
i686-w64-mingw32-objdump -d "$dll" >"$tmp/code"
! grep -E '%fs:0x0(,|$)' "$tmp/code" | head -3 | grep . || fail "code in the DLL uses the SEH chain (fs:0)"

# --- the PDBs and version resources of every program and the DLL ------
# check_binary FILE PDB DESCRIPTION: FILE names PDB (of the debug zip) by
# its file name in its debug directory, with the PDB's GUID and age; its
# version resource gives the product, the file version, the copyright and
# its description; its PE image version is the project's.
check_binary() {
  file=$1 pdb_file=$2 description=$3
  # The CodeView record holds the GUID as 16 bytes, the first three fields
  # little-endian; the PDB prints it as text.
  directory=$(llvm-readobj --coff-debug-directory "$file")
  guid_bytes=$(echo "$directory" | sed -n 's/.*PDBGUID: (\(.*\))/\1/p')
  file_guid=$(echo "$guid_bytes" | awk '{printf "{%s%s%s%s-%s%s-%s%s-%s%s-%s%s%s%s%s%s}", $4,$3,$2,$1,$6,$5,$8,$7,$9,$10,$11,$12,$13,$14,$15,$16}')
  file_age=$(echo "$directory" | sed -n 's/.*PDBAge: //p')
  echo "$directory" | grep -q "PDBFileName: $(basename "$pdb_file")\$" ||
    fail "$file does not name $(basename "$pdb_file") by its file name"
  summary=$(llvm-pdbutil dump -summary "$pdb_file")
  pdb_guid=$(echo "$summary" | sed -n 's/^ *GUID: //p')
  pdb_age=$(echo "$summary" | sed -n 's/^ *Age: //p')
  echo "$(basename "$file"): debug directory $file_guid age $file_age; PDB $pdb_guid age $pdb_age"
  [ -n "$file_guid" ] && [ "$file_guid" = "$pdb_guid" ] && [ "$file_age" = "$pdb_age" ] ||
    fail "$(basename "$pdb_file") does not match $file"
  strings -el "$file" >"$tmp/resource"
  for value in kavo_openvpn "$version" "Copyright (c) 2026 The kavo_openvpn developers" "$description"; do
    grep -qxF "$value" "$tmp/resource" || fail "the version resource of $file lacks '$value'"
  done
  for field in ProductName FileVersion LegalCopyright FileDescription; do
    grep -qx "$field" "$tmp/resource" || fail "the version resource of $file lacks $field"
  done
  image=$(llvm-readobj --file-headers "$file")
  echo "$image" | grep -q "MajorImageVersion: ${version%%.*}\$" &&
    echo "$image" | grep -q "MinorImageVersion: $(echo "$version" | cut -d. -f2)\$" ||
    fail "the PE image version of $file is not that of $version"
  # The PDB keeps no folder of the machine that built it.
  ! grep -qaF "$repo" "$pdb_file" || fail "$(basename "$pdb_file") holds the path of the build machine's tree"
}
check_binary "$dll" "$pdb" "kavo_openvpn dial-up plug-in (VPN tunnel through the OpenVPN engine)"
check_binary "$pkg/bin/kavo-dial.exe" "$dbg/kavo-dial.pdb" "kavo-dial, a console host of the kavo_openvpn plug-in"
check_binary "$pkg/try/bin/openvpn.exe" "$dbg/kavo-standin-engine.pdb" \
  "kavo_openvpn stand-in engine: speaks as the OpenVPN engine, opens no connection"
llvm-pdbutil dump -publics "$pdb" | grep -q '`_init_mode3@8`' || fail "the PDB does not name init_mode3"
llvm-pdbutil dump -l "$pdb" | grep -q '/kavo_openvpn/plugin/exports.cpp' ||
  fail "the PDB holds no source lines of plugin/exports.cpp under the mapped tree /kavo_openvpn"
# Stack cookies: functions of the DLL call the stack protector's check
# (its address from the PDB, which matches the DLL).
check=$(llvm-pdbutil dump -publics "$pdb" | grep -A1 '`___stack_chk_fail`' | sed -n 's/.*addr = 0001:\([0-9]*\).*/\1/p')
[ -n "$check" ] || fail "the DLL has no stack protector check"
text_va=$(llvm-readobj --sections "$dll" | awk '/Name: \.text/ {t=1} t && /VirtualAddress:/ {print $2; exit}')
base=$(llvm-readobj --file-headers "$dll" | sed -n 's/^ *ImageBase: //p')
target=$(printf '%x' $((base + text_va + check)))
protected=$(grep -c "call   0x$target\$" "$tmp/code" || true)
echo "stack cookie checks: $protected call sites"
[ "$protected" -ge 10 ] || fail "only $protected calls of the stack protector's check"
i686-w64-mingw32-objdump -h "$dll" | grep -q '\.debug_' && fail "the packaged DLL still carries debug sections"
i686-w64-mingw32-objcopy --dump-section .gnu_debuglink="$tmp/debuglink" "$dll" "$tmp/copy.dll" 2>/dev/null &&
  grep -qa '^kavo_openvpn\.dll\.debug' "$tmp/debuglink" || fail "the DLL does not name kavo_openvpn.dll.debug as its debug file"
i686-w64-mingw32-objdump -h "$dbg/kavo_openvpn.dll.debug" | grep -q '\.debug_info' ||
  fail "the DWARF file holds no debug information"

# --- the samples' builds ---------------------------------------------------
# C, as Visual Studio builds it: MSVC mode, /W4 /WX, linked by lld-link
# with /SAFESEH against the packaged import library. There is no Visual
# Studio here: Windows' headers come from mingw-w64 and the C runtime is
# msvcrt.dll with the few pieces of msvc_crt.c (hence /GS- and /Zl).
"$clang_cl" --target=i686-pc-windows-msvc /nologo /W4 /WX /O2 /GS- /Zl /D_X86_ /D__USE_MINGW_ANSI_STDIO=0 \
  /clang:-fgnuc-version=4.2.1 /imsvc /usr/i686-w64-mingw32/include "/I$pkg/include" /c "/Fo$tmp/dial.obj" \
  -- "$pkg/samples/c/dial.c" || fail "the C sample does not compile in MSVC mode"
lld-link /nologo /safeseh /subsystem:console /entry:mainCRTStartup /nodefaultlib "/out:$tmp/dial.exe" \
  "$tmp/dial.obj" "$msvc_dir/msvc_crt.obj" "$msvc_dir/kernel32.lib" "$msvc_dir/msvcrt.lib" "$pkg/lib/kavo_openvpn.lib" ||
  fail "the C sample does not link with /safeseh against the packaged kavo_openvpn.lib"

# The calling conventions: the test host of tests/windows_hosts, built
# over the packaged header and import library with each default calling
# convention a Visual Studio project may set (/Gd, /Gz, /Gv) and with
# clang-cl's own default. The header spells the convention out on every
# export, so each links and, run below, finds the stack pointer unmoved
# around every call of an export.
conventions="Gd Gz Gv default"
for convention in $conventions; do
  flag=/$convention
  [ "$convention" = default ] && flag=
  host_build=$tmp/host-$convention
  mkdir -p "$host_build"
  for source in host_runtime.c c_host.c; do
    # shellcheck disable=SC2086
    "$clang_cl" --target=i686-pc-windows-msvc /nologo /W4 /WX /O2 /GS- /Zl $flag "/I$pkg/include" \
      /c "/Fo$host_build/${source%.c}.obj" -- "$repo/tests/windows_hosts/$source" ||
      fail "the test host does not compile with ${flag:-clang-cl's default convention}"
  done
  lld-link /nologo /safeseh /subsystem:console /entry:HostMain /nodefaultlib "/out:$host_build/c_host.exe" \
    "$host_build/c_host.obj" "$host_build/host_runtime.obj" "$msvc_dir/kernel32.lib" "$pkg/lib/kavo_openvpn.lib" ||
    fail "a host built with ${flag:-clang-cl's default convention} does not link against the packaged kavo_openvpn.lib"
done
echo "test host: compiles and links with /Gd, /Gz, /Gv and clang-cl's default"

# The samples' own CMake project through its presets, in place, as
# build.cmd runs them: find_package(kavo_openvpn) finds the package it lies
# in. The Ninja preset, with this machine's compiler for the x86 compiler
# of a Developer Command Prompt; the Visual Studio presets are listed (no
# Visual Studio here). The C++ host loads the DLL at run time.
(cd "$pkg/samples" && cmake --list-presets) >"$tmp/presets" 2>&1 || { cat "$tmp/presets"; fail "the samples' presets do not load"; }
grep -q '"ninja"' "$tmp/presets" || { cat "$tmp/presets"; fail "the samples have no Ninja preset"; }
# (cmake lists only the presets of the generators it has here.)
python3 -c 'import json, sys
presets = json.load(open(sys.argv[1]))
for kind in ("configurePresets", "buildPresets"):
    print(kind, " ".join(p["name"] for p in presets[kind]))' "$pkg/samples/CMakePresets.json" >"$tmp/preset-names"
for preset in vs2022 vs2019 ninja; do
  grep -q "^configurePresets.* $preset\b" "$tmp/preset-names" && grep -q "^buildPresets.* $preset\b" "$tmp/preset-names" ||
    { cat "$tmp/preset-names"; fail "the samples have no configure and build preset $preset"; }
  tr -d '\r' <"$pkg/samples/build.cmd" | grep -q "build.cmd $preset" || fail "build.cmd does not name the preset $preset"
done
samples_build=$pkg/samples/build/ninja
(cd "$pkg/samples" && cmake --preset ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-mingw-i686.cmake" \
  -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-static \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -Wall -Wextra -Werror" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -Wall -Wextra -Werror" &&
  cmake --build --preset ninja) >"$tmp/samples.log" 2>&1 ||
  { cat "$tmp/samples.log"; fail "the samples' CMake presets do not build against the package"; }
for program in dial load_at_run_time dialer; do
  [ -f "$samples_build/$program.exe" ] || fail "the samples' build made no $program.exe"
done
[ -f "$samples_build/kavo_openvpn.dll" ] || fail "the samples' build did not copy the DLL beside them"
i686-w64-mingw32-objdump -p "$samples_build/load_at_run_time.exe" | grep -qi 'DLL Name: kavo_openvpn' &&
  fail "the run-time host imports the DLL instead of loading it"
i686-w64-mingw32-objdump -p "$samples_build/dialer.exe" | grep -q 'Subsystem.*(Windows GUI)' ||
  fail "the dialer sample is not a window program"
# A 64-bit configuration (this machine's own compiler) stops at once and says why.
if cmake -S "$pkg/samples" -B "$tmp/samples-64" >"$tmp/samples-64.log" 2>&1; then
  fail "the samples configure for a 64-bit target"
fi
grep -q 'kavo_openvpn.dll is 32-bit' "$tmp/samples-64.log" || { cat "$tmp/samples-64.log"; fail "a 64-bit configuration does not say that the DLL is 32-bit"; }
echo "samples: the Ninja preset builds dial, load_at_run_time and dialer; a 64-bit configuration is refused"

# C#: the P/Invoke declarations and the console host compile (Mono's mcs).
mcs -warnaserror+ -platform:x86 "-out:$tmp/dial_cs.exe" "$pkg/samples/csharp/KavoOpenVpn.cs" \
  "$pkg/samples/csharp/Program.cs" || fail "the C# sample does not compile"
echo "C# sample: compiles with mcs"
# The SDK-style project (no .NET SDK here: checked as XML): x86, an
# executable, and the DLL it copies is the package's.
python3 - "$pkg/samples/csharp/KavoDial.csproj" "$pkg" <<'PY' || fail "samples/csharp/KavoDial.csproj"
import os, sys, xml.etree.ElementTree as ET
path, package = sys.argv[1], sys.argv[2]
root = ET.parse(path).getroot()
assert root.tag == "Project" and root.get("Sdk") == "Microsoft.NET.Sdk", "not an SDK-style project"
props = {e.tag: (e.text or "") for group in root.iter("PropertyGroup") for e in group}
assert props.get("PlatformTarget") == "x86", "PlatformTarget is not x86"
assert props.get("OutputType") == "Exe", "not an executable"
dlls = [e.get("Include") for e in root.iter("None") if e.get("CopyToOutputDirectory")]
assert dlls, "copies no DLL to the output"
for dll in dlls:
    target = os.path.normpath(os.path.join(os.path.dirname(path), dll.replace("\\", "/")))
    assert target == os.path.join(package, "bin", "kavo_openvpn.dll"), dll + " is not the package's DLL"
print("C# project: SDK-style, x86, copies bin\\kavo_openvpn.dll")
PY

# --- kavo-dial, try.cmd and the samples' sessions under Wine ----------------
cd "$pkg"
reported=$("$wine_run" bin/kavo-dial.exe --version | tr -d '\r')
[ "$reported" = "kavo-dial $version" ] || fail "kavo-dial.exe --version says '$reported'"

# The three sessions run at once, each in a folder and a Wine prefix of its
# own: most of a session is waiting for the engine and the watcher's polls.
# try.cmd runs in a copy of the package as a newcomer unpacks it; each
# sample host (a file) in a fresh copy of try\ with the packaged DLL beside
# it. start_session OUT FOLDER INPUT COMMAND...: the output to OUT, the
# exit status to OUT.status.
start_session() {
  session_out=$1 folder=$2 input=$3
  shift 3
  ( (cd "$folder" && "$@") <"$input" >"$session_out" 2>&1; echo $? >"$session_out.status" ) &
}
cp -r "$pkg" "$tmp/try-run"
start_session "$tmp/try.txt" "$tmp/try-run" /dev/null "$wine_run" cmd /c 'try\try.cmd'
for sample in "C:$tmp/dial.exe" "C++:$samples_build/load_at_run_time.exe"; do
  label=${sample%%:*} host=${sample#*:}
  work=$tmp/run-$label
  rm -rf "$work"
  cp -r "$pkg/try" "$work"
  cp "$host" "$dll" "$work/"
  echo try-password >"$work/password"
  start_session "$work/out.txt" "$work" "$work/password" "$wine_run" "./$(basename "$host")" try-user 127.0.0.1 1194 2
done
for convention in $conventions; do
  start_session "$tmp/host-$convention/run.txt" "$tmp" /dev/null sh "$repo/tests/windows_hosts/run_host.sh" \
    "$wine_run" "$tmp/host-$convention/c_host.exe" "$dll" "$pkg/try/bin/openvpn.exe"
done
# The dialer window of the package's samples, pressed through a session on
# a virtual display (tests/windows_hosts/run_dialer.sh).
start_session "$tmp/dialer.txt" "$tmp" /dev/null sh "$repo/tests/windows_hosts/run_dialer.sh" "$wine_run" \
  "$samples_build/dialer.exe" "$build/bin/kavo-dialer-driver.exe" "$dll" "$pkg/try/bin/openvpn.exe" "$repo" \
  "$tmp/dialer-window.png"

# --- the same commit builds the same bytes ------------------------------
# While the sessions run (they mostly wait; the build yields them the CPU):
# the sources copied to another folder, built there in another folder with
# the package preset at the time of the first build, and packaged as the
# first: both packages must have the same SHA256SUMS.
. "$repo/tests/package/build_again.sh"
build_again package-win32 win32 kavo_openvpn kavo-dial kavo-standin-engine
for archive in "$name.zip" "$name-debug.zip"; do
  first=$(grep " $archive\$" "$out/SHA256SUMS") second=$(grep " $archive\$" "$repro/out/SHA256SUMS")
  if [ -z "$first" ] || [ "$first" != "$second" ]; then
    (cd "$repro" && mkdir -p a b && cd a && unzip -q "$out/$archive" && cd ../b && unzip -q "$repro/out/$archive" &&
      cd .. && diff -r a b) || true
    fail "two builds of one commit give $archive different bytes: '$first', '$second'"
  fi
done
echo "reproducible: a second build in another folder gives the same $name.zip and $name-debug.zip"
wait

for convention in $conventions; do
  [ "$(cat "$tmp/host-$convention/run.txt.status")" = 0 ] ||
    { cat "$tmp/host-$convention/run.txt"; fail "the test host built with the convention $convention"; }
done
echo "test host: a whole session with every export call leaving ESP in place, for each of $conventions"

[ "$(cat "$tmp/try.txt.status")" = 0 ] || { cat "$tmp/try.txt"; fail "try.cmd failed"; }
tr -d '\r' <"$tmp/try.txt" >"$tmp/try.out"
cat "$tmp/try.out"
session=$(sed -n 's/^\[ *[0-9.]*s\] //p' "$tmp/try.out" | uniq | tr '\n' ' ')
case "$session" in
  "EV_DIALING EV_ADDRESS 10.8.0.6 EV_DIALING EV_ONLINE EV_STILL_ONLINE EV_IDLE "|\
  "EV_DIALING EV_ADDRESS 10.8.0.6 EV_ONLINE EV_STILL_ONLINE EV_IDLE "|\
  "EV_DIALING EV_ADDRESS 10.8.0.6 EV_DIALING EV_ONLINE EV_STILL_ONLINE EV_HANGING_UP EV_IDLE "|\
  "EV_DIALING EV_ADDRESS 10.8.0.6 EV_ONLINE EV_STILL_ONLINE EV_HANGING_UP EV_IDLE ") ;;
  *) fail "try.cmd showed the session: $session" ;;
esac
grep -qx 'try: kavo-dial ended with 0' "$tmp/try.out" || fail "try.cmd did not end with 0"
tr -d '\r' <"$tmp/try-run/try/log/ovpn.log" | grep -qx 'Initialization Sequence Completed' || fail "try.cmd left no engine log"
grep -q '^stdin 7472792d75736572' "$tmp/try-run/try/bin/standin.record" || fail "the stand-in did not receive try-user"
# The dial-up rewrote the one server line of the try config and nothing
# else: no comment of the config holds the word that the rewrite looks for.
remote_lines=$(tr -d '\r' <"$tmp/try-run/try/config/ovpn.ovpn" | grep remote)
[ "$remote_lines" = "remote 127.0.0.1 1194" ] || fail "after a dial-up the try config's lines with remote are: $remote_lines"

[ "$(cat "$tmp/dialer.txt.status")" = 0 ] || { cat "$tmp/dialer.txt"; fail "the dialer window sample's session"; }
echo "dialer sample: Connect, online with the address, Disconnect, idle"

for label in C C++; do
  work=$tmp/run-$label
  [ "$(cat "$work/out.txt.status")" = 0 ] || { cat "$work/out.txt"; fail "the $label sample's session"; }
  tr -d '\r' <"$work/out.txt" >"$work/out"
  for line in 'dial_up_mode3 returned 0' 'EV_ADDRESS 10.8.0.6' 'EV_ONLINE' 'EV_IDLE' 'session ended'; do
    grep -qx "$line" "$work/out" || { cat "$work/out"; fail "the $label sample did not print '$line'"; }
  done
  grep -q '^stdin 7472792d757365727472792d70617373776f7264' "$work/bin/standin.record" ||
    fail "the $label sample's engine did not receive try-user and try-password"
  echo "$label sample: a whole session"
done
echo "PASS"
