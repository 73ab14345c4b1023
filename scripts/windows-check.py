#!/usr/bin/python3
"""Checks that the Linux and the Windows builds answer alike.

  windows-check.py LINUX_BUILD WINDOWS_BUILD

Runs `heurscan scan` and `heurscan info` of both builds (the Windows one under
wine, through scripts/wine-run.sh) over every file of the real corpus
(tests/corpus/list_corpus.py) and every fixture file that the Linux build's
generators write (scan_fixtures, xor_loop_files, infector_samples), and
compares the JSON objects line by line, paths
aside: each line is matched by its path with the separators made alike.
Symbolic links are taken out of the fixtures first: wine shows a link as the
file or folder it points to, so the Windows walk cannot skip it (the Linux
scan test covers links). Prints one line per difference and a count;
exit status 1 on any difference.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The programs of the Linux build that write fixture files into a folder.
# infector_samples also infects a few real hosts of the corpus.
GENERATORS = [("scan_fixtures", []), ("xor_loop_files", []),
              ("infector_samples", ["--corpus", "8"])]
# A Windows command line holds at most 32767 characters.
BATCH = 150


def run(command, args):
    out = []
    for start in range(0, len(args), BATCH):
        done = subprocess.run(command + args[start:start + BATCH], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, check=False)
        if done.returncode not in (0, 1):
            raise SystemExit("%s failed (%d): %s" % (command, done.returncode,
                                                     done.stderr.decode(errors="replace")))
        out.extend(done.stdout.decode("utf-8").splitlines())
    return out


def by_path(lines, label, problems):
    objects = {}
    for line in lines:
        obj = json.loads(line)
        key = obj.pop("path").replace("\\", "/")
        if key in objects:
            problems.append("%s: %s reported twice" % (label, key))
        objects[key] = obj
    return objects


def compare(what, linux, windows, problems):
    lin = by_path(linux, "linux " + what, problems)
    win = by_path(windows, "windows " + what, problems)
    for key in sorted(set(lin) | set(win)):
        if key not in win:
            problems.append("%s: only the Linux build reports %s" % (what, key))
        elif key not in lin:
            problems.append("%s: only the Windows build reports %s" % (what, key))
        elif lin[key] != win[key]:
            problems.append("%s: %s differs\n  linux:   %s\n  windows: %s" %
                            (what, key, json.dumps(lin[key], sort_keys=True),
                             json.dumps(win[key], sort_keys=True)))
    return len(lin)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    linux_build, windows_build = (os.path.abspath(a) for a in sys.argv[1:])
    linux = [os.path.join(linux_build, "bin", "heurscan")]
    windows = [os.path.join(ROOT, "scripts", "wine-run.sh"),
               os.path.join(windows_build, "bin", "heurscan.exe")]
    corpus = subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tests", "corpus",
                                                              "list_corpus.py")],
                            stdout=subprocess.PIPE, check=True).stdout.decode().split("\n")
    corpus = [p for p in corpus if p]
    tmp = tempfile.mkdtemp(prefix="vx-windows-check-")
    try:
        fixtures = os.path.join(tmp, "fixtures")
        for generator, extra in GENERATORS:
            program = os.path.join(linux_build, "bin", generator)
            if not os.path.exists(program):
                raise SystemExit("windows-check: %s is not built" % program)
            folder = os.path.join(fixtures, generator)
            os.makedirs(folder)
            subprocess.run([program, folder] + extra, check=True, stdout=subprocess.DEVNULL,
                           env=dict(os.environ, VX_SOURCE_DIR=ROOT))
        fixture_files = []
        for folder, dirs, files in os.walk(fixtures):
            for name in dirs + files:
                path = os.path.join(folder, name)
                if os.path.islink(path):
                    os.unlink(path)
                elif name in files:
                    fixture_files.append(path)
        problems = []
        scanned = compare("scan", run(linux + ["scan"], corpus + [fixtures]),
                          run(windows + ["scan"], corpus + [fixtures]), problems)
        described = compare("info", run(linux + ["info"], corpus + sorted(fixture_files)),
                            run(windows + ["info"], corpus + sorted(fixture_files)), problems)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for p in problems:
        print(p)
    print("windows-check: scan compared over %d files, info over %d" % (scanned, described))
    print("windows-check: %d passed, %d failed" %
          (scanned + described - len(problems), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
