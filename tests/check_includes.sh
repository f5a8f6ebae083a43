#!/bin/sh
# The include direction of every source file of the library:
#   platform <- core <- prepare, engine <- plugin
# A folder may include its own headers and those of the folders to its
# left; prepare and engine do not include each other. The code above
# platform/ includes no operating-system header (the DLL's entry point,
# which must include <windows.h>, is the one exception).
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

[ "$failed" -eq 0 ] && echo "every include runs the one way"
exit "$failed"
