#!/bin/sh
# peers.sh [BUILD]: the peer benchmark, in one run. On the real PE corpus and
# on a synthetic corpus of detector and record positives made by the test
# builders, hyperfine times: the floor (open, read the first and the last
# 4 KiB, close); `heurscan scan` with --realtype-only, --records-only and in
# full, on one thread and on all cores; YARA 4 with the pe module and rules
# equivalent to the module's (imphash rules for the digest rows, string rules
# for the four embedded-content markers), with -p 1 and -p on all cores; and
# clamscan with a small database of ours holding the same markers and import
# hashes (never freshclam: it needs a network). It first checks on control
# files that each tool flags what it should, and measures the peak resident
# size of a scan over the corpus once and four times over. It prints files/s
# for each, and every ratio to the floor and to YARA, and writes the same as
# Markdown to BUILD/peers/report.md.
#
# BUILD defaults to build/release (what scripts/test.sh builds); it is built
# when missing. Not part of the test command.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
cores=$(nproc 2>/dev/null || echo 2)

VX_BOOTSTRAP_PEERS=1 sh "$root/scripts/bootstrap.sh"
if [ ! -x "$build/bin/heurscan" ] || [ ! -x "$build/bin/scan_fixtures" ]; then
  sh "$root/scripts/build.sh" "$(basename "$build")" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j"$cores" --target heurscan scan_fixtures bench_peer_floor \
  catalogue_fixtures >/dev/null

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

exec /usr/bin/python3 "$root/bench/peers/peer_report.py" --build "$build" --work "$work" \
  --cores "$cores"
