#!/bin/sh
# End-to-end dial-ups through the shipping DLL under Wine against a real
# OpenVPN server: kavo-dial.exe loads kavo_openvpn.dll, whose engine
# (bin\openvpn.exe) is the relay; the relay carries the run to kavo-agent,
# which runs the real engine through kavo-bridge. Server, engine, Wine and
# agent live in a network and PID namespace of the test's own (needs root;
# without it the test skips), with a Wine prefix of their own.
#
# usage: wine_dial.sh CASE DLL RELAY KAVO_DIAL_EXE LINUX_BIN
#   CASE       good | compare (the good dial through the DLL under Wine and
#              through the Linux library against the same server, with
#              their times; no checks) | a scenario of tests/e2e/scenarios.txt
#              (what the host hears when a dial-up goes wrong; judged by
#              kavo-scenario-check as the Linux tests judge it)
#   LINUX_BIN  build/linux/bin of the Linux build: kavo-agent, kavo-bridge,
#              kavo-scenario-check (and kavo-dial and libkavo_openvpn.so for
#              compare)
# By hand: cmake --build --preset linux && cmake --build --preset win32, then
#   (cd build/win32 && ctest -R wine_dial)
set -eu
case_name=$1 dll=$2 relay=$3 dial_exe=$4 linux_bin=$5
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
. "$here/enter_namespaces.sh"
enter_namespaces "$linux_bin" "kavo-agent kavo-bridge kavo-scenario-check" "a tun device and a network namespace of its own" "$0" "$@"

# ---- inside the namespaces --------------------------------------------------
. "$here/wine_prefix.sh"
. "$here/dial_setup.sh"
server_pid=""
stop_processes() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
}
dial_setup kavo-wine-e2e
# What the agent and the engine said, when a check fails.
fail_logs="$tmp/agent.log $tmp/work/log/ovpn.log"
dial_folder "$tmp/work" "2 10"

# The scenario's fields (tests/e2e/scenarios.txt), or none for good and compare.
scenarios=$repo/tests/e2e/scenarios.txt
row=$(grep -E "^$case_name +[|]" "$scenarios" || true)
field() { printf '%s\n' "$row" | cut -d'|' -f"$1" | sed 's/^ *//; s/ *$//'; }
server_conf=server.conf
if [ -n "$row" ]; then
  server_conf=$(field 2).conf
  [ "$(field 2)" = none ] && server_conf=""
fi

start_server() {
  openvpn --config "$tmp/server/$server_conf" >"$tmp/server.log" 2>&1 &
  server_pid=$!
  wait_for_text "$tmp/server.log" 'Initialization Sequence Completed' 100 "the server did not start"
}
[ -n "$server_conf" ] && start_server

"$linux_bin/kavo-agent" --bridge "$linux_bin/kavo-bridge" --key-file "$work/bin/kavo-relay.key" >"$tmp/agent.log" 2>&1 &
agent=$!
waited=0
until [ -s "$work/bin/kavo-relay.key" ]; do
  [ $waited -lt 50 ] || { cat "$tmp/agent.log"; fail "the agent did not start"; }
  sleep 0.1; waited=$((waited + 1))
done
[ "$(stat -c %a "$work/bin/kavo-relay.key")" = 600 ] || fail "the key file is readable by others"
wine_prefix_ready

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

# ---- a scenario: the dial, the action, what the host heard ----------------
export LC_ALL=C
# Each line it reads, stamped with the seconds of the wall clock as it comes.
stamp() { bash -c 'cr=$(printf "\r"); while IFS= read -r line; do printf "%s %s\n" "$EPOCHREALTIME" "${line%$cr}"; done'; }
now() { date +%s.%N; }
# The pid of the first live process whose name is $1; an ended one can
# linger as a zombie of this shell.
pid_of() {
  for p in /proc/[0-9]*; do
    [ "$(cat "$p/comm" 2>/dev/null)" = "$1" ] || continue
    [ "$(cut -d' ' -f3 "$p/stat" 2>/dev/null)" = Z ] && continue
    echo "${p#/proc/}"
    return
  done
}
# The real engine of the run: the live process of the engine's executable
# that is not the server (the relay under Wine takes the name openvpn too).
engine_pid() {
  for p in /proc/[0-9]*; do
    [ "${p#/proc/}" = "$server_pid" ] && continue
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$(readlink -f "$(command -v openvpn)")" ] || continue
    [ "$(cut -d' ' -f3 "$p/stat" 2>/dev/null)" = Z ] && continue
    echo "${p#/proc/}"
    return
  done
}
# How many of the host's events $1 (EV_ONLINE...) have come.
heard() { grep -c "\] $1\( \|\$\)" "$tmp/dial.stamped" || true; }
# Waits up to $3 seconds until more than $2 of the events $1 have come.
wait_for_more() {
  waited=0
  while [ "$(heard "$1")" -le "$2" ]; do
    [ $waited -lt $(($3 * 20)) ] || return 1
    sleep 0.05; waited=$((waited + 1))
  done
}
mark() { echo "$(now) $1" >>"$tmp/marks"; }

# What the test did while online (the action of the scenario), then the
# host's hang-up at the first EV_ONLINE after it.
act() {
  action=$1 seconds=$2
  if [ "$action" = hang-up-at-once ]; then
    waited=0
    until grep -q 'kavo-dial: dial_up_mode3 returned' "$tmp/dial.stamped"; do
      [ $waited -lt $((seconds * 20)) ] || return 0
      sleep 0.05; waited=$((waited + 1))
    done
    mark ACT
    mark HANGUP
    kill -INT "$(pid_of kavo-dial.exe)"
    return 0
  fi
  wait_for_more EV_ONLINE 0 "$seconds" || return 0
  online=$(heard EV_ONLINE) dialing=$(heard EV_DIALING)
  mark ACT
  case $action in
    stay-online)
      # Three polls find the tunnel up, then the host hangs up.
      wait_for_more EV_STILL_ONLINE "$(($(heard EV_STILL_ONLINE) + 2))" "$seconds" || return 0
      mark HANGUP
      kill -INT "$(pid_of kavo-dial.exe)"
      return 0 ;;
    halt-client)
      # The server's management socket: the session of its first client
      # ends with a halt.
      perl -MIO::Socket::UNIX -e '
        alarm 5;
        my $s = IO::Socket::UNIX->new(Peer => $ARGV[0]) or exit 1;
        print $s "client-kill 0 HALT\n";
        while (my $line = <$s>) { last if $line =~ /^(SUCCESS|ERROR)/ }' "$tmp/server/management.sock" ||
        echo "the server took no command" ;;
    sigusr1-engine)
      engine=$(engine_pid)
      [ -n "$engine" ] || fail "no engine runs while online"
      kill -STOP "$server_pid"
      kill -USR1 "$engine"
      wait_for_more EV_DIALING "$dialing" 15 || echo "no EV_DIALING after the engine's restart"
      kill -CONT "$server_pid" ;;
    kill-server)
      kill -KILL "$server_pid"; wait "$server_pid" 2>/dev/null || true
      server_pid="" ;;
    restart-server)
      kill -KILL "$server_pid"; wait "$server_pid" 2>/dev/null || true
      server_pid=""
      wait_for_more EV_DIALING "$dialing" "$seconds" || return 0
      start_server ;;
  esac
  waited=0
  while [ "$(heard EV_IDLE)" = 0 ] && [ $waited -lt $((seconds * 20)) ]; do
    if [ "$(heard EV_ONLINE)" -gt "$online" ]; then
      mark HANGUP
      kill -INT "$(pid_of kavo-dial.exe)"
      return 0
    fi
    sleep 0.05; waited=$((waited + 1))
  done
}

# The host's events on the clock of the stamps: kavo-dial prints each with
# its own seconds since the dial-up began, so the dial-up began at the
# least delayed stamp less those seconds. Then the marks, in time order.
heard_file() {
  awk '$2 == "[" || $2 ~ /^\[/ {
         line = $0; sub(/^[^[]*\[ */, "", line); split(line, f, /s\] /)
         at = $1 - f[1]; if (start == "" || at < start) start = at
         n++; rel[n] = f[1]; split(f[2], w, " ")
         word[n] = substr(w[1], 4) (w[2] == "" ? "" : ":" w[2])
       }
       END {
         printf "%.6f DIAL\n", start
         for (i = 1; i <= n; i++) printf "%.6f %s\n", start + rel[i], word[i]
       }' "$tmp/dial.stamped" >"$tmp/heard.unsorted"
  [ -f "$tmp/marks" ] && cat "$tmp/marks" >>"$tmp/heard.unsorted"
  sort -s -n -k1,1 "$tmp/heard.unsorted"
}

run_scenario() {
  action=$(field 4) seconds=$(field 8)
  dial_password=$password
  case $(field 3) in
    good) ;;
    wrong-password) dial_password=not-the-password ;;
    wrong-password-*)
      dial_password=not-the-password
      client=$(field 3)
      cp "$tmp/server/${client#wrong-password-}.ovpn" "$work/config/ovpn.ovpn" ;;
    *) cp "$tmp/server/$(field 3).ovpn" "$work/config/ovpn.ovpn" ;;
  esac
  : >"$work/log/ovpn.log"
  : >"$tmp/dial.stamped"
  tail -n +1 -F "$work/log/ovpn.log" 2>/dev/null | stamp >"$tmp/log.stamped" &
  (cd "$work" && printf '%s\n' "$dial_password" |
     wine ./kavo-dial.exe --seconds "$seconds" "$user" - 127.0.0.1 1194 2>&1 | stamp >"$tmp/dial.stamped") &
  dial=$!
  [ "$action" = - ] || act "$action" "$seconds"
  wait "$dial" || true
  # The log's last lines reach their stamps.
  sleep 0.2
  cut -d' ' -f2- "$tmp/dial.stamped" | grep -v '^\[' || true
  heard_file >"$tmp/heard"
  verdict=0
  "$linux_bin/kavo-scenario-check" "$scenarios" "$case_name" "$tmp/heard" "$tmp/log.stamped" || verdict=$?
  [ "$verdict" = 0 ] || fail "the host did not hear what the scenario expects"
  no_process_left || fail "a process outlived the run"
  grep -q -e "$password" -e not-the-password "$work/log/ovpn.log" "$tmp/agent.log" && fail "the password was logged"
  # An answered prompt is taken off the output, never logged.
  grep -q 'Enter Auth' "$work/log/ovpn.log" && fail "a prompt reached the log"
  return 0
}

if [ -n "$row" ]; then
  run_scenario
  kill "$agent" 2>/dev/null
  echo "PASS"
  exit 0
fi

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
