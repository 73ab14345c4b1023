#!/bin/sh
# scan.sh [SCAN OPTIONS] PATH...: installs what building and scanning need
# (scripts/bootstrap.sh scan: no test tools), builds the module and the host
# tool in build/scan, and scans the files and folders given (recursively)
# with the module and its shipped default pubdir.inx, one JSON line per file.
# build/scan is this command's own folder: the test configurations are never
# touched. The set-up runs again only when scripts/bootstrap.sh changed since
# it last ran; the build is asked every time and its own up-to-date check
# decides what is rebuilt. The exit status is the scan's, or 2 when the
# set-up or the build failed.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VX_JOBS:-$(nproc 2>/dev/null || echo 2)}
if [ "$#" -eq 0 ]; then
  echo "usage: sh scripts/scan.sh [SCAN OPTIONS] PATH..." >&2
  exit 2
fi
mkdir -p "$root/build"
stamp="$root/build/bootstrap-scan.stamp"
if [ ! -e "$stamp" ] || [ "$root/scripts/bootstrap.sh" -nt "$stamp" ]; then
  sh "$root/scripts/bootstrap.sh" scan >&2 || exit 2
  touch "$stamp"
fi
out="$root/build/scan"
log="$root/build/scan.log"
# The build's output is kept out of the scan's and shown only on a failure.
if [ ! -e "$out/CMakeCache.txt" ]; then
  echo "scan.sh: building the module and the host tool in build/scan" >&2
  cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Release -DVX_TESTS=OFF -DVX_BENCH=OFF \
    -DVX_SANITIZE=OFF -DVX_FUZZ=OFF >"$log" 2>&1 || { cat "$log" >&2; rm -rf "$out"; exit 2; }
fi
cmake --build "$out" -j"$jobs" >"$log" 2>&1 || { cat "$log" >&2; exit 2; }
exec "$out/bin/heurscan" --module-dir "$out/module" scan "$@"
