#!/bin/sh
# Checks that the built library exports exactly the five functions by their
# plain names and, for the DLL, that it is 32-bit and imports nothing but
# Windows system DLLs.
# usage: check_exports.sh win32|linux LIBRARY TOOL
set -eu
target=$1 library=$2 tool=$3
expected='check_and_end_openvpn
dial_down_mode3
dial_up_mode3
get_tap_reg
init_mode3'
. "$(dirname "$0")/check_lib.sh"

if [ "$target" = win32 ]; then
  dump=$("$tool" -p "$library")
  echo "$dump" | grep -q 'file format pei-i386' || fail "not a 32-bit DLL"
  # The export name table: lines "[ n] name" after "[Ordinal/Name Pointer] Table".
  exports=$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
            sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)
  imports=$(echo "$dump" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr 'A-Z' 'a-z' | sort -u)
  for dll in $imports; do
    case "$dll" in
      kernel32.dll|msvcrt.dll|advapi32.dll|user32.dll|shell32.dll|ntdll.dll|ws2_32.dll) ;;
      *) fail "imports $dll, which is not a Windows system DLL" ;;
    esac
  done
  echo "imports: $(echo $imports)"
  echo "$dump" | grep -q 'VS_VERSION_INFO\|\.rsrc' || fail "no resource section (version resource)"
else
  exports=$("$tool" -D --defined-only "$library" | awk '$2 ~ /^[TtWw]$/ {print $3}' | sort)
  others=$("$tool" -D --defined-only "$library" | awk '$2 !~ /^[TtWwA]$/ {print $3}')
  [ -z "$others" ] || fail "exports data symbols: $others"
fi

echo "exports: $(echo $exports)"
[ "$exports" = "$expected" ] || fail "expected exactly: $(echo $expected)"
echo "PASS"
