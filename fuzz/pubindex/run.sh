#!/bin/sh
# run.sh SECONDS [BUILD_DIR]: runs each publisher-index fuzzer for SECONDS
# over its seeds. BUILD_DIR is a configuration made with
#   CXX=clang++ CC=clang cmake -S . -B BUILD_DIR -DVX_FUZZ=ON -DVX_TESTS=OFF -DVX_BENCH=OFF
# (default: build/fuzz); the fuzzers are built there first.
set -eu
seconds=${1:?usage: run.sh SECONDS [BUILD_DIR]}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${2:-$root/build/fuzz}
cmake --build "$build" --target pubindex_loader_fuzzer pubindex_findall_fuzzer pubindex_fuzz_seeds -j2
out="$build/fuzz/pubindex"
for name in loader findall; do
  work="$out/pubindex_${name}_fuzzer-corpus"
  mkdir -p "$work"
  echo "== pubindex_${name}_fuzzer, ${seconds}s =="
  "$build/bin/pubindex_${name}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$work" "$out/seeds/$name"
done
