#!/bin/sh
# build.sh NAME [cmake options...]: configures and builds one configuration in
# build/NAME. Used by scan.sh and test.sh.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
name=$1
shift
jobs=${VX_JOBS:-$(nproc 2>/dev/null || echo 2)}
mkdir -p "$root/build"
log="$root/build/$name.configure.log"
cmake -S "$root" -B "$root/build/$name" "$@" >"$log" 2>&1 || {
  cat "$log"
  exit 1
}
rm -f "$log"
cmake --build "$root/build/$name" -j"$jobs"
