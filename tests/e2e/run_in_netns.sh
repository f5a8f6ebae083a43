#!/bin/sh
# Runs an end-to-end test program in namespaces of its own: a network
# namespace (only its loopback, brought up here; the test's servers and tun
# devices live and die in it), a PID namespace with its own /proc (the
# program is its init: when it ends, every process it left is killed by
# the kernel) and a fresh folder for named events.
#
# Without the rights for that (root, or unprivileged user namespaces), the
# program runs as it is, with KAVO_E2E_SKIP saying why, and its tests skip.
# usage: run_in_netns.sh PROGRAM [ARGS...]
set -eu
. "$(dirname "$0")/../../scripts/namespaces.sh"
events=$(mktemp -d "${TMPDIR:-/tmp}/kavo-events.XXXXXX")
trap 'rm -rf "$events"' EXIT INT TERM
export KAVO_EVENT_DIR="$events"

namespaces=$(kavo_unshare_flags --net)

if ! command -v ip >/dev/null 2>&1; then
  KAVO_E2E_SKIP="the ip command (iproute2) is missing" "$@"
elif ! kavo_can_unshare $namespaces; then
  KAVO_E2E_SKIP="no network and PID namespace of its own here (run as root, or allow unprivileged user namespaces)" "$@"
else
  # shellcheck disable=SC2086
  KAVO_E2E_NETNS=1 unshare $namespaces sh -c 'ip link set lo up && exec "$@"' run_in_netns "$@"
fi
