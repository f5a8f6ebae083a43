#!/bin/sh
# Dial-ups through the shipping DLL under Wine and the relay, in the cases
# where the relay's proof and its file names matter (wine_dial.sh has the
# plain ones). Server, engine, Wine and agent live in a network and PID
# namespace of the test's own (needs root; without it the test skips).
#
# usage: relay_dial.sh CASE DLL RELAY KAVO_DIAL_EXE LINUX_BIN
#   CASE  squatter     the agent is killed (its key file stays) and the
#                      account nobody listens on its port: it receives
#                      nothing but the relay's challenge, and the host
#                      hears a run that could not start
#         any-folder   the host's folder is named in Chinese: the dial-up
#                      through the relay and the real engine comes online
#         proof-time   no checks: the times of 20 version runs through the
#                      relay, and of one dial-up to EV_ADDRESS and EV_ONLINE
set -eu
case_name=$1 dll=$2 relay=$3 dial_exe=$4 linux_bin=$5
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
. "$here/enter_namespaces.sh"
enter_namespaces "$linux_bin" "kavo-agent kavo-bridge" "a tun device, a network namespace and a second account" "$0" "$@"

# ---- inside the namespaces --------------------------------------------------
. "$here/wine_prefix.sh"
. "$here/dial_setup.sh"
pids=""
stop_processes() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
}
dial_setup kavo-relay-e2e
work=$tmp/work
[ "$case_name" = any-folder ] && work=$tmp/$(printf '\344\270\255\346\226\207VPN')  # "中文VPN"
fail_logs="$tmp/agent.log $work/log/ovpn.log $tmp/squatter.txt"
dial_folder "$work"

if [ "$case_name" != squatter ]; then
  openvpn --config "$tmp/server/server.conf" >"$tmp/server.log" 2>&1 &
  pids="$pids $!"
  wait_for_text "$tmp/server.log" 'Initialization Sequence Completed' 100 "the server did not start"
fi

key_file=$work/bin/kavo-relay.key
"$linux_bin/kavo-agent" --bridge "$linux_bin/kavo-bridge" --key-file "$key_file" >"$tmp/agent.log" 2>&1 &
agent=$!
pids="$pids $agent"
wait_for_text "$tmp/agent.log" 'listening on' 50 "the agent did not start"
wine_prefix_ready

dial_wine() {
  (cd "$work" && printf '%s\n' "$2" | wine ./kavo-dial.exe --seconds "$3" "$user" - 127.0.0.1 1194) >"$1" 2>&1 || true
  tr -d '\r' <"$1" >"$1.txt"
}
events() { grep '^\[' "$1" | sed 's/.*\] //' | tr '\n' ' '; }
left_over() {
  for p in /proc/[0-9]*; do
    name=$(cat "$p/comm" 2>/dev/null) || continue
    case $name in openvpn.exe|kavo-bridge) echo "${p#/proc/} $name" ;; esac
  done
}

case $case_name in
  squatter)
    # The agent dies uncleanly: its key file stays, naming a free port.
    kill -KILL "$agent"
    wait "$agent" 2>/dev/null || true
    [ -s "$key_file" ] || fail "the killed agent's key file is gone"
    port=$(cut -d' ' -f1 "$key_file")
    setpriv --reuid=nobody --regid=nogroup --clear-groups perl "$here/squatter.pl" "$port" "$key_file" >"$tmp/squatter.txt" 2>&1 &
    pids="$pids $!"
    waited=0
    until grep -q listening "$tmp/squatter.txt"; do
      [ $waited -lt 50 ] || fail "the squatter did not start"
      sleep 0.1; waited=$((waited + 1))
    done
    started=$(date +%s)
    dial_wine "$tmp/dial" "$password" 40
    took=$(( $(date +%s) - started ))
    echo "--- kavo-dial.exe ($took s)"; cat "$tmp/dial.txt"
    echo "--- what the squatter received"; cat "$tmp/squatter.txt"
    grep -qx 'key file unreadable' "$tmp/squatter.txt" || fail "the squatter could read the key file"
    connections=$(grep -c '^connection ' "$tmp/squatter.txt" || true)
    [ "$connections" -ge 1 ] || fail "the relay never connected to the squatter"
    # Each connection: the 8-byte tag "KAVORLY2" and a 32-byte nonce, nothing else.
    grep '^connection ' "$tmp/squatter.txt" | while read -r _ size bytes; do
      [ "$size" = 40 ] || fail "the squatter received $size bytes, not the 40 of a challenge"
      case $bytes in 4b41564f524c5932*) ;; *) fail "not a challenge: $bytes" ;; esac
    done
    hex_password=$(printf '%s' "$password" | od -An -tx1 | tr -d ' \n')
    grep -q "$hex_password" "$tmp/squatter.txt" && fail "the squatter received the password"
    grep -q "did not prove the key" "$work/log/ovpn.log" || fail "the engine log does not say why"
    grep -q "Exiting due to fatal error" "$work/log/ovpn.log" || fail "the engine log does not end as a failed start"
    grep -q 'kavo-dial: hanging up' "$tmp/dial.txt" && fail "the run did not end by itself"
    grep -q 'EV_ONLINE' "$tmp/dial.txt" && fail "online through a squatter"
    [ "$(grep '^\[' "$tmp/dial.txt" | tail -n 1 | sed 's/.*\] //')" = EV_IDLE ] || fail "EV_IDLE is not the last event: $(events "$tmp/dial.txt")"
    ;;
  any-folder)
    dial_wine "$tmp/dial" "$password" 8
    echo "--- kavo-dial.exe in $work"; cat "$tmp/dial.txt"
    grep -q 'kavo-dial: dial_up_mode3 returned 0' "$tmp/dial.txt" || fail "the dial-up failed"
    grep -q '\] EV_ADDRESS 10\.87\.0\.2$' "$tmp/dial.txt" || fail "no EV_ADDRESS 10.87.0.2"
    grep -q '\] EV_ONLINE$' "$tmp/dial.txt" || fail "no EV_ONLINE"
    [ "$(grep '^\[' "$tmp/dial.txt" | tail -n 1 | sed 's/.*\] //')" = EV_IDLE ] || fail "EV_IDLE is not the last event"
    grep -q 'Initialization Sequence Completed' "$work/log/ovpn.log" || fail "the engine log lacks the online line"
    grep -q "authentication succeeded for username '$user'" "$tmp/server.log" || fail "the server saw no login"
    ;;
  proof-time)
    # Each version run's input stays open, as the plug-in's does: the relay
    # ends with the engine's exit code, not at the end of its input.
    mkfifo "$tmp/input"
    i=0
    : >"$tmp/times"
    while [ $i -lt 20 ]; do
      sleep 60 >"$tmp/input" &
      holder=$!
      start=$(date +%s%N)
      (cd "$work/bin" && wine ./openvpn.exe --version <"$tmp/input" >"$tmp/version.txt" 2>&1) || true
      echo $(( ($(date +%s%N) - start) / 1000000 )) >>"$tmp/times"
      kill "$holder" 2>/dev/null || true
      grep -q '^OpenVPN 2' "$tmp/version.txt" || { cat "$tmp/version.txt"; fail "no version line"; }
      i=$((i + 1))
    done
    echo "version runs through the relay, ms (sorted): $(sort -n "$tmp/times" | tr '\n' ' ')"
    dial_wine "$tmp/dial" "$password" 6
    grep -E 'EV_ADDRESS|EV_ONLINE$' "$tmp/dial.txt" | head -n 2
    exit 0
    ;;
  *) fail "unknown case $case_name" ;;
esac
waited=0
while [ -n "$(left_over)" ]; do
  [ $waited -lt 100 ] || { left_over; fail "a process outlived the run"; }
  sleep 0.1; waited=$((waited + 1))
done
echo "PASS"
