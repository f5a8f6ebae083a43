#!/bin/sh
# Checks that every relative link and picture of the package's Markdown
# files (README.md, docs/, samples/) names a file of the package: a
# developer who has only the package must find what its texts point to.
# usage: check_links.sh PACKAGE_FOLDER
set -eu
pkg=$1
broken=""
for page in $(cd "$pkg" && find . -name '*.md' | LC_ALL=C sort); do
  folder=$(dirname "$page")
  for target in $(tr -d '\r' <"$pkg/$page" | grep -o '](\([^)]*\))' | sed 's/^](//; s/)$//; s/#.*//'); do
    case "$target" in ''|http://*|https://*|mailto:*) continue ;; esac
    [ -e "$pkg/$folder/$target" ] || broken="$broken $page->$target"
  done
done
[ -z "$broken" ] || { echo "FAIL: links to files that the package lacks:$broken"; exit 1; }
echo "links: every relative link of the package's Markdown files resolves"
