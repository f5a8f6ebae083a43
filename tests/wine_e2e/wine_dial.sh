#!/bin/sh
# End-to-end dial-ups through the shipping DLL under Wine against a real
# OpenVPN server: kavo-dial.exe loads kavo_openvpn.dll, whose engine
# (bin\openvpn.exe) is the relay; the relay carries the run to kavo-agent,
# which runs the real engine through kavo-bridge. Server, engine, Wine and
# agent live in a network and PID namespace of the test's own (needs root;
# without it the test skips), with a Wine prefix of their own.
#
# usage: wine_dial.sh CASE DLL RELAY KAVO_DIAL_EXE LINUX_BIN
#   CASE       good | wrong-password | no-server | compare (the good dial
#              through the DLL under Wine and through the Linux library
#              against the same server, with their times; no checks)
#   LINUX_BIN  build/linux/bin of the Linux build: kavo-agent, kavo-bridge
#              (and kavo-dial and libkavo_openvpn.so for compare)
# By hand: cmake --build --preset linux && cmake --build --preset win32, then
#   (cd build/win32 && ctest -R wine_dial)
set -eu
case_name=$1 dll=$2 relay=$3 dial_exe=$4 linux_bin=$5
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

if [ "${KAVO_WINE_E2E_INSIDE:-}" != 1 ]; then
  for program in kavo-agent kavo-bridge; do
    if [ ! -x "$linux_bin/$program" ]; then
      message="$linux_bin/$program is missing: build the Linux preset first (cmake --preset linux && cmake --build --preset linux)"
      # In scripts/test and CI a missing Linux build is a failure, not a skip.
      [ -n "${CI:-}" ] || [ -n "${KAVO_FULL_RUN:-}" ] && fail "$message"
      skip "$message"
    fi
  done
  [ "$(id -u)" = 0 ] || skip "needs root (a tun device and a network namespace of its own)"
  command -v openvpn >/dev/null || skip "the OpenVPN engine is not installed"
  unshare --net --pid --fork --mount-proc true 2>/dev/null || skip "no network and PID namespace here"
  KAVO_WINE_E2E_INSIDE=1 exec unshare --net --pid --fork --mount-proc --kill-child sh "$0" "$@"
fi

# ---- inside the namespaces --------------------------------------------------
linux_bin=$(cd "$linux_bin" && pwd)
ip link set lo up
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kavo-wine-e2e.XXXXXX")
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  WINEPREFIX=$tmp/prefix wineserver -k 2>/dev/null || true
  [ -n "${KAVO_KEEP_TEMP:-}" ] && echo "kept $tmp" || rm -rf "$tmp"
}
trap cleanup EXIT
# What the agent and the engine said, when a check fails.
fail() {
  echo "FAIL: $*"
  for f in "$tmp/agent.log" "$work/log/ovpn.log"; do [ -s "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }; done
  exit 1
}
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
export KAVO_EVENT_DIR=$tmp/events
mkdir -m 700 "$KAVO_EVENT_DIR"
# The prefix is made while the server starts; it is ready once its
# wineserver has ended.
{ wineboot -i && wineserver -w; } >/dev/null 2>&1 &
boot=$!

user=kavo-wine-user password=Pw-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
work=$tmp/work
mkdir -p "$work/bin" "$work/log" "$tmp/server"
cp "$relay" "$work/bin/openvpn.exe"
cp "$dll" "$dial_exe" "$work/"
printf '%s\n' "$password" | sh "$repo/tests/e2e/make_vpn_files.sh" "$tmp/server" "$work/config" 1194 "$user" >/dev/null

if [ "$case_name" != no-server ]; then
  openvpn --config "$tmp/server/server.conf" >"$tmp/server.log" 2>&1 &
  server_pid=$!
  waited=0
  until grep -q 'Initialization Sequence Completed' "$tmp/server.log"; do
    [ $waited -lt 100 ] || { cat "$tmp/server.log"; fail "the server did not start"; }
    sleep 0.1; waited=$((waited + 1))
  done
fi

"$linux_bin/kavo-agent" --bridge "$linux_bin/kavo-bridge" --key-file "$work/bin/kavo-relay.key" >"$tmp/agent.log" 2>&1 &
agent=$!
waited=0
until [ -s "$work/bin/kavo-relay.key" ]; do
  [ $waited -lt 50 ] || { cat "$tmp/agent.log"; fail "the agent did not start"; }
  sleep 0.1; waited=$((waited + 1))
done
[ "$(stat -c %a "$work/bin/kavo-relay.key")" = 600 ] || fail "the key file is readable by others"
wait $boot || true

# Dials through the DLL under Wine; the host's output in $1.
dial_wine() {
  (cd "$work" && printf '%s\n' "$2" | wine ./kavo-dial.exe --seconds "$3" "$user" - 127.0.0.1 1194) >"$1" 2>&1 || true
  tr -d '\r' <"$1" >"$1.txt"
}
show() { echo "--- $1"; cat "$2"; }
# Processes of the run that may not outlive it: the relay (openvpn.exe), the
# bridge, the engine (every openvpn but the server).
left_over() {
  for p in /proc/[0-9]*; do
    pid=${p#/proc/}
    [ "$pid" = "$server_pid" ] && continue
    name=$(cat "$p/comm" 2>/dev/null) || continue
    case $name in openvpn|openvpn.exe|kavo-bridge) echo "$pid $name" ;; esac
  done
}
no_process_left() {
  waited=0
  while [ -n "$(left_over)" ]; do
    [ $waited -lt 100 ] || { echo "left over:"; left_over; return 1; }
    sleep 0.1; waited=$((waited + 1))
  done
}

case $case_name in
  good)
    dial_wine "$tmp/dial" "$password" 8
    show "kavo-dial.exe" "$tmp/dial.txt"
    grep -q 'kavo-dial: dial_up_mode3 returned 0' "$tmp/dial.txt" || fail "the dial-up failed"
    grep -q '\] EV_ADDRESS 10\.87\.0\.2$' "$tmp/dial.txt" || fail "no EV_ADDRESS 10.87.0.2"
    grep -q '\] EV_ONLINE$' "$tmp/dial.txt" || fail "no EV_ONLINE"
    grep -q 'kavo-dial: hanging up' "$tmp/dial.txt" || fail "the host did not hang up"
    [ "$(grep '^\[' "$tmp/dial.txt" | tail -n 1 | sed 's/.*\] //')" = EV_IDLE ] || fail "EV_IDLE is not the last event"
    grep -q 'EV_ERROR' "$tmp/dial.txt" && fail "an error was reported"
    no_process_left || fail "a process outlived the run"
    grep -q "authentication succeeded for username '$user'" "$tmp/server.log" || fail "the server saw no login"
    grep -q 'Initialization Sequence Completed' "$work/log/ovpn.log" || fail "the engine log lacks the online line"
    grep -q 'SIGTERM\[hard,\] received, process exiting' "$work/log/ovpn.log" || fail "the engine was not stopped by the hang-up"
    grep -q "$password" "$work/log/ovpn.log" "$tmp/agent.log" && fail "the password was logged"
    ;;
  wrong-password)
    dial_wine "$tmp/dial" not-the-password 40
    show "kavo-dial.exe" "$tmp/dial.txt"
    grep -q 'kavo-dial: dial_up_mode3 returned 0' "$tmp/dial.txt" || fail "the dial-up failed"
    grep -q 'kavo-dial: hanging up' "$tmp/dial.txt" && fail "the run did not end by itself"
    # Dialing polls (none when the refusal comes before the first poll),
    # then idle as the last word.
    events=$(grep '^\[' "$tmp/dial.txt" | sed 's/.*\] //' | tr '\n' ' ')
    echo "$events" | grep -Eqx '(EV_DIALING )*EV_IDLE ' || fail "not dialing polls and then idle: $events"
    grep -q 'AUTH_FAILED' "$work/log/ovpn.log" || fail "the engine log lacks AUTH_FAILED"
    grep -q 'verification failed' "$tmp/server.log" || fail "the server did not refuse the password"
    grep -q 'not-the-password' "$work/log/ovpn.log" "$tmp/agent.log" && fail "the password was logged"
    no_process_left || fail "a process outlived the run"
    ;;
  no-server)
    dial_wine "$tmp/dial" "$password" 60
    show "kavo-dial.exe" "$tmp/dial.txt"
    grep -q '\] EV_ERROR 613$' "$tmp/dial.txt" || fail "no EV_ERROR 613"
    [ "$(grep '^\[' "$tmp/dial.txt" | tail -n 1 | sed 's/.*\] //')" = EV_IDLE ] || fail "EV_IDLE is not the last event"
    grep -q 'EV_ONLINE' "$tmp/dial.txt" && fail "online without a server"
    no_process_left || fail "a process outlived the run"
    ;;
  compare)
    dial_wine "$tmp/dial" "$password" 8
    linux_work=$tmp/linux-work
    mkdir -p "$linux_work/bin" "$linux_work/log"
    cp -r "$work/config" "$linux_work/"
    cp "$linux_bin/kavo-bridge" "$linux_work/bin/openvpn.exe"
    (cd "$linux_work" && printf '%s\n' "$password" |
       "$linux_bin/kavo-dial" --library "$linux_bin/libkavo_openvpn.so" --seconds 8 "$user" - 127.0.0.1 1194) \
      >"$tmp/linux-dial.txt" 2>&1 || true
    show "kavo-dial.exe (DLL under Wine)" "$tmp/dial.txt"
    show "kavo-dial (Linux library)" "$tmp/linux-dial.txt"
    for run in "DLL under Wine:$tmp/dial.txt" "Linux library:$tmp/linux-dial.txt"; do
      label=${run%%:*} file=${run#*:}
      address=$(sed -n 's/^\[ *\([0-9.]*\)s\] EV_ADDRESS.*/\1/p' "$file" | head -n 1)
      online=$(sed -n 's/^\[ *\([0-9.]*\)s\] EV_ONLINE$/\1/p' "$file" | head -n 1)
      echo "$label: dial_up_mode3 to EV_ADDRESS ${address:-none} s, to EV_ONLINE ${online:-none} s"
    done
    exit 0
    ;;
  *) fail "unknown case $case_name" ;;
esac
kill "$agent" 2>/dev/null
echo "PASS"
