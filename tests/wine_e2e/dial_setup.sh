# Sourced by the Wine end-to-end scripts once inside their namespaces: what
# every dial-up through the DLL, the relay and the agent needs before it
# dials. Needs $here, $repo, $linux_bin, $dll, $relay and $dial_exe, and
# wine_prefix.sh.
#   dial_setup STEM         the loopback up; $tmp, a fresh folder (removed at
#                           the end unless KAVO_KEEP_TEMP is set; the
#                           script's stop_processes runs first), with the
#                           run's named events and its Wine prefix; $user and
#                           a fresh $password
#   dial_folder WORK ARG... the host's folder $work (WORK): the relay as
#                           bin\openvpn.exe, the DLL and kavo-dial.exe, and
#                           the engine files for the server in $tmp/server
#                           (ARGs: make_vpn_files.sh's, after the user)
#   wait_for_text FILE TEXT TENTHS WHAT
#                           waits up to TENTHS tenths of a second for FILE to
#                           hold TEXT; fails with WHAT and the file otherwise
#   fail MESSAGE            as check_lib.sh's, with the last lines of the
#                           logs in $fail_logs first
fail_logs=""
fail() {
  echo "FAIL: $*"
  for _log in $fail_logs; do [ -s "$_log" ] && { echo "--- $_log"; tail -n 30 "$_log"; }; done
  exit 1
}

_dial_cleanup() {
  stop_processes
  wine_prefix_end
  [ -n "${KAVO_KEEP_TEMP:-}" ] && echo "kept $tmp" || rm -rf "$tmp"
}

dial_setup() {
  linux_bin=$(cd "$linux_bin" && pwd)
  ip link set lo up
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  trap _dial_cleanup EXIT
  export KAVO_EVENT_DIR=$tmp/events
  mkdir -m 700 "$KAVO_EVENT_DIR"
  wine_prefix_start "$tmp" || fail "cannot copy the Wine prefix ${KAVO_WINE_TEMPLATE:-}"
  user=kavo-wine-user password=Pw-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
}

dial_folder() {
  work=$1
  shift
  mkdir -p "$work/bin" "$work/log" "$tmp/server"
  cp "$relay" "$work/bin/openvpn.exe"
  cp "$dll" "$dial_exe" "$work/"
  printf '%s\n' "$password" | sh "$repo/tests/e2e/make_vpn_files.sh" "$tmp/server" "$work/config" 1194 "$user" "$@" >/dev/null
}

wait_for_text() {
  _waited=0
  until grep -q "$2" "$1"; do
    [ $_waited -lt "$3" ] || { cat "$1"; fail "$4"; }
    sleep 0.1
    _waited=$((_waited + 1))
  done
}
