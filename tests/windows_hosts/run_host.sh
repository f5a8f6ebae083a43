#!/bin/sh
# Runs one MSVC-mode host under Wine in a working folder of its own: the
# host and the DLL side by side, the stand-in engine as bin/openvpn.exe with
# a script that asks for the credentials, reports an address and comes up.
# The host prints PASS and exits 0 when every check held.
# usage: run_host.sh WINE_RUN HOST_EXE DLL STANDIN_EXE
set -eu
wine_run=$1 host=$2 dll=$3 standin=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/config" "$work/log"
cp "$host" "$dll" "$work/"
cp "$standin" "$work/bin/openvpn.exe"
printf 'client\nremote old.example 1194\ndev tun\n' >"$work/config/ovpn.ovpn"
cat >"$work/bin/standin.script" <<'SCRIPT'
[service]
out engine starting
write Enter Auth Username:
read 11
out PUSH: Received control message: 'PUSH_REPLY,ifconfig 10.8.0.6 10.8.0.5,tun-mtu 1500'
out Initialization Sequence Completed
wait_exit 60000
SCRIPT
cd "$work"
status=0
"$wine_run" "./$(basename "$host")" >"$work/out.txt" 2>&1 || status=$?
cat "$work/out.txt"
# The stand-in saw both credentials, back to back, and its exit event.
grep -q '^stdin 616c696365736563726574' bin/standin.record || { echo "FAIL: the engine did not receive alice/secret"; exit 1; }
grep -q '^event openvpngui_exit_event_0 signalled' bin/standin.record || { echo "FAIL: the exit event was not signalled"; exit 1; }
[ "$status" -eq 0 ] && grep -qx 'PASS' "$work/out.txt" || { echo "FAIL: the host exited with $status"; exit 1; }
echo "host passed"
