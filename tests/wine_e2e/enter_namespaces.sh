# Sourced by the Wine end-to-end scripts: what they need before they start,
# and the network and PID namespaces they run in (the script starts again
# inside them, with KAVO_WINE_E2E_INSIDE=1).
#
# usage: enter_namespaces LINUX_BIN "PROGRAM..." "WHY ROOT" SCRIPT ARG...
#   the Linux programs that the script takes from LINUX_BIN (in scripts/test
#   and CI a missing one is a failure, not a skip); why the script needs root.
# Returns at once inside the namespaces; outside, it does not return.
# Needs $repo; brings fail and skip (tests/check_lib.sh).
. "$repo/tests/check_lib.sh"
. "$repo/scripts/namespaces.sh"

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
  _namespaces=$(kavo_unshare_flags --net)
  # shellcheck disable=SC2086
  kavo_can_unshare $_namespaces || skip "no network and PID namespace here"
  # shellcheck disable=SC2086
  KAVO_WINE_E2E_INSIDE=1 exec unshare $_namespaces sh "$_script" "$@"
}
