#!/bin/sh
# build.sh NAME [cmake options...]: configures and builds one configuration in
# build/NAME. Used by scan.sh and test.sh.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
name=$1
shift
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$root/build/$name" "$@" >"$root/build-$name.configure.log" 2>&1 || {
  cat "$root/build-$name.configure.log"
  exit 1
}
rm -f "$root/build-$name.configure.log"
cmake --build "$root/build/$name" -j"$jobs"
