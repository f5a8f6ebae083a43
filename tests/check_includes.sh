#!/bin/sh
# The include direction of every source file of the library:
#   platform <- core <- prepare, engine <- plugin
# A folder may include its own headers and those of the folders to its
# left; prepare and engine do not include each other. The code above
# platform/ includes no operating-system header (the DLL's entry point,
# which must include <windows.h>, is the one exception).
#
# A run has one home, engine/run.*: no other file of engine/ keeps state
# of its own (a variable at namespace scope or a static one, other than a
# constant), and none writes the connection's state or the tunnel address
# itself (it asks run.h, which writes them only for the current run).
# usage: check_includes.sh SOURCE_DIR
set -u
root=${1:?source folder}
failed=0

allowed_for() {
  case $1 in
    platform) echo "platform" ;;
    core) echo "platform core" ;;
    prepare) echo "platform core prepare" ;;
    engine) echo "platform core engine" ;;
    plugin) echo "platform core prepare engine plugin" ;;
  esac
}

system_headers='windows\.h|unistd\.h|pthread\.h|dlfcn\.h|fcntl\.h|semaphore\.h|signal\.h|sys/'

for folder in platform core prepare engine plugin; do
  allowed=$(allowed_for "$folder")
  for file in "$root/$folder"/*.h "$root/$folder"/*.cpp "$root/$folder"/*/*.h "$root/$folder"/*/*.cpp; do
    [ -f "$file" ] || continue
    name=${file#"$root"/}
    for included in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z_]*\)\/.*/\1/p' "$file"); do
      case " $allowed " in
        *" $included "*) ;;
        *) echo "$name includes from $included/, which $folder/ may not use"; failed=1 ;;
      esac
    done
    if [ "$folder" != platform ] && [ "$name" != plugin/library_entry.cpp ]; then
      if grep -En "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($system_headers)" "$file" >/dev/null; then
        echo "$name includes an operating-system header"; failed=1
      fi
    fi
  done
done

for file in "$root"/engine/*.h "$root"/engine/*.cpp; do
  [ -f "$file" ] || continue
  name=${file#"$root"/}
  case $name in engine/run.h|engine/run.cpp) continue ;; esac
  # Column 0 is namespace scope in this code base's layout.
  grep -En '^(static +)?(std::atomic<[^>]*>|[A-Za-z_][A-Za-z_0-9:]*)[ *&]+[a-z_][A-Za-z_0-9]*(\[[^]]*\])* *(=[^=]|\{|;)' "$file" |
    grep -Ev '^[0-9]+:(const|constexpr|using|return|typedef|struct|enum|class|namespace|extern) ' |
    while IFS= read -r line; do echo "$name keeps run state outside engine/run.*: $line"; done | grep . && failed=1
  grep -En '^[[:space:]]+static +[^(]*$' "$file" | grep -Ev 'static +(const|constexpr) ' |
    while IFS= read -r line; do echo "$name keeps run state outside engine/run.*: $line"; done | grep . && failed=1
  grep -En 'state\.(store|exchange|compare_exchange)|assigned_ip' "$file" |
    while IFS= read -r line; do echo "$name writes a run's record outside engine/run.*: $line"; done | grep . && failed=1
done

[ "$failed" -eq 0 ] && echo "every include runs the one way, and a run's state lives in engine/run.*"
exit "$failed"
