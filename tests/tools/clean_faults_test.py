#!/usr/bin/python3
"""Cleaning under faults: nothing lost, nothing half-repaired.

  clean_faults_test.py HEURSCAN INFECTOR_SAMPLES SLOW_IO_SHIM

- Kills: `clean` and `scan --clean` killed with SIGKILL and SIGTERM after
  random delays, and at each named step (VX_TEST_STOP_AT stops the tool
  there), and `scan --clean -j 7 DIR | head -1`. The shim slows every read,
  write, flush, rename and removal so that the kills land between the steps.
  After every kill each file is either its original or the correct repair
  (the one an undisturbed run makes), a repaired file's original is whole in
  the quarantine, every item under a final name is whole, and the next run
  finishes the work and removes what the killed one left.
- Two cleanings of one file at once (two `clean`s; `clean` beside `scan
  --clean`): the file is repaired once, one original is kept, the other run
  finds nothing to do.
- Swaps while the tool is stopped between its steps: the file for a link, the
  parent folder for a link to another folder, the file for a FIFO or another
  file, the file written to: nothing outside the scanned file changes.
- What a killed run left beside a file: removed when it is the run's own
  (another user's file cleaned as root), put back when a file swapped in
  took the original's place just before the exchange.

Prints the trial counts and what the kills met.
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from clean_support import (Tool, item, read, samples, sha256, temporaries, work_leftovers,  # noqa: E402
                           write)

TOOL, SAMPLES, SHIM = sys.argv[1:4]
SLOW_US = 300
failures = []
random.seed(int(os.environ.get("VX_TEST_SEED", "17")))


def check(name, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (name, detail))


def environment(slow=True, stop=None):
    env = dict(os.environ)
    if slow:
        env["LD_PRELOAD"] = SHIM
        env["VX_SLOW_IO_US"] = str(SLOW_US)
        # The sanitizer build's runtime would refuse a library loaded before it.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    if stop:
        env["VX_TEST_STOP_AT"] = stop
    return env


def start(args, slow=True, stop=None, stdout=subprocess.DEVNULL):
    return subprocess.Popen([TOOL] + args, stdout=stdout, stderr=subprocess.DEVNULL,
                            env=environment(slow, stop))


def stopped(proc, timeout=60):
    """Waits until proc has stopped itself; False when it ended instead."""
    end = time.time() + timeout
    while time.time() < end:
        if proc.poll() is not None:
            return False
        try:
            with open("/proc/%d/stat" % proc.pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            return False
        if state in ("T", "t"):
            return True
        time.sleep(0.002)
    return False


class Case:
    """One infected file in a folder of its own, with what it may become."""

    def __init__(self, root, name, original, repaired):
        self.folder = os.path.join(root, name)
        os.mkdir(self.folder)
        self.path = os.path.join(self.folder, "f.exe")
        self.original, self.repaired = original, repaired
        write(self.path, original)


verified = set()


def whole_items(where, quarantine):
    """Every item under a final name is whole: a copy cut short has none."""
    folder = os.path.join(quarantine, "items")
    for name in os.listdir(folder) if os.path.isdir(folder) else []:
        if os.path.join(folder, name) in verified:
            continue
        try:
            item(quarantine, name[:-4])
            verified.add(os.path.join(folder, name))
        except (AssertionError, OSError):
            failures.append("%s: damaged item %s under its final name" % (where, name))


def kept(quarantine, original):
    try:
        return item(quarantine, sha256(original)) == original
    except (AssertionError, OSError):
        return False


def state(where, path, original, repaired, quarantine):
    """'original' or 'repaired', after checking the original is not lost."""
    data = read(path) if os.path.lexists(path) else None
    if data == original:
        return "original"
    if data == repaired:
        if not kept(quarantine, original):
            failures.append("%s: repaired, but the original is not whole in the quarantine" % where)
        return "repaired"
    failures.append("%s: neither the original nor the repair (%s)" % (
        where, "missing" if data is None else "%d bytes" % len(data)))
    return "lost"


def finished_by_next_run(where, tool, paths, repaired):
    """The next run repairs what is left and removes the killed run's files."""
    status, lines, err = tool.scan_clean(paths)
    for path in paths:
        folder = path if os.path.isdir(path) else os.path.dirname(path)
        check(where + ": leftovers removed", temporaries(folder) == [], os.listdir(folder))
    check(where + ": work folder emptied", work_leftovers(tool.quarantine) == [],
          work_leftovers(tool.quarantine))
    for path, data in repaired.items():
        check(where + ": repaired by the next run", read(path) == data, path)


def reference_repairs(tmp, originals):
    """What an undisturbed clean makes of each infected sample."""
    tool = Tool(TOOL, os.path.join(tmp, "reference-quarantine"))
    folder = os.path.join(tmp, "reference")
    os.mkdir(folder)
    repaired = {}
    for name, data in originals.items():
        if not name.startswith("infected-"):
            continue
        path = os.path.join(folder, name)
        write(path, data)
        status, lines, err = tool.clean(["--id", "7422", path])
        check("reference " + name, status == 0 and lines[0]["outcome"] == "repaired", lines)
        repaired[name] = read(path)
        check("reference %s is clean" % name, tool.lines(["scan", "-q", path])[0] == 0)
    return repaired


def timed(args):
    began = time.time()
    start(args).wait()
    return time.time() - began


def kill_clean(tmp, originals, repaired):
    # Each trial has a quarantine of its own: an item kept by an earlier
    # trial must not stand in for the one this trial had to keep.
    tool = Tool(TOOL, os.path.join(tmp, "kill-clean-quarantine"))
    names = sorted(repaired)
    probe = Case(tmp, "probe", originals[names[0]], repaired[names[0]])
    span = timed(["clean", "--quarantine", tool.quarantine, "--id", "7422", probe.path])
    seen = {"original": 0, "repaired": 0, "lost": 0}
    kills = 0
    trials = [("random", signal.SIGKILL if i % 2 else signal.SIGTERM) for i in range(120)]
    trials += [(point, sig) for point in ("opened", "proven", "kept", "exchanged")
               for sig in (signal.SIGKILL, signal.SIGTERM)]
    for i, (point, sig) in enumerate(trials):
        name = names[i % len(names)]
        case = Case(tmp, "kill-clean-%d" % i, originals[name], repaired[name])
        tool = Tool(TOOL, os.path.join(tmp, "kill-clean-quarantine-%d" % i))
        args = ["clean", "--quarantine", tool.quarantine, "--id", "7422", case.path]
        if point == "random":
            proc = start(args)
            time.sleep(random.uniform(0, 1.2 * span))
        else:
            proc = start(args, stop=point)
            check("stopped at " + point, stopped(proc))
        proc.send_signal(sig)
        if point != "random":
            proc.send_signal(signal.SIGCONT)
        proc.wait()
        kills += proc.returncode < 0
        where = "clean killed (%s, %s, trial %d)" % (point, sig.name, i)
        seen[state(where, case.path, case.original, case.repaired, tool.quarantine)] += 1
        whole_items(where, tool.quarantine)
        finished_by_next_run(where, tool, [case.path], {case.path: case.repaired})
    return "clean: %d trials (%d killed while running; %d at a named step), files found %s" % (
        len(trials), kills, len(trials) - 120, seen)


def tree(root, name, originals, count=8):
    folder = os.path.join(root, name)
    os.mkdir(folder)
    for n, data in originals.items():
        if n.startswith("infected-") and int(n[9:-4]) < count or n.startswith("host-"):
            write(os.path.join(folder, n), data)
    return folder


def check_tree(where, folder, originals, repaired, quarantine):
    seen = {"original": 0, "repaired": 0, "lost": 0}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name in repaired:
            seen[state(where + " " + name, path, originals[name], repaired[name], quarantine)] += 1
        elif name in originals:
            check(where + ": host untouched " + name, read(path) == originals[name])
    whole_items(where, quarantine)
    return seen


def kill_scan(tmp, originals, repaired):
    tool = Tool(TOOL, os.path.join(tmp, "kill-scan-quarantine"))
    probe = tree(tmp, "scan-probe", originals)
    span = timed(["scan", "-q", "-j", "4", "--clean", "--quarantine", tool.quarantine, probe])
    totals = {"original": 0, "repaired": 0, "lost": 0}
    kills = 0
    trials = 30
    for i in range(trials):
        folder = tree(tmp, "kill-scan-%d" % i, originals)
        tool = Tool(TOOL, os.path.join(tmp, "kill-scan-quarantine-%d" % i))
        proc = start(["scan", "-q", "-j", "4", "--clean", "--quarantine", tool.quarantine, folder])
        time.sleep(random.uniform(0, 1.1 * span))
        proc.send_signal(signal.SIGKILL if i % 2 else signal.SIGTERM)
        proc.wait()
        kills += proc.returncode < 0
        where = "scan --clean killed (trial %d)" % i
        for key, n in check_tree(where, folder, originals, repaired, tool.quarantine).items():
            totals[key] += n
        finished_by_next_run(where, tool, [folder],
                             {os.path.join(folder, n): repaired[n] for n in os.listdir(folder) if n in repaired})
    # A closed pipe: the reader goes away after the first line.
    pipes = 10
    for i in range(pipes):
        folder = tree(tmp, "pipe-%d" % i, originals)
        tool = Tool(TOOL, os.path.join(tmp, "pipe-quarantine-%d" % i))
        proc = start(["scan", "-j", "7", "--clean", "--quarantine", tool.quarantine, folder],
                     stdout=subprocess.PIPE)
        proc.stdout.readline()
        proc.stdout.close()
        proc.wait()
        where = "scan --clean | head -1 (trial %d)" % i
        check(where + ": ends", proc.returncode != 0, proc.returncode)
        for key, n in check_tree(where, folder, originals, repaired, tool.quarantine).items():
            totals[key] += n
        finished_by_next_run(where, tool, [folder],
                             {os.path.join(folder, n): repaired[n] for n in os.listdir(folder) if n in repaired})
    return "scan --clean: %d kills of -j 4 runs (%d while running) and %d closed pipes of -j 7 runs, " \
           "infected files found %s" % (trials, kills, pipes, totals)


def concurrent(tmp, originals, repaired):
    tool = Tool(TOOL, os.path.join(tmp, "concurrent-quarantine"))
    names = sorted(repaired)
    pairs = {"clean+clean": 30, "clean+scan": 20}
    for kind, trials in pairs.items():
        for i in range(trials):
            name = names[i % len(names)]
            case = Case(tmp, "%s-%d" % (kind, i), originals[name], repaired[name])
            before = len(tool.entries())
            second = ["clean", "--id", "7422"] if kind == "clean+clean" else ["scan", "--clean", "-q"]
            procs = [start(["clean", "--quarantine", tool.quarantine, "--id", "7422", case.path],
                           stdout=subprocess.PIPE),
                     start(second[:1] + ["--quarantine", tool.quarantine] + second[1:] + [case.path],
                           stdout=subprocess.PIPE)]
            outs = [p.communicate(timeout=120)[0].decode() for p in procs]
            where = "%s trial %d" % (kind, i)
            check(where + ": repaired once", read(case.path) == case.repaired)
            added = tool.entries()[before:]
            check(where + ": one original kept", len(added) == 1 and added[0]["outcome"] == "repaired"
                  and added[0]["sha256"] == sha256(case.original), added)
            repairs = sum(o.count('"outcome":"repaired"') for o in outs)
            check(where + ": one repair reported", repairs == 1, outs)
            check(where + ": the clean exits 0", procs[0].returncode == 0, outs)
            check(where + ": no leftovers", temporaries(case.folder) == [], os.listdir(case.folder))
    return "concurrency: %s pairs, each file repaired once" % pairs


def swaps(tmp, originals, repaired):
    tool = Tool(TOOL, os.path.join(tmp, "swap-quarantine"))
    name = sorted(repaired)[0]
    original, other = originals[name], originals[sorted(repaired)[1]]
    count = 0

    def stopped_run(args, point, swap):
        proc = start(args, slow=False, stop=point, stdout=subprocess.PIPE)
        check("%s stopped at %s" % (args[0], point), stopped(proc))
        swap()
        proc.send_signal(signal.SIGCONT)
        out = proc.communicate(timeout=60)[0].decode()
        return proc.returncode, out

    # (label, command, stop point, the change made while stopped, the outcome's text)
    def link_swap(case, outside):
        os.rename(case.path, case.path + ".moved")
        os.symlink(outside, case.path)

    def parent_swap(case, outside):
        os.rename(case.folder, case.folder + ".moved")
        os.symlink(os.path.dirname(outside), case.folder)

    def fifo_swap(case, outside):
        os.rename(case.path, case.path + ".moved")
        os.mkfifo(case.path)

    def file_swap(case, outside):
        write(case.path + ".new", other)
        os.rename(case.path + ".new", case.path)

    def written(case, outside):
        with open(case.path, "ab") as f:
            f.write(b"written meanwhile")

    clean = ["clean", "--id", "7422"]
    clean_text = ["clean", "--format", "text", "--id", "7422"]
    scan = ["scan", "-q", "--clean"]
    rows = [
        ("file for a link, before the lock", clean, "opened", link_swap, "is a symbolic link"),
        ("file for a link, before the replacement", clean, "kept", link_swap, "changed while it was cleaned"),
        ("file written to, before the replacement", clean_text, "kept", written,
         "f.exe: W32.Expiro.CO not cleaned: changed while it was cleaned: nothing done"),
        ("parent for a link, after the folder was opened", clean, "opened", parent_swap, '"repaired"'),
        ("file for a link, after the scan", scan, "scanned", link_swap, "changed since it was scanned"),
        ("file for a fifo, after the scan", scan, "scanned", fifo_swap, "changed since it was scanned"),
        ("file for another file, after the scan", scan, "scanned", file_swap, "changed since it was scanned"),
        ("parent for a link, after the scan", scan, "scanned", parent_swap, "changed since it was scanned"),
    ]
    for i, (label, command, point, swap, expected) in enumerate(rows):
        case = Case(tmp, "swap-%d" % i, original, repaired[name])
        elsewhere = os.path.join(tmp, "elsewhere-%d" % i)
        os.mkdir(elsewhere)
        outside = os.path.join(elsewhere, "f.exe")
        write(outside, other)
        args = command[:1] + ["--quarantine", tool.quarantine] + command[1:] + [case.path]
        status, out = stopped_run(args, point, lambda: swap(case, outside))
        check(label + ": " + expected, expected in out, out)
        check(label + ": nothing changed elsewhere", read(outside) == other and os.listdir(elsewhere) == ["f.exe"])
        # What was at the path before the swap is the scanned file: unchanged,
        # or (only where the tool had it open before the swap) repaired.
        moved = case.path + ".moved" if os.path.exists(case.path + ".moved") else \
            os.path.join(case.folder + ".moved", "f.exe")
        if os.path.exists(moved):
            want = repaired[name] if expected == '"repaired"' else original
            check(label + ": the scanned file", read(moved) == want)
        if swap is written:
            check(label + ": the writer's bytes kept", read(case.path) == original + b"written meanwhile")
        if swap is fifo_swap:
            check(label + ": the fifo stays", os.path.exists(case.path) and not os.path.isfile(case.path))
        for folder in (case.folder, case.folder + ".moved", elsewhere):
            if os.path.isdir(folder) and not os.path.islink(folder):
                check(label + ": no temporaries in " + folder, temporaries(folder) == [])
        count += 1
    return "swaps: %d cases" % count


def killed_runs_files(tmp, originals, repaired):
    """What a killed run left beside a file is told by what it holds, not by
    its owner: a root run's repair of another user's file is removed, and a
    file that took the original's place just before the exchange goes back
    under its name."""
    tool = Tool(TOOL, os.path.join(tmp, "leftover-quarantine"))
    name = sorted(repaired)[0]
    newer = originals["host-0.exe"]

    def killed_at(case, points, between=None):
        """Stops the cleaning at the first point, changes the file there
        (between), and kills the cleaning at the last point."""
        proc = start(["clean", "--quarantine", tool.quarantine, "--id", "7422", case.path], slow=False, stop=points)
        check("stopped at " + points, stopped(proc))
        if between:
            between(case)
            proc.send_signal(signal.SIGCONT)
            check("stopped again at " + points, stopped(proc))
        proc.send_signal(signal.SIGKILL)
        proc.wait()

    count = 0
    if os.geteuid() == 0:
        case = Case(tmp, "leftover-owned", originals[name], repaired[name])
        os.chown(case.path, 65534, 65534)
        killed_at(case, "kept")
        finished_by_next_run("another user's file, killed after the repair was written", tool, [case.path],
                             {case.path: case.repaired})
        check("another user's file: owner kept", os.stat(case.path).st_uid == 65534)
        count += 1

    def replaced(case):
        write(case.path + ".new", newer)
        os.rename(case.path + ".new", case.path)

    case = Case(tmp, "leftover-swapped", originals[name], repaired[name])
    killed_at(case, "kept,exchanged", replaced)
    status, lines, err = tool.clean(["--id", "7422", case.path])
    where = "a file swapped in before the exchange, killed after it"
    check(where + ": back under its name", read(case.path) == newer and temporaries(case.folder) == [],
          os.listdir(case.folder))
    check(where + ": the original kept", kept(tool.quarantine, case.original))
    return "killed runs' files: %d cases" % (count + 1)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        originals = samples(SAMPLES, os.path.join(tmp, "samples"))
        repaired = reference_repairs(tmp, originals)
        report = [kill_clean(tmp, originals, repaired), kill_scan(tmp, originals, repaired),
                  concurrent(tmp, originals, repaired), swaps(tmp, originals, repaired),
                  killed_runs_files(tmp, originals, repaired)]
    for line in report:
        print(line)
    if failures:
        sys.exit("\n".join(failures[:40]))
    print("cleaning under faults: no original lost, no file half-repaired")


if __name__ == "__main__":
    main()
