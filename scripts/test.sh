#!/bin/sh
# test.sh: installs what is missing (scripts/bootstrap.sh test), builds the
# optimised, the sanitizer (ASan + UBSan) and the fuzzing configurations and,
# in parallel with them, the Windows configuration (mingw-w64,
# scripts/windows.sh); runs the fuzzers at once for a bounded time, the
# Windows tests under wine, the cross-check of the Windows build against the
# optimised one and the packaged Windows folder, then every test in both g++
# configurations (both include the allocation-failure sweep and the
# many-thread scan; the optimised one also runs that scan under Valgrind's DRD
# race detector). Each configuration is configured with every option it needs,
# whatever its folder has cached, and each suite fails when it finds no test.
# The last lines are the counts of every suite. Exit status 0 only when
# everything passed.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VX_JOBS:-$(nproc 2>/dev/null || echo 2)}
status=0

sh "$root/scripts/bootstrap.sh" test || exit 1

# The Windows side builds in the background, in a session of its own, so that
# the whole of it (cmake, make, the compilers, wine) can be ended: when the
# Linux side fails the script stops at once and takes the Windows build with
# it. Its log is shown when it is waited for.
mkdir -p "$root/build"
windows_log="$root/build/windows.log"
setsid sh "$root/scripts/windows.sh" build -DVX_TESTS=ON -DVX_SANITIZE=OFF -DVX_FUZZ=OFF \
  >"$windows_log" 2>&1 &
windows_build=$!
stop_windows() {
  [ -n "$windows_build" ] && kill -- "-$windows_build" 2>/dev/null
  windows_build=""
}
trap stop_windows EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

sh "$root/scripts/build.sh" release -DCMAKE_BUILD_TYPE=Release -DVX_TESTS=ON -DVX_BENCH=ON \
  -DVX_SANITIZE=OFF -DVX_FUZZ=OFF || exit 1
sh "$root/scripts/build.sh" sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_TESTS=ON \
  -DVX_BENCH=OFF -DVX_SANITIZE=ON -DVX_FUZZ=OFF || exit 1
sh "$root/scripts/build.sh" fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_FUZZ=ON -DVX_TESTS=OFF -DVX_BENCH=OFF -DVX_SANITIZE=OFF \
  -DVX_FUZZ_SECONDS="${VX_FUZZ_SECONDS:-60}" || exit 1

# suite LABEL COMMAND...: runs one suite, its output shown as it comes and
# kept; the last CTest summary in it gives its counts.
counts=""
passed=0
failed=0
suite() {
  label=$1
  shift
  echo "== tests: $label =="
  log="$root/build/suite.log"
  { "$@"; echo $? >"$log.status"; } 2>&1 | tee "$log"
  [ "$(cat "$log.status")" = 0 ] || status=1
  summary=$(sed -n 's/.* tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' "$log" | tail -n 1)
  if [ -n "$summary" ]; then
    set -- $summary
    failed=$((failed + $1))
    passed=$((passed + $2 - $1))
    counts="$counts$label: $(($2 - $1)) passed, $1 failed
"
  else
    counts="$counts$label: no CTest summary (failed)
"
    status=1
  fi
  rm -f "$log" "$log.status"
}
ctest_in() {  # DIR CTEST-OPTIONS...
  (cd "$1" && shift && ctest --output-on-failure --no-tests=error "$@")
}

echo "== Windows build =="
if wait $windows_build; then
  windows_build=""
  tail -n 3 "$windows_log"
  suite "Windows build under wine, the cross-check and the package" \
    sh "$root/scripts/windows.sh" test "$root/build/release"
else
  windows_build=""
  cat "$windows_log"
  echo "Windows build failed"
  counts="${counts}Windows build: failed to build
"
  status=1
fi
# Every fuzzer runs for its bounded wall-clock time, all of them at once: on
# two cores the whole set still takes one fuzzer's time, not the sum.
fuzzers=$(cd "$root/build/fuzz" && ctest -N | grep -c 'Test *#')
suite "fuzzers (bounded runs, in parallel)" ctest_in "$root/build/fuzz" -j"$((fuzzers > 0 ? fuzzers : 1))"
suite "sanitizer build" ctest_in "$root/build/sanitize" -j"$jobs"
suite "optimised build" ctest_in "$root/build/release" -j"$jobs"

echo "== counts =="
printf '%s' "$counts"
echo "total: $passed passed, $failed failed"
exit $status
