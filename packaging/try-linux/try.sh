#!/bin/sh
# Dials a real server through lib/libkavo_openvpn.so.1 with the real
# engine, and shows every event of a whole session: dialing, the tunnel
# address, online, the hang-up after SECONDS (default 20), idle.
#
#   sudo try/try.sh USER SERVER PORT [SECONDS]    (the password on standard input)
#
# The plug-in works from this folder: bin/openvpn.exe is the bridge
# (../bin/kavo-bridge), which runs the OpenVPN engine ("openvpn" on PATH, or
# /usr/sbin/openvpn); config/ovpn.ovpn is its configuration (put your
# server's settings there first); log/ receives its log. The engine makes a
# tun device: run it as root.
#
# Warning: a dial-up first ends EVERY process named openvpn.exe that it may
# end, not only the plug-in's own.
set -eu
if [ $# -lt 3 ]; then
  sed -n '2,/^set -eu/p' "$0" | sed '/^set -eu/d; s/^# \{0,1\}//'
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
mkdir -p log
echo "try: dialing $2:$3 as $1; the engine's log goes to $here/log/ovpn.log"
status=0
# kavo-dial finds the library by its run path (../lib); a host of your own
# is given it with LD_LIBRARY_PATH, as here, or by an installed copy.
LD_LIBRARY_PATH="$here/../lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  "$here/../bin/kavo-dial" --seconds "${4:-20}" "$1" - "$2" "$3" || status=$?
echo "try: kavo-dial ended with $status"
exit "$status"
