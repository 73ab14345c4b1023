#!/usr/bin/python3
"""Copies the smallest files of the real PE corpus into a seed folder.

  corpus_seeds.py OUTDIR [COUNT]
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 16
    listing = subprocess.run(
        [sys.executable, os.path.join(HERE, "..", "tests", "corpus", "list_corpus.py")],
        capture_output=True, text=True)
    files = sorted((os.path.getsize(f), f) for f in listing.stdout.split())
    os.makedirs(out, exist_ok=True)
    for n, (_, path) in enumerate(files[:count]):
        shutil.copyfile(path, os.path.join(out, "corpus-%02d" % n))
    # Make sure the folder exists and is newer than its inputs even without a corpus.
    with open(os.path.join(out, "SEEDS"), "w") as stamp:
        stamp.write("%d corpus files\n" % min(count, len(files)))


if __name__ == "__main__":
    main()
