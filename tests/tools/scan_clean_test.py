#!/usr/bin/python3
"""heurscan scan --clean over samples of the synthetic infector.

  scan_clean_test.py HEURSCAN INFECTOR_SAMPLES

Every infected sample is confirmed by record 7422 and cleaned through
HeurClean: its line reports the cleaning (1999, the copy kept), the copy
holds the infected bytes exactly, and a second scan of the cleaned file
confirms nothing. Clean hosts and restored files get no cleaning at all.
With --backup-dir the copies go there, and a copy already there stays.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

TOOL, SAMPLES = sys.argv[1:3]
failures = []


def scan(args):
    run = subprocess.run([TOOL, "scan", "-q"] + args, capture_output=True, timeout=300)
    return run.returncode, [json.loads(line) for line in run.stdout.decode().splitlines()]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    with tempfile.TemporaryDirectory() as tmp:
        folder = os.path.join(tmp, "samples")
        os.mkdir(folder)
        subprocess.run([SAMPLES, folder, "--corpus", "4"], check=True, capture_output=True)
        before = {name: read(os.path.join(folder, name)) for name in os.listdir(folder)}
        copies = os.path.join(tmp, "copies")
        os.mkdir(copies)
        first = sorted(n for n in before if n.startswith("infected-"))[0]
        with open(os.path.join(copies, first + ".orig"), "wb") as f:
            f.write(b"an older copy")
        status, lines = scan(["--clean", "--backup-dir", copies, folder])
        if status != 1:
            failures.append("scan --clean exit status %d" % status)
        cleaned = 0
        for line in lines:
            name = os.path.basename(line["path"])
            outcome = line.get("clean")
            if not name.startswith("infected-"):
                if outcome is not None:
                    failures.append("%s cleaned: %s" % (name, line))
                continue
            want = os.path.join(copies, name + (".orig.1" if name == first else ".orig"))
            if outcome != [{"record_id": 7422, "action": 147, "backup": want, "returned": 1,
                            "result": 1999, "meaning": "cleaned: the file was repaired or deleted"}]:
                failures.append("%s: %s" % (name, outcome))
                continue
            if read(want) != before[name]:
                failures.append("%s: the copy is not the infected file" % name)
            cleaned += 1
        if read(os.path.join(copies, first + ".orig")) != b"an older copy":
            failures.append("an existing copy was written over")
        infected = [n for n in before if n.startswith("infected-")]
        if cleaned != len(infected) or not infected:
            failures.append("%d of %d infected samples cleaned" % (cleaned, len(infected)))
        status, again = scan([os.path.join(folder, n) for n in sorted(infected)])
        for line in again:
            if any(d["record_id"] == 7422 for d in line["detections"]):
                failures.append("still confirmed after cleaning: " + line["path"])
        # Without --backup-dir the copy lies beside the file.
        beside = os.path.join(tmp, "beside.exe")
        shutil.copy(os.path.join(copies, infected[0] + (".orig.1" if infected[0] == first else ".orig")),
                    beside)
        status, lines = scan(["--clean", beside])
        if lines[0].get("clean", [{}])[0].get("backup") != beside + ".orig" or read(beside + ".orig") != \
                before[infected[0]]:
            failures.append("copy beside the file: %s" % lines)
    if failures:
        sys.exit("\n".join(failures))
    print("scan --clean: %d infected samples cleaned, copies kept" % cleaned)


if __name__ == "__main__":
    main()
