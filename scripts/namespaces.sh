# How the tests and scripts run a program in namespaces of its own; sourced
# (POSIX sh), never run.
#   kavo_unshare_flags [--net]
#       the unshare options for a PID namespace with its own /proc, whose
#       processes the kernel kills when its first one ends (and, with --net,
#       a network namespace that has only its loopback); as a user other
#       than root, inside a user namespace of its own
#   kavo_can_unshare FLAGS...
#       true when this machine lets us make those namespaces
kavo_unshare_flags() {
  _kavo_flags="--pid --fork --mount-proc --kill-child"
  [ "${1:-}" = --net ] && _kavo_flags="--net $_kavo_flags"
  [ "$(id -u)" = 0 ] || _kavo_flags="--user --map-root-user $_kavo_flags"
  echo "$_kavo_flags"
}

kavo_can_unshare() {
  unshare "$@" true 2>/dev/null
}
