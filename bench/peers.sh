#!/bin/sh
# peers.sh [BUILD [LARGE_CORPUS]]: the peer benchmark, in one run. On the
# real PE corpus (tests/corpus/list_corpus.py), on a synthetic corpus of
# detector and record positives made by the test builders and, when
# LARGE_CORPUS names a folder, on every file beneath it, hyperfine times:
# the floor (open, read the first and the last 4 KiB, close) on one thread
# and on the benchmark's threads; `heurscan scan` with --realtype-only,
# --records-only and in full on one thread and in full and --realtype-only
# on the threads; YARA 4 with the pe module and rules equivalent to the
# module's (imphash rules for the digest rows, string rules for the four
# embedded-content markers), with -p 1 and -p on the threads; and clamscan
# with a small database of ours holding the same markers and import hashes
# (never freshclam: it needs a network). Every corpus is run in rounds, all
# commands each round. It first checks on control files that each tool flags
# what it should, times a one-file scan against the floor on the same file,
# and measures the peak resident size of a scan over the corpus once and
# four times over. It prints every ratio to the floors and to YARA and the
# goals met or not as Markdown tables, and writes them to
# BUILD/peers/report.md.
#
# BUILD defaults to build/release (what scripts/test.sh builds); it is built
# when missing. The large corpus is the one the PE corpus script builds
# (make-corpus.sh DEST: 1,955 files from Debian packages and installers made
# with makensis); build it once, outside the repository. Settings:
# VX_PEER_THREADS (default 8), VX_PEER_ROUNDS (3). Not part of the test command.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
large=${2:-}
threads=${VX_PEER_THREADS:-8}
rounds=${VX_PEER_ROUNDS:-3}

VX_BOOTSTRAP_PEERS=1 sh "$root/scripts/bootstrap.sh"
if [ ! -x "$build/bin/heurscan" ] || [ ! -x "$build/bin/scan_fixtures" ]; then
  sh "$root/scripts/build.sh" "$(basename "$build")" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target heurscan scan_fixtures \
  bench_peer_floor catalogue_fixtures >/dev/null

work=$build/peers
rm -rf "$work"
mkdir -p "$work/synthetic"
/usr/bin/python3 "$root/tests/corpus/list_corpus.py" >"$work/real.list"
"$build/bin/catalogue_fixtures" "$work/synthetic/detectors" >/dev/null
"$build/bin/scan_fixtures" "$work/synthetic/records"
find "$work/synthetic" -type f | sort >"$work/synthetic.list"
if [ ! -s "$work/real.list" ]; then
  echo "peers: no real PE corpus (scripts/bootstrap.sh installs it)" >&2
  exit 1
fi
set --
if [ -n "$large" ]; then
  if [ ! -d "$large" ]; then
    echo "peers: no folder $large (make-corpus.sh $large builds the large corpus)" >&2
    exit 1
  fi
  find "$large" -type f | sort >"$work/large.list"
  set -- --big "$work/large.list"
fi

exec /usr/bin/python3 "$root/bench/peers/peer_report.py" --build "$build" --work "$work" \
  --threads "$threads" --rounds "$rounds" "$@"
