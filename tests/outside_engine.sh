#!/bin/sh
# A process named openvpn.exe that is none of the suite's: started before
# the run's first test, outside the suite's namespaces (as a program of the
# machine would be), and checked after its last one. Every test that ends
# engines by name must reach only its own: this one has to survive them all.
#   outside_engine.sh start FOLDER   starts it and notes its id in FOLDER/pid
#   outside_engine.sh check FOLDER   fails unless it still runs; then ends it
set -eu
mode=$1 folder=$2
. "$(dirname "$0")/check_lib.sh"

case "$mode" in
  start)
    rm -rf "$folder"
    mkdir -p "$folder"
    cp "$(command -v sleep)" "$folder/openvpn.exe"
    # From a subshell that ends at once: no child of ctest's test process,
    # holding none of its pipes. It ends with the ctest run that started it
    # (its parent), also when no check comes because the run was stopped.
    ( exec "$folder/openvpn.exe" 3600 </dev/null >/dev/null 2>&1 & echo $! >"$folder/pid" )
    pid=$(cat "$folder/pid")
    ctest_pid=$PPID
    ( while kill -0 "$ctest_pid" 2>/dev/null && kill -0 "$pid" 2>/dev/null; do sleep 2; done
      kill "$pid" 2>/dev/null ) </dev/null >/dev/null 2>&1 &
    sleep 0.2
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "openvpn.exe" ] || fail "the outside openvpn.exe did not start"
    echo "an outside openvpn.exe runs as process $pid"
    ;;
  check)
    pid=$(cat "$folder/pid" 2>/dev/null) || fail "no outside openvpn.exe was started"
    # The same process: its executable is the copy in FOLDER.
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null || true)
    if [ "$exe" != "$folder/openvpn.exe" ]; then
      rm -rf "$folder"
      fail "the openvpn.exe outside the suite (process $pid) was ended during the run"
    fi
    kill "$pid"
    rm -rf "$folder"
    echo "PASS: the outside openvpn.exe (process $pid) outlived the run"
    ;;
  *) fail "usage: outside_engine.sh start|check FOLDER" ;;
esac
