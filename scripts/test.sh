#!/bin/sh
# test.sh: installs what is missing, builds the optimised, the sanitizer
# (ASan + UBSan) and the fuzzing configurations and, in parallel with them,
# the Windows configuration (mingw-w64, scripts/windows.sh); runs the fuzzers
# at once for a bounded time, the Windows tests under wine and the cross-check
# of the Windows build against the optimised one, then every test in both g++
# configurations (both include the allocation-failure sweep and the
# many-thread scan; the optimised one also runs that scan under Valgrind's DRD
# race detector). The last lines are CTest's own summary. Exit status 0 only
# when everything passed.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VX_JOBS:-$(nproc 2>/dev/null || echo 2)}
status=0

sh "$root/scripts/bootstrap.sh" || exit 1

# The Windows side builds in the background; its log is shown when it is
# waited for.
mkdir -p "$root/build"
windows_log="$root/build/windows.log"
sh "$root/scripts/windows.sh" build >"$windows_log" 2>&1 &
windows_build=$!

sh "$root/scripts/build.sh" release -DCMAKE_BUILD_TYPE=Release || exit 1
sh "$root/scripts/build.sh" sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_SANITIZE=ON \
  -DVX_BENCH=OFF || exit 1
CXX=clang++ CC=clang sh "$root/scripts/build.sh" fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVX_FUZZ=ON -DVX_TESTS=OFF -DVX_BENCH=OFF -DVX_FUZZ_SECONDS="${VX_FUZZ_SECONDS:-60}" || exit 1

echo "== Windows build =="
if wait $windows_build; then
  tail -n 3 "$windows_log"
  echo "== tests: Windows build under wine, and the cross-check =="
  sh "$root/scripts/windows.sh" test "$root/build/release" || status=1
else
  cat "$windows_log"
  echo "Windows build failed"
  status=1
fi
# Every fuzzer runs for its bounded wall-clock time, all of them at once: on
# two cores the whole set still takes one fuzzer's time, not the sum.
echo "== fuzzers (bounded runs, in parallel) =="
fuzzers=$(cd "$root/build/fuzz" && ctest -N | grep -c 'Test *#')
(cd "$root/build/fuzz" && ctest --output-on-failure -j"$fuzzers") || status=1
echo "== tests: sanitizer build =="
(cd "$root/build/sanitize" && ctest --output-on-failure -j"$jobs") || status=1
echo "== tests: optimised build =="
(cd "$root/build/release" && ctest --output-on-failure -j"$jobs") || status=1
exit $status
