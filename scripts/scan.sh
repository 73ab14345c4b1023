#!/bin/sh
# scan.sh PATH...: installs what is missing, builds the module and the host
# tool, and scans the files and folders given (recursively) with the module
# and its shipped default pubdir.inx, one JSON line per file.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "$#" -eq 0 ]; then
  echo "usage: sh scripts/scan.sh PATH..." >&2
  exit 2
fi
sh "$root/scripts/bootstrap.sh" >&2
sh "$root/scripts/build.sh" release -DCMAKE_BUILD_TYPE=Release -DVX_TESTS=OFF -DVX_BENCH=OFF >&2
exec "$root/build/release/bin/heurscan" --module-dir "$root/build/release/module" scan "$@"
