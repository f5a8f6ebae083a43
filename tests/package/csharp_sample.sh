#!/bin/sh
# Compiles the C# sample (samples/csharp: the P/Invoke declarations and the
# console host) with Mono's mcs and runs it under Mono against the Linux
# library, with the stand-in engine and the script of the Windows package's
# try folder: the declarations' entry points, calling conventions, ANSI
# strings and the callback delegate must all hold for a whole session.
# Run it through tests/run_isolated.sh: the dial-up ends every openvpn.exe
# it can see.
# usage: csharp_sample.sh REPO LIBRARY_DIR STANDIN_ENGINE
set -eu
repo=$1 library_dir=$2 standin=$3
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mcs -warnaserror+ -platform:x86 "-out:$work/dial_cs.exe" "$repo/samples/csharp/KavoOpenVpn.cs" \
  "$repo/samples/csharp/Program.cs" || fail "the C# sample does not compile"
mkdir "$work/bin" "$work/config" "$work/log"
cp "$standin" "$work/bin/openvpn.exe"
cp "$repo/packaging/try/standin.script" "$work/bin/"
cp "$repo/packaging/try/ovpn.ovpn" "$work/config/"
cd "$work"
# Mono resolves the DllImport name "kavo_openvpn" to libkavo_openvpn.so.
status=0
echo try-password | LD_LIBRARY_PATH="$library_dir" mono ./dial_cs.exe try-user 127.0.0.1 1194 2 >out.txt 2>&1 || status=$?
cat out.txt
[ "$status" -eq 0 ] || fail "the C# host exited with $status"
for line in 'dial_up_mode3 returned 0' 'EV_ADDRESS 10.8.0.6' 'EV_ONLINE' 'EV_IDLE' 'session ended'; do
  grep -qx "$line" out.txt || fail "the C# host did not print '$line'"
done
grep -q '^stdin 7472792d757365727472792d70617373776f7264' bin/standin.record ||
  fail "the engine did not receive try-user and try-password"
grep -q '^event openvpngui_exit_event_0 signalled' bin/standin.record || fail "the hang-up did not reach the engine"
echo "PASS"
