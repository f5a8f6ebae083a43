#!/bin/sh
# Runs a test program where the processes it ends by name and the named
# events it creates are its own: in a private PID namespace (with its own
# /proc) and with a fresh folder for named events. Without the rights for a
# PID namespace (root, or unprivileged user namespaces), it says so and
# runs the program as it is.
# usage: run_isolated.sh PROGRAM [ARGS...]
set -eu
events=$(mktemp -d "${TMPDIR:-/tmp}/kavo-events.XXXXXX")
trap 'rm -rf "$events"' EXIT INT TERM
export KAVO_EVENT_DIR="$events"

if [ "$(id -u)" = 0 ]; then
  unshare_args="--pid --fork --mount-proc --kill-child"
else
  unshare_args="--user --map-root-user --pid --fork --mount-proc --kill-child"
fi
if unshare $unshare_args true 2>/dev/null; then
  # shellcheck disable=SC2086
  unshare $unshare_args "$@"
else
  echo "run_isolated: no private PID namespace here; running without one" >&2
  "$@"
fi
