#!/usr/bin/python3
"""The Dask runner against the one-machine scan, on LocalClusters of three
worker processes, in chunks small enough that every worker takes many.

- Over the folders of the real corpus and the scan golden test's fixtures
  (links, files that are not PE, nested folders, record positives, names with
  U+2028, U+0085 and bytes that are not UTF-8) the runner prints exactly the
  bytes `heurscan scan -q` prints, and ends with the same exit status.
- While the tool is killed inside the workers at random (a wrapper kills a
  third of its scans a few milliseconds in), every run either
  gives that same output and status (the killed chunks were scanned again) or
  fails loudly: exit status 2, one line on stderr naming the chunk, and only
  whole chunks' lines before it. A tool that always dies must fail the run.
- A runner that cannot start (no tool at --heurscan, a bad option) exits 2
  with one line on stderr.

  dask_scan_test.py HEURSCAN SCAN_FIXTURES
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
RUNNER = os.path.join(ROOT, "scripts", "dask_scan.py")
sys.path.insert(0, os.path.join(ROOT, "tests", "corpus"))
import list_corpus  # noqa: E402

failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (name, detail))


def dask(heurscan, paths, extra=(), env=None):
    return subprocess.run([sys.executable, RUNNER, "--local", "3", "--chunk", "17",
                           "--heurscan", heurscan] + list(extra) + paths,
                          capture_output=True, env=dict(os.environ, **(env or {})), timeout=600)


def first_difference(a, b):
    a, b = a.split(b"\n"), b.split(b"\n")
    i = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return "from line %d (%d against %d lines):\n  %r\n  %r" % (
        i, len(a), len(b), a[i] if i < len(a) else "(none)", b[i] if i < len(b) else "(none)")


def killed_tool(tmp, heurscan, percent):
    """A heurscan that, for percent of its scans, is killed (SIGKILL) a few
    milliseconds into its run, and notes each scan that died of it in a log:
    the tool killed inside the workers, at random. The scans are over in a
    few milliseconds, too soon for a killer from outside to find them."""
    path = os.path.join(tmp, "killed-heurscan-%d" % percent)
    log = path + ".log"
    with open(path, "w") as f:
        f.write('#!/bin/sh\n'
                '[ "$1" = --version ] && exec "%(tool)s" "$@"\n'
                'exec 3<&0\n'
                '"%(tool)s" "$@" <&3 &\n'
                'pid=$!\n'
                'n=$(od -An -N2 -tu2 /dev/urandom)\n'
                'if [ $((n %% 100)) -lt %(percent)d ]; then\n'
                '  sleep 0.00$((n %% 4))\n'
                '  kill -KILL $pid 2>/dev/null\n'
                'fi\n'
                'wait $pid\n'
                'status=$?\n'
                '[ $status -eq 137 ] && echo killed >> "%(log)s"\n'
                'exit $status\n' % {"tool": os.path.abspath(heurscan), "percent": percent, "log": log})
    os.chmod(path, 0o755)
    return path, log


def loud_failure(name, run, expected):
    """A failed run: exit 2, one line naming the chunk, whole chunks before."""
    lines = run.stderr.decode("utf-8", "replace").splitlines()
    check(name + ": exit status", run.returncode == 2, "exit status %d" % run.returncode)
    check(name + ": one line naming the chunk",
          len(lines) == 1 and lines[0].startswith("dask_scan: chunk "), repr(lines[-5:]))
    check(name + ": only lines of the one-machine scan", expected.startswith(run.stdout),
          first_difference(expected, run.stdout))


def kill_trials(tmp, heurscan, paths, expected, status):
    tool, log = killed_tool(tmp, heurscan, 30)
    recovered = failed = 0
    for trial in range(4):
        before = kills(log)
        run = dask(tool, paths, ["--attempts", "5"])
        name = "kill trial %d (%d kills)" % (trial, kills(log) - before)
        if run.stdout == expected and run.returncode == status and b"dask_scan:" not in run.stderr:
            recovered += kills(log) > before
        else:
            failed += 1
            loud_failure(name, run, expected)
    check("kills happened", kills(log) >= 8, "only %d kills in four trials" % kills(log))
    check("killed chunks are scanned again", recovered >= 1,
          "no trial with kills gave the whole output (%d failed loudly)" % failed)
    print("kill trials: %d kills, %d trials recovered, %d failed loudly" % (kills(log), recovered, failed))


def kills(log):
    try:
        with open(log) as f:
            return len(f.read().split())
    except FileNotFoundError:
        return 0


def dying_tool(tmp, heurscan):
    """A tool that prints the first three lines of a chunk's scan and dies."""
    path = os.path.join(tmp, "dying-heurscan")
    with open(path, "w") as f:
        f.write('#!/bin/sh\n[ "$1" = --version ] && exec "%s" "$@"\n'
                '"%s" "$@" | head -n 3\nkill -KILL $$\n' % (heurscan, heurscan))
    os.chmod(path, 0o755)
    return path


def main():
    heurscan, fixtures_tool = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        fixtures = os.path.join(tmp, "fixtures")
        subprocess.run([fixtures_tool, fixtures], check=True)
        odd = os.path.join(fixtures, "odd names")
        os.mkdir(odd)
        for name in ("line\u2028separator.exe", "next\u0085line.exe", "carriage\rreturn.exe"):
            with open(os.path.join(odd, name), "wb") as f:
                f.write(b"MZ" + bytes(100))
        with open(os.path.join(os.fsencode(odd), b"not-utf8-\xff.exe"), "wb") as f:
            f.write(b"MZ")
        paths = [r for r in list_corpus.ROOTS if os.path.isdir(r)] + [fixtures, "/nonexistent/x.exe"]
        one = subprocess.run([heurscan, "scan", "-q"] + paths, capture_output=True, timeout=600)
        expected = one.stdout
        check("the one-machine scan has enough to compare",
              expected.count(b"\n") >= 50 and b'"detections":[{' in expected,
              "%d lines" % expected.count(b"\n"))

        run = dask(heurscan, paths)
        check("same bytes as one machine", run.stdout == expected,
              first_difference(expected, run.stdout))
        check("same exit status", run.returncode == one.returncode,
              "%d against %d" % (run.returncode, one.returncode))

        # The kill trials take a part of it.
        part = [p for p in paths if p in ("/usr/share/nsis", fixtures)]
        small = subprocess.run([heurscan, "scan", "-q"] + part, capture_output=True, timeout=600)
        kill_trials(tmp, heurscan, part, small.stdout, small.returncode)
        loud_failure("a tool that always dies", dask(dying_tool(tmp, heurscan), part), small.stdout)

        for name, extra in (("no tool at --heurscan", ["--heurscan", os.path.join(tmp, "none")]),
                            ("a bad option", ["--chunk", "0"])):
            run = dask(heurscan, part, extra)
            lines = run.stderr.decode().splitlines()
            check(name, run.returncode == 2 and len(lines) == 1 and run.stdout == b"",
                  "exit status %d, stderr %r" % (run.returncode, lines))
    for f in failures:
        print("FAIL:", f)
    if failures:
        return 1
    print("%d identical lines, exit status %d" % (expected.count(b"\n"), one.returncode))
    return 0


if __name__ == "__main__":
    sys.exit(main())
