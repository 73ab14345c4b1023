#!/usr/bin/python3
"""Record 6978 through `heurscan scan`, as an engine evaluates it.

  xor_loop_scan_test.py --heurscan BIN --files BIN

The files program writes the XOR-loop fixtures; every pos-* file must be
reported with detection 6978 and every neg-* file must not be.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--heurscan", required=True)
    parser.add_argument("--files", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([args.files, folder], check=True, stdout=subprocess.DEVNULL)
        run = subprocess.run([args.heurscan, "scan", folder], capture_output=True, text=True)
        # Exit status 1: the positive files hold confirmed records.
        if run.returncode != 1:
            sys.exit("scan failed (%d): %s" % (run.returncode, run.stderr))
        lines = [json.loads(line) for line in run.stdout.splitlines()]
    seen = {"pos": 0, "neg": 0}
    failures = []
    for line in lines:
        name = os.path.basename(line["path"])
        kind = name.split("-")[0]
        found = any(d["record_id"] == 6978 for d in line.get("detections", []))
        if kind not in seen:
            failures.append("unexpected file " + name)
            continue
        seen[kind] += 1
        if found != (kind == "pos"):
            failures.append("%s: 6978 %s" % (name, "reported" if found else "missing"))
    if not seen["pos"] or not seen["neg"]:
        failures.append("files missing: %s" % seen)
    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    print("%d files confirmed, %d refused" % (seen["pos"], seen["neg"]))


if __name__ == "__main__":
    main()
