#!/bin/sh
# Builds the library and qnzip, then shows qnzip at work on the project's
# own sources: an archive is created, listed and tested, extracted into a
# temporary directory and compared with the original tree.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
echo "== building the library and qnzip (build/release)"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target qnzip >/dev/null
qnzip=$(pwd)/build/release/tools/qnzip/qnzip
sources=$(pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$sources"
tree="include foundation storage engines archive host tools"

# Shows a command as it would be typed (words with spaces or wildcards
# quoted), then runs it.
run() {
  printf '\n$'
  for word in "$@"; do
    case $word in
      *[\ \*\?]*) printf " '%s'" "$word" ;;
      *) printf ' %s' "$word" ;;
    esac
  done
  printf '\n'
  "$@"
}

run "$qnzip" --version
run "$qnzip" create -r -q -z "Quarnelite sources" "$work/sources.zip" $tree
echo "(created $work/sources.zip: $(wc -c <"$work/sources.zip") bytes)"
run "$qnzip" list "$work/sources.zip" 'include/*'
run "$qnzip" test "$work/sources.zip"
run "$qnzip" extract -q "$work/sources.zip" -d "$work/extracted"
for dir in $tree; do
  run diff -r "$dir" "$work/extracted/$dir"
done
echo
echo "== the extracted tree is identical to the original"
