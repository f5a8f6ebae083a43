#!/usr/bin/env bash
# Applies one-line mutants to the product code, one at a time, and says
# which ones the tests catch. A mutant that survives is a fault that no
# test would show: write the test that fails on it (or say why it changes
# nothing a user can see).
#
# usage: tests/mutation/mutate.sh [--check] [--list FILE] [--only NAME...]
#   --check       only says which entries are stale (their line is not in
#                 their file once); builds nothing
#   --list FILE   the mutants (default tests/mutation/mutants.list, whose
#                 head says how an entry is written)
#   --only NAME   only the mutants of these names
# KAVO_JOBS: compilers and tests at once (default: the cores).
#
# The mutants are applied to a copy of the tree (build/mutation/src), never
# to the working tree, with a build of their preset there
# (build/mutation/PRESET). Each mutant's build runs that preset's tests but
# the e2e and soak ones (or the entry's own selection), stopping at the
# first failure. The tree as it stands must pass them first: the script
# checks that once per preset. Not part of scripts/test: a full list takes
# an hour or more. The result, one line per mutant, ends with the counts:
#   killed   NAME  (by TEST)
#   SURVIVED NAME
#   no-build NAME  (the mutant does not compile: it shows nothing)
#   stale    NAME  (its line is not in its file, or more than once: update the entry)
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
source "$repo/scripts/lib.sh"
list=$repo/tests/mutation/mutants.list
only=()
check=0
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check=1; shift ;;
    --list) list=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    --only) shift; while [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; do only+=("$1"); shift; done ;;
    *) kavo_usage "$0" >&2; exit 2 ;;
  esac
done

work=$repo/build/mutation
src=$work/src
if [ "$check" -eq 1 ]; then
  # Only reads: the tree itself (a run under way keeps its copy).
  src=$repo
else
  mkdir -p "$work"
  # A copy of the tree's files (without its builds), made afresh.
  rm -rf "$src"
  mkdir -p "$src"
  if git -C "$repo" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$repo" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$src")
  else
    tar -C "$repo" --exclude=./build -cf - . | tar -C "$src" -xf -
  fi
fi

# The entries, one a line: name, file, after, line, into, preset, tests,
# apart by the unit separator (a line of code may hold any other byte).
entries=$(awk -v US=$'\037' '
  function flush() {
    if (name != "") print name US file US after US line US into US (preset == "" ? "linux" : preset) US tests
    name = file = after = line = into = preset = tests = ""
  }
  /^#/ { next }
  /^[[:space:]]*$/ { flush(); next }
  {
    key = $1
    value = $0
    sub(/^[^[:space:]]+[[:space:]]?/, "", value)
    if (key == "mutant") name = value
    else if (key == "file") file = value
    else if (key == "after") after = value
    else if (key == "line") line = value
    else if (key == "into") into = value
    else if (key == "preset") preset = value
    else if (key == "tests") tests = value
    else { print "bad key " key > "/dev/stderr"; exit 1 }
  }
  END { flush() }' "$list") || exit 2

# mutate FILE AFTER LINE INTO: rewrites FILE with the one line that matches
# LINE (leading and trailing blanks aside), the first after a line holding
# AFTER when AFTER is given, replaced by INTO in the same indentation.
# Fails unless exactly one line qualifies.
mutate() {
  local file=$1 after=$2 line=$3 into=$4
  # Through the environment: awk -v would read backslashes as escapes.
  AFTER=$after WANT=$line INTO=$into awk '
    function trim(s) { sub(/^[[:space:]]+/, "", s); sub(/[[:space:]]+$/, "", s); return s }
    { lines[NR] = $0 }
    END {
      after = ENVIRON["AFTER"]; want = ENVIRON["WANT"]; into = ENVIRON["INTO"]
      start = 1
      if (after != "") {
        start = 0
        for (i = 1; i <= NR; i++) if (index(lines[i], after) > 0) { start = i; break }
        if (start == 0) exit 3
      }
      found = 0
      for (i = start; i <= NR; i++) {
        if (trim(lines[i]) == want) {
          if (after != "") { found = i; break }
          if (found != 0) exit 4
          found = i
        }
      }
      if (found == 0) exit 5
      indent = lines[found]
      sub(/[^[:space:]].*$/, "", indent)
      lines[found] = indent into
      for (i = 1; i <= NR; i++) print lines[i]
    }' "$file"
}

declare -A ready
# prepare PRESET: the preset's build of the unmutated copy; its tests must pass.
prepare() {
  local preset=$1 build=$work/$1
  [ -n "${ready[$preset]:-}" ] && return "${ready[$preset]}"
  echo "mutate: building and testing the unmutated tree ($preset)" >&2
  ready[$preset]=1
  (cd "$src" && kavo_build "$preset" "$work/$preset.build.log" -B "$build") || return 1
  if ! ctest --test-dir "$build" -LE 'e2e|soak' -j "$KAVO_JOBS" --timeout 300 >"$work/$preset.clean.log" 2>&1; then
    kavo_show_log "$work/$preset.clean.log" 30
    echo "mutate: the unmutated tree fails its tests ($preset): no mutant would say anything" >&2
    return 1
  fi
  ready[$preset]=0
}

killed=0 survived=0 other=0
while IFS=$'\037' read -r name file after line into preset tests; do
  if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $name "* ]]; then continue; fi
  [ "$check" -eq 1 ] || prepare "$preset" || exit 1
  target=$src/$file
  if ! mutated=$(mutate "$target" "$after" "$line" "$into"); then
    echo "stale    $name  ($file: the line is not there once)"
    other=$((other + 1))
    continue
  fi
  if [ "$check" -eq 1 ]; then
    echo "ok       $name"
    continue
  fi
  cp "$target" "$work/original"
  printf '%s\n' "$mutated" >"$target"
  build=$work/$preset
  log=$work/$name.log
  if ! cmake --build "$build" -j "$KAVO_JOBS" >"$log" 2>&1; then
    echo "no-build $name"
    other=$((other + 1))
  else
    if [ -n "$tests" ]; then selection=(-R "$tests"); else selection=(-LE 'e2e|soak'); fi
    if ctest --test-dir "$build" "${selection[@]}" -j "$KAVO_JOBS" --timeout 300 --stop-on-failure >>"$log" 2>&1; then
      echo "SURVIVED $name"
      survived=$((survived + 1))
    else
      by=$(sed -n 's/^.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*\(Failed\|Timeout\|Exception\).*$/\1/p' "$log" | head -n 1)
      echo "killed   $name  (by ${by:-see $log})"
      killed=$((killed + 1))
    fi
  fi
  # The copy back keeps the file's bytes; a fresh time stamp rebuilds it.
  cp "$work/original" "$target"
  touch "$target"
done <<<"$entries"
# The build is left as the unmutated tree's.
for preset in "${!ready[@]}"; do cmake --build "$work/$preset" -j "$KAVO_JOBS" >/dev/null 2>&1; done
echo "$killed killed, $survived survived, $other not run (stale or not building)"
