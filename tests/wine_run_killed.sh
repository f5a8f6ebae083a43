#!/bin/sh
# A Windows test that ctest kills at its time limit leaves no Wine prefix
# and no process behind. ctest runs, through wine-run, a program that never
# ends (the stand-in engine, sleeping in its version section) with a limit
# of a few seconds; once its Wine processes are up it is killed as every
# test at its limit is (SIGKILL, to the whole process tree). Then its
# prefix folder and every process that runs in that prefix must go.
# usage: wine_run_killed.sh WINE_RUN STANDIN_EXE WORK_FOLDER
set -eu
wine_run=$1 standin=$2 work=$3
. "$(dirname "$0")/check_lib.sh"

# The processes, as "PID NAME", whose environment names a prefix of this run.
prefix_processes() {
  grep -lsz "^WINEPREFIX=$stem\." /proc/[0-9]*/environ | while read -r environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    echo "$pid $(cat "/proc/$pid/comm" 2>/dev/null)"
  done
}

rm -rf "$work"
mkdir -p "$work/bin"
cp "$standin" "$work/bin/openvpn.exe"
printf '[version]\nsleep 600000\n' >"$work/bin/standin.script"
stem=$work/prefix
cat >"$work/CTestTestfile.cmake" <<EOF
add_test(never_ends "$wine_run" "$work/bin/openvpn.exe" --version)
set_tests_properties(never_ends PROPERTIES TIMEOUT 30 ENVIRONMENT "KAVO_WINE_RUN_PREFIXES=$stem")
EOF

ctest --test-dir "$work" >"$work/ctest.log" 2>&1 &
tester=$!
# The run's Wine program must be up before the limit, or nothing is shown.
seen=""
while :; do
  seen=$(prefix_processes | grep -v ' sh$' | grep -i 'openvpn' || true)
  [ -n "$seen" ] && break
  kill -0 "$tester" 2>/dev/null || break
  sleep 0.1
done
[ -n "$seen" ] || { cat "$work/ctest.log"; fail "the program never ran under Wine before its limit"; }
echo "running in the run's prefix: $(prefix_processes | tr '\n' ' ')"

if wait "$tester"; then
  cat "$work/ctest.log"
  fail "ctest did not end the program at its limit"
fi
grep -q "Timeout" "$work/ctest.log" || { cat "$work/ctest.log"; fail "the test failed, but not at its limit"; }

# The reaper looks once a second; the wineserver takes a moment to end
# its processes. A minute is far beyond both.
until=$(( $(date +%s) + 60 ))
while :; do
  left=$(prefix_processes)
  folders=$(ls -d "$stem".* 2>/dev/null || true)
  [ -z "$left" ] && [ -z "$folders" ] && break
  [ "$(date +%s)" -lt "$until" ] || break
  sleep 0.2
done
[ -z "$left" ] || fail "processes left in the killed run's prefix: $(echo "$left" | tr '\n' ' ')"
[ -z "$folders" ] || fail "prefix folder left behind: $folders"
rm -rf "$work"
echo "PASS"
