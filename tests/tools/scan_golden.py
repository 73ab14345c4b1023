#!/usr/bin/python3
"""The JSON lines of `heurscan scan` over the scan fixtures, against a golden file.

  scan_golden.py test   --heurscan BIN --fixtures BIN   compare with scan.golden
  scan_golden.py rebase --heurscan BIN --fixtures BIN   rewrite scan.golden

Every line must be one valid JSON object; the fixture directory is walked
recursively in sorted order without following links. The fixture directory's
path is written as FIXTURES in the golden file. With --corpus, the real PE
corpus (tests/corpus/list_corpus.py) is scanned too: one valid line per file,
every file a PE image, no detection on any of these clean files, the same
lines with eight worker threads as with one; and one
corpus file, signed with osslsigncode by a certificate (made with openssl)
whose subject names the shipped index's first publisher, must be reported
by record 6648 with that publisher's detection name.
"""
import argparse
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "scan.golden")


def scan(heurscan, paths, jobs=1):
    run = subprocess.run([heurscan, "scan", "--quiet", "--jobs", str(jobs)] + paths, capture_output=True, text=True)
    lines = run.stdout.splitlines()
    for line in lines:
        try:
            value = json.loads(line)
        except ValueError as error:
            sys.exit("not JSON (%s): %s" % (error, line))
        if not isinstance(value, dict):
            sys.exit("not an object: " + line)
    return run.returncode, lines, run.stderr


def fixture_lines(args):
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "fixtures")
        subprocess.run([args.fixtures, root], check=True)
        status, lines, err = scan(args.heurscan, [root])
        # The fixtures hold detections: exit status 1, never an error (2).
        if status != 1:
            sys.exit("scan failed (%d): %s" % (status, err))
        paths = [json.loads(line)["path"] for line in lines]
        if any("link-to-plain" in p or "/loop/" in p for p in paths):
            sys.exit("a link was followed")
        if not any(p.endswith("nested/deeper/inner.exe") for p in paths):
            sys.exit("the walk did not reach the nested file")
        return [line.replace(root, "FIXTURES") for line in lines]


def corpus(args):
    listing = subprocess.run(
        [sys.executable, os.path.join(HERE, "..", "corpus", "list_corpus.py")],
        capture_output=True, text=True)
    files = listing.stdout.split()
    if not files:
        print("no corpus installed; corpus scan skipped")
        return
    status, lines, err = scan(args.heurscan, files)
    if status != 0 or len(lines) != len(files):
        sys.exit("corpus scan: status %d, %d lines for %d files: %s"
                 % (status, len(lines), len(files), err))
    for path, line in zip(files, lines):
        value = json.loads(line)
        if value["path"] != path or not value["pe"]:
            sys.exit("corpus file not seen as PE: " + line)
        if value["detections"]:
            sys.exit("detection on a clean corpus file: " + line)
    # Eight workers print exactly what one prints, in the same order.
    status8, lines8, err8 = scan(args.heurscan, files, jobs=8)
    if status8 != status or lines8 != lines:
        sys.exit("--jobs 8 differs from --jobs 1 (status %d): %s" % (status8, err8))
    print("corpus: %d files, no detection, --jobs 8 as --jobs 1" % len(files))
    signed_corpus(args, files)


def first_publisher():
    """The first publisher entry of the shipped index source: strings and name."""
    source = os.path.join(HERE, "..", "..", "data", "pubdir.src")
    with open(source) as src:
        for line in src:
            words = shlex.split(line, comments=True)
            if words and words[0] == "publisher":
                return words[1], words[2], words[words.index("name") + 1]
    sys.exit("no publisher entry in " + source)


def signed_corpus(args, files):
    if not shutil.which("openssl") or not shutil.which("osslsigncode"):
        print("openssl or osslsigncode missing; signed corpus scan skipped")
        return
    first, second, name = first_publisher()
    candidates = [f for f in files if "i686" in f and os.path.getsize(f) < 2 << 20]
    if not candidates:
        print("no 32-bit corpus file; signed corpus scan skipped")
        return
    with tempfile.TemporaryDirectory() as tmp:
        key, cert = os.path.join(tmp, "k.pem"), os.path.join(tmp, "c.pem")
        signed = os.path.join(tmp, "signed.dll")
        subject = "/CN=%s/O=%s" % (second, first)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-keyout", key, "-out", cert, "-subj", subject,
                        "-addext", "extendedKeyUsage=codeSigning"],
                       check=True, capture_output=True)
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", candidates[0],
                        "-out", signed], check=True, capture_output=True)
        status, lines, err = scan(args.heurscan, [signed, candidates[0]])
        if status != 1 or len(lines) != 2:
            sys.exit("signed scan failed (%d): %s" % (status, err))
        found = json.loads(lines[0])["detections"]
        if not any(d["record_id"] == 6648 and d.get("reported") == name for d in found):
            sys.exit("signed %s not reported as %s: %s" % (candidates[0], name, lines[0]))
        if json.loads(lines[1])["detections"]:
            sys.exit("the unsigned original is reported: " + lines[1])
        print("signed corpus file %s reported as %s" % (candidates[0], name))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["test", "rebase"])
    parser.add_argument("--heurscan", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--corpus", action="store_true")
    args = parser.parse_args()
    lines = fixture_lines(args)
    text = "".join(line + "\n" for line in lines)
    if args.mode == "rebase":
        with open(GOLDEN, "w") as out:
            out.write(text)
        print("rebased", GOLDEN)
    else:
        with open(GOLDEN) as golden:
            expected = golden.read()
        if expected != text:
            sys.stdout.writelines(
                __import__("difflib").unified_diff(
                    expected.splitlines(True), text.splitlines(True), "scan.golden", "scan"))
            sys.exit("scan output differs from scan.golden; rebase after checking the difference")
    if args.corpus:
        corpus(args)


if __name__ == "__main__":
    main()
