#!/bin/sh
# Runs the sample dialer window under Wine on a virtual X display of its own
# (Xvfb picks a free display number: runs beside other tests do not
# collide) and drives it through a session with the stand-in engine of the
# Windows package's try folder (dialer_driver.c). Converts the driver's
# screenshot of the window online to PNG.
# usage: run_dialer.sh WINE_RUN DIALER_EXE DRIVER_EXE DLL STANDIN_EXE REPO SCREENSHOT_PNG
set -eu
wine_run=$1 dialer=$2 driver=$3 dll=$4 standin=$5 repo=$6 screenshot=$7
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin" "$work/config" "$work/log"
cp "$dialer" "$dll" "$driver" "$work/"
cp "$standin" "$work/bin/openvpn.exe"
# The try folder's engine, which also finds the server refusing it once
# before the tunnel comes up.
sed '/^out Attempting to establish/a out read UDPv4 [ECONNREFUSED]: Connection refused (code=10061)' \
  "$repo/packaging/try/standin.script" >"$work/bin/standin.script"
grep -q ECONNREFUSED "$work/bin/standin.script" || fail "the engine's script lacks the refused connection"
cp "$repo/packaging/try/ovpn.ovpn" "$work/config/"

# Xvfb writes its display number once it accepts clients.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
waited=0
until [ -s "$work/display" ]; do
  kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
  [ "$waited" -lt 600 ] || fail "Xvfb gave no display number within 60 s"
  sleep 0.1
  waited=$((waited + 1))
done
display=:$(head -n 1 "$work/display")
echo "virtual display $display"

cd "$work"
status=0
KAVO_WINE_DISPLAY=$display "$wine_run" "./$(basename "$driver")" "./$(basename "$dialer")" dialer.bmp \
  >out.txt 2>&1 || status=$?
tr -d '\r' <out.txt
[ "$status" -eq 0 ] && tr -d '\r' <out.txt | grep -qx PASS || fail "the driver exited with $status"
grep -q '^stdin 7472792d757365727472792d70617373776f7264' bin/standin.record ||
  fail "the engine did not receive try-user and try-password from the window's fields"
grep -q '^event openvpngui_exit_event_0 signalled' bin/standin.record || fail "Disconnect did not reach the engine"
python3 "$repo/tests/windows_hosts/bmp_to_png.py" dialer.bmp "$screenshot" || fail "the screenshot did not convert"
echo "screenshot: $screenshot"
