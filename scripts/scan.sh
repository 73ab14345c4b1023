#!/bin/sh
# scan.sh [SCAN OPTIONS] PATH...: installs what is missing, builds the module
# and the host tool, and scans the files and folders given (recursively) with
# the module and its shipped default pubdir.inx, one JSON line per file.
# The set-up and the build are skipped when both are current: the bootstrap
# ran since scripts/bootstrap.sh last changed, and no source is newer than
# the built tool.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "$#" -eq 0 ]; then
  echo "usage: sh scripts/scan.sh [SCAN OPTIONS] PATH..." >&2
  exit 2
fi
mkdir -p "$root/build"
stamp="$root/build/bootstrap.stamp"
if [ ! -e "$stamp" ] || [ "$root/scripts/bootstrap.sh" -nt "$stamp" ]; then
  sh "$root/scripts/bootstrap.sh" >&2
  touch "$stamp"
fi
tool="$root/build/release/bin/heurscan"
# Touched after each successful build: the tool alone is not relinked when
# only the module's sources change, so its own time says nothing of them.
built="$root/build/release.stamp"
newer() {
  find "$root" \( -path "$root/build" -o -path "$root/.git" \) -prune -o -type f -newer "$built" \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.inc' -o -name '*.txt' -o -name '*.cmake' \
       -o -name '*.src' -o -name '*.py' \) -print | head -n 1
}
if [ ! -x "$tool" ] || [ ! -e "$built" ] || [ -n "$(newer)" ]; then
  sh "$root/scripts/build.sh" release -DCMAKE_BUILD_TYPE=Release -DVX_TESTS=OFF -DVX_BENCH=OFF >&2
  touch "$built"
fi
exec "$tool" --module-dir "$root/build/release/module" scan "$@"
