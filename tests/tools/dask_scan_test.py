#!/usr/bin/python3
"""The Dask runner against the one-machine scan: on a LocalCluster of three
worker processes, in chunks small enough that every worker takes many, over
the folders of the real corpus and the scan golden test's fixtures (links,
files that are not PE, nested folders, record positives), the runner must
print exactly the lines `heurscan scan -q` prints, in the same order, and
end with the same exit status.

  dask_scan_test.py HEURSCAN SCAN_FIXTURES
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "corpus"))
import list_corpus  # noqa: E402


def main():
    heurscan, fixtures_tool = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        fixtures = os.path.join(tmp, "fixtures")
        subprocess.run([fixtures_tool, fixtures], check=True)
        paths = [r for r in list_corpus.ROOTS if os.path.isdir(r)] + [fixtures, "/nonexistent/x.exe"]
        one = subprocess.run([heurscan, "scan", "-q"] + paths, capture_output=True, text=True)
        dask = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "dask_scan.py"),
                               "--local", "3", "--chunk", "17", "--heurscan", heurscan] + paths,
                              capture_output=True, text=True)
    a, b = one.stdout.splitlines(), dask.stdout.splitlines()
    failures = []
    if len(a) < 50 or not any('"detections":[{' in line for line in a):
        failures.append("the one-machine scan found too little to compare (%d lines)" % len(a))
    if a != b:
        first = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
        failures.append("lines differ from line %d (%d against %d lines):\n  %s\n  %s"
                        % (first, len(a), len(b), a[first] if first < len(a) else "(none)",
                           b[first] if first < len(b) else "(none)"))
    if one.returncode != dask.returncode:
        failures.append("exit status %d against %d" % (one.returncode, dask.returncode))
    for f in failures:
        print("FAIL:", f)
    if failures:
        print(dask.stderr[-2000:])
        return 1
    print("%d identical lines, exit status %d" % (len(a), one.returncode))
    return 0


if __name__ == "__main__":
    sys.exit(main())
