#!/usr/bin/python3
"""`heurscan scan` over samples of the synthetic infector and their hosts:
record 7422 is confirmed (verdict 1) on every infected sample and on no
host, nor on the infections with their entry bytes put back (which still
meet the record's conditions: tests/clean/infector_analysis_test.cpp).

    infector_scan_test.py --heurscan BIN --samples BIN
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
    parser.add_argument("--samples", required=True)
    parser.add_argument("--corpus", type=int, default=12)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([args.samples, folder, "--corpus", str(args.corpus)], check=True)
        scan = subprocess.run([args.heurscan, "scan", folder], capture_output=True, text=True)
        failures, infected, hosts = [], 0, 0
        # Exit status 1: records confirmed, no file failed.
        if scan.returncode != 1:
            failures.append(f"scan exit status {scan.returncode}: {scan.stderr}")
        for line in scan.stdout.splitlines():
            report = json.loads(line)
            name = os.path.basename(report["path"])
            confirmed = any(d["record_id"] == 7422 and d["verdict"] == 1
                            for d in report.get("detections", []))
            if name.startswith("infected-"):
                infected += 1
                if not confirmed:
                    failures.append(f"{name}: 7422 not confirmed: {line}")
            elif name.startswith("host-") or name.startswith("restored-"):
                hosts += 1
                if confirmed:
                    failures.append(f"{name}: 7422 confirmed on a clean entry point")
        if infected == 0 or 2 * infected != hosts:
            failures.append(f"{infected} infected samples and {hosts} hosts scanned")
    for f in failures:
        print(f)
    print(f"{infected - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
