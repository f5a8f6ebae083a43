# Sourced by the Wine end-to-end scripts: what they need before they start,
# and the network and PID namespaces they run in (the script starts again
# inside them, with KAVO_WINE_E2E_INSIDE=1).
#
# usage: enter_namespaces LINUX_BIN "PROGRAM..." "WHY ROOT" SCRIPT ARG...
#   the Linux programs that the script takes from LINUX_BIN (in scripts/test
#   and CI a missing one is a failure, not a skip); why the script needs root.
# Returns at once inside the namespaces; outside, it does not return.
enter_namespaces() {
  [ "${KAVO_WINE_E2E_INSIDE:-}" = 1 ] && return 0
  _bin=$1 _programs=$2 _why_root=$3 _script=$4
  shift 4
  for _program in $_programs; do
    if [ ! -x "$_bin/$_program" ]; then
      _message="$_bin/$_program is missing: build the Linux preset first (cmake --preset linux && cmake --build --preset linux)"
      [ -n "${CI:-}" ] || [ -n "${KAVO_FULL_RUN:-}" ] && fail "$_message"
      skip "$_message"
    fi
  done
  [ "$(id -u)" = 0 ] || skip "needs root ($_why_root)"
  command -v openvpn >/dev/null || skip "the OpenVPN engine is not installed"
  unshare --net --pid --fork --mount-proc true 2>/dev/null || skip "no network and PID namespace here"
  KAVO_WINE_E2E_INSIDE=1 exec unshare --net --pid --fork --mount-proc --kill-child sh "$_script" "$@"
}
