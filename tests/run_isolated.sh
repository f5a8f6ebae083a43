#!/bin/sh
# Runs a test program where the processes it ends by name, the named events
# it creates and its temporary files are its own: in a private PID namespace
# (with its own /proc), with fresh folders for named events and temporary
# files. Without the rights for a PID namespace (root, or unprivileged user
# namespaces), it says so and skips the test (exit 77): outside a namespace
# of its own the program would end the machine's engines too. Listing a
# program's cases ends nothing and runs as it is.
# usage: run_isolated.sh PROGRAM [ARGS...]
set -eu
. "$(dirname "$0")/../scripts/namespaces.sh"
for arg in "$@"; do
  [ "$arg" = "--gtest_list_tests" ] && exec "$@"
done
# A temporary folder of its own too: inside the namespace every program is
# process 1, so names made from the process id would collide between runs.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kavo-isolated.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir "$scratch/events" "$scratch/tmp"
export KAVO_EVENT_DIR="$scratch/events"
export TMPDIR="$scratch/tmp"

unshare_args=$(kavo_unshare_flags)
# shellcheck disable=SC2086
if kavo_can_unshare $unshare_args; then
  # The program runs under a shell, which as process 1 of the namespace
  # reaps the engines that the platform layer hands over to it ("; exit"
  # keeps the shell from replacing itself with the program).
  # shellcheck disable=SC2086
  unshare $unshare_args sh -c '"$@"; exit $?' sh "$@"
else
  echo "run_isolated: no private PID namespace here (run as root, or allow unprivileged user namespaces); skipped" >&2
  exit 77
fi
