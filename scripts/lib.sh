# What the scripts share; sourced, never run.
#   kavo_usage SCRIPT              prints SCRIPT's header comment (its usage)
#   kavo_show_log LOG [LINES]      the last LINES (default 40) of LOG, and where the whole log is
#   kavo_build PRESET LOG [-B DIR] [TARGET...]
#                                  configures and builds a preset (into DIR when given, otherwise
#                                  the preset's own folder), only TARGETs when given, all output
#                                  into LOG; on failure shows the log's tail and returns 1
#   kavo_configure PRESET [-B DIR]  configures a preset; a folder that another generator made
#                                  (the builds were Makefiles before Ninja) is configured afresh
# KAVO_JOBS (default: the cores) is how many compilers run at once.

KAVO_JOBS=${KAVO_JOBS:-$(nproc 2>/dev/null || echo 2)}

kavo_usage() {
  # From the line after the shebang to the first line that is not a comment.
  sed -n '2,/^[^#]/p' "$1" | sed '/^[^#]/d; s/^# \{0,1\}//'
}

kavo_show_log() {
  local log=$1 lines=${2:-40}
  tail -n "$lines" "$log" >&2
  echo "(whole log: $log)" >&2
}

kavo_configure() {
  local preset=$1 dir
  shift
  if [ "${1:-}" = "-B" ]; then
    dir=$2
  else
    dir=$(python3 -c 'import json, sys
for p in json.load(open("CMakePresets.json"))["configurePresets"]:
    if p["name"] == sys.argv[1]:
        print(p.get("binaryDir", "").replace("${sourceDir}", "."))' "$preset")
  fi
  local fresh=()
  if [ -n "$dir" ] && [ -f "$dir/CMakeCache.txt" ] &&
     ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$dir/CMakeCache.txt"; then
    fresh=(--fresh)
  fi
  cmake --preset "$preset" "$@" "${fresh[@]}"
}

kavo_build() {
  local preset=$1 log=$2
  shift 2
  local dir=()
  if [ "${1:-}" = "-B" ]; then
    dir=(-B "$2")
    shift 2
  fi
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  mkdir -p "$(dirname "$log")"
  if [ ${#dir[@]} -gt 0 ]; then
    local build=(cmake --build "${dir[1]}")
  else
    local build=(cmake --build --preset "$preset")
  fi
  if ! { kavo_configure "$preset" "${dir[@]}" && "${build[@]}" -j "$KAVO_JOBS" "${targets[@]}"; } >"$log" 2>&1; then
    kavo_show_log "$log" 60
    echo "the build of preset $preset failed" >&2
    return 1
  fi
}
