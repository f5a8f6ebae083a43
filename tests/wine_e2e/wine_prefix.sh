# The Wine prefix of an end-to-end test; sourced by wine_dial.sh and
# relay_dial.sh.
#   wine_prefix_start TMP  exports WINEPREFIX and the rest of Wine's
#                          settings: a copy of the build's template prefix
#                          (KAVO_WINE_TEMPLATE, made by the wine_prefix
#                          test) in hard links beside it, as cmake/wine-run
#                          makes its own, or else a new prefix TMP/prefix,
#                          made in the background
#   wine_prefix_ready      waits until the prefix can be used
#   wine_prefix_end        ends the prefix's wineserver and removes a copy
# A copy's session starts without wineboot (the desktop, the menu builder,
# the services): no test uses them, and they cost most of a second of CPU
# time (cmake/wine-run.in starts its sessions the same way).
wine_prefix_boot="" wine_prefix_dir="" wine_prefix_copy=""
wine_prefix_start() {
  unset DISPLAY WAYLAND_DISPLAY
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=d;mshtml=d"
  template=${KAVO_WINE_TEMPLATE:-}
  if [ -n "$template" ] && [ -e "$template.ready" ]; then
    wine_prefix_copy=1
    wine_prefix_dir=$(mktemp -d "$template-e2e.XXXXXX") || return 1
    export WINEPREFIX=$wine_prefix_dir
    # The registry files of a copy are its own: the wineserver rewrites them.
    cp -al "$template/." "$WINEPREFIX/" && cp --remove-destination "$template"/*.reg "$WINEPREFIX/" ||
      return 1
    WINEDLLOVERRIDES="$WINEDLLOVERRIDES;wineboot.exe=d;explorer.exe=d;winemenubuilder.exe=d"
  else
    wine_prefix_dir=$1/prefix
    export WINEPREFIX=$wine_prefix_dir
    # Ready once its wineserver has ended.
    { wineboot -i && wineserver -w; } >/dev/null 2>&1 &
    wine_prefix_boot=$!
  fi
}
wine_prefix_ready() {
  [ -z "$wine_prefix_boot" ] || wait "$wine_prefix_boot" || true
  wine_prefix_boot=""
}
wine_prefix_end() {
  [ -n "$wine_prefix_dir" ] || return 0
  WINEPREFIX=$wine_prefix_dir wineserver -k 2>/dev/null || true
  [ -z "$wine_prefix_copy" ] || rm -rf "$wine_prefix_dir"
}
