#!/bin/sh
# Runs two_hosts.c under Wine in a folder with kavo-dial and the DLL and two
# host folders, a\ and b\, each a copy of the Windows package's try folder
# with the stand-in engine; shows both hosts' output.
# usage: run_two_hosts.sh WINE_RUN TWO_HOSTS_EXE KAVO_DIAL_EXE DLL STANDIN_EXE REPO
set -eu
wine_run=$1 two_hosts=$2 kavo_dial=$3 dll=$4 standin=$5 repo=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$two_hosts" "$kavo_dial" "$dll" "$work/"
for host in a b; do
  mkdir -p "$work/$host/bin" "$work/$host/config" "$work/$host/log"
  cp "$standin" "$work/$host/bin/openvpn.exe"
  cp "$repo/packaging/try/standin.script" "$work/$host/bin/"
  cp "$repo/packaging/try/ovpn.ovpn" "$work/$host/config/"
done
cd "$work"
status=0
"$wine_run" "./$(basename "$two_hosts")" "./$(basename "$kavo_dial")" >out.txt 2>&1 || status=$?
for host in a b; do
  echo "--- host $host"
  tr -d '\r' <"$host/out.txt"
done
echo "---"
tr -d '\r' <out.txt
[ "$status" -eq 0 ] && tr -d '\r' <out.txt | grep -qx PASS || { echo "FAIL: two_hosts exited with $status"; exit 1; }
