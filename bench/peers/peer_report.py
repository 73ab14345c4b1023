#!/usr/bin/python3
"""The measuring half of bench/peers.sh: control checks, hyperfine runs, peak
resident sizes, and the report (stdout and WORK/report.md).

Each corpus is measured in rounds: every round runs every command (hyperfine,
warm cache), so a change in the machine's load falls on all of them alike,
and a command's figure is the median of all its runs over the rounds. The
load average is noted before and after each round."""
import argparse
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
KINDS = ["nullsoft", "autoit", "cabinet", "rar"]


def run(command, stdin=None):
    with open(stdin) if stdin else open(os.devnull) as source:
        return subprocess.run(command, stdin=source, capture_output=True, text=True, shell=True)


def lines(path):
    with open(path) as f:
        return [line.strip() for line in f if line.strip()]


class Tools:
    def __init__(self, build, work, threads):
        self.heurscan = os.path.join(build, "bin", "heurscan")
        self.floor_bin = os.path.join(build, "bin", "bench_peer_floor")
        self.work = work
        self.threads = threads
        self.rules = os.path.join(work, "rules")

    def ours(self, lst, jobs, mode=""):
        return "%s scan -q -j %d %s - < %s" % (self.heurscan, jobs, mode, lst)

    def floor(self, lst, jobs):
        return "%s -j %d - < %s" % (self.floor_bin, jobs, lst)

    def yara(self, lst, threads):
        return "yara -w -p %d --scan-list %s/peers.yar %s" % (threads, self.rules, lst)

    def clam(self, lst):
        return "clamscan --no-summary -d %s/peers.ndb -d %s/peers.imp -f %s" % (self.rules, self.rules, lst)


def control_file(real):
    """The smallest real PE file with a non-empty import hash."""
    import pefile
    for path in sorted(real, key=os.path.getsize):
        try:
            pe = pefile.PE(path, fast_load=True)
            pe.parse_data_directories(
                directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
            if pe.get_imphash():
                return path
        except pefile.PEFormatError:
            continue
    sys.exit("peers: no real PE file imports anything")


def controls(tools, synthetic_list, control):
    """Each tool must flag what it should; returns the lines of the report."""
    out = []
    scan = run(tools.ours(synthetic_list, tools.threads))
    ours = [json.loads(line) for line in scan.stdout.splitlines()]
    detected = [o["path"] for o in ours if o.get("detections")]
    if not detected:
        sys.exit("peers: control failed: our scan confirms no record on the record positives")
    out.append("- our scan confirms records on %d of the record positives" % len(detected))
    yara_hits = {}
    for line in run(tools.yara(synthetic_list, tools.threads)).stdout.splitlines():
        rule, _, path = line.partition(" ")
        yara_hits.setdefault(path, set()).add(rule)
    clam_hits = {}
    for line in run(tools.clam(synthetic_list)).stdout.splitlines():
        path, _, rest = line.rpartition(": ")
        if rest.endswith(" FOUND"):
            clam_hits.setdefault(path, set()).add(rest[:-len(" FOUND")])
    for kind in KINDS:
        ours_kind = [o["path"] for o in ours if o.get("realtype", {}).get("kind") == kind]
        both = [p for p in ours_kind
                if "marker_" + kind in yara_hits.get(p, ())
                and "Peer.Marker.%s.UNOFFICIAL" % kind.capitalize() in clam_hits.get(p, ())]
        if not both:
            sys.exit("peers: control failed: no %s positive of ours that YARA and ClamAV flag" % kind)
        out.append("- %s: we report %d files, YARA and ClamAV flag %d of them by the marker"
                   % (kind, len(ours_kind), len(both)))
    y = run("yara -w %s/peers.yar %s" % (tools.rules, control)).stdout
    c = run("clamscan --no-summary -d %s/peers.imp %s" % (tools.rules, control)).stdout
    if "digest_control" not in y or "Peer.Import.digest_control" not in c:
        sys.exit("peers: control failed: the import hash rule misses %s" % control)
    out.append("- the import hash rule of %s: flagged by YARA and ClamAV" % os.path.basename(control))
    return out


def hyperfine(commands, runs, export, none_shell=False):
    """One hyperfine invocation; {label: [seconds of each run]}."""
    argv = ["hyperfine", "-i", "--warmup", "1", "--runs", str(runs), "--export-json", export,
            "--style", "basic"]
    if none_shell:
        argv.append("-N")
    for label, command in commands:
        argv += ["-n", label, command]
    with open(export + ".log", "w") as log:  # hyperfine's warnings of outliers
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=log)
    with open(export) as f:
        return {r["command"]: r["times"] for r in json.load(f)["results"]}


def load():
    return "%.1f" % os.getloadavg()[0]


def measure(tools, name, lst, rounds, fast_runs, slow_runs):
    """Every command of one corpus, round after round; {label: median seconds}
    in the order of the commands, and the load averages seen."""
    t = tools.threads
    fast = [
        ("floor", tools.floor(lst, 1)),
        ("floor -j %d" % t, tools.floor(lst, t)),
        ("scan --realtype-only -j 1", tools.ours(lst, 1, "--realtype-only")),
        ("scan --records-only -j 1", tools.ours(lst, 1, "--records-only")),
        ("scan -j 1", tools.ours(lst, 1)),
        ("scan --realtype-only -j %d" % t, tools.ours(lst, t, "--realtype-only")),
        ("scan -j %d" % t, tools.ours(lst, t)),
    ]
    slow = [
        ("yara -p 1", tools.yara(lst, 1)),
        ("yara -p %d" % t, tools.yara(lst, t)),
        ("clamscan (one thread)", tools.clam(lst)),
    ]
    times = {label: [] for label, _ in fast + slow}
    loads = []
    for r in range(rounds):
        before = load()
        for commands, runs, kind in ((fast, fast_runs, "fast"), (slow, slow_runs, "slow")):
            export = os.path.join(tools.work, "hyperfine-%s-%s-%d.json" % (name, kind, r))
            for label, seconds in hyperfine(commands, runs, export).items():
                times[label] += seconds
        loads.append("%s to %s" % (before, load()))
    return [(label, statistics.median(times[label])) for label, _ in fast + slow], loads


def startup(tools, path, runs):
    """A one-file scan against the floor on the same file: {label: median seconds}."""
    commands = [("floor, one file", "%s %s" % (tools.floor_bin, path)),
                ("scan -j 1, one file", "%s scan -q -j 1 %s" % (tools.heurscan, path))]
    export = os.path.join(tools.work, "hyperfine-startup.json")
    return {label: statistics.median(t)
            for label, t in hyperfine(commands, runs, export, none_shell=True).items()}


def peak_rss(tools, real_list):
    """Peak resident KiB of a one-thread full scan over the corpus, once and four times over."""
    four = os.path.join(tools.work, "real4.list")
    with open(four, "w") as f:
        for _ in range(4):
            f.write(open(real_list).read())
    sizes = []
    for lst in (real_list, four):
        r = run("/usr/bin/time -f %%M %s > /dev/null" % tools.ours(lst, 1))
        sizes.append(int(r.stderr.strip().splitlines()[-1]))
    return sizes


def table(name, files, results, loads, threads):
    by = dict(results)
    floor, floor_n = by["floor"], by["floor -j %d" % threads]
    yara1, yaran = by["yara -p 1"], by["yara -p %d" % threads]
    rows = ["### %s corpus: %d files (load average %s)" % (name, files, "; ".join(loads)), "",
            "| command | median | files/s | time / floor | time / %d-thread floor "
            "| speed / YARA -p 1 | speed / YARA -p %d |" % (threads, threads),
            "|---|---|---|---|---|---|---|"]
    for label, median in results:
        rows.append("| `%s` | %.1f ms | %.0f | %.2f | %.2f | %.1f | %.1f |"
                    % (label, median * 1e3, files / median, median / floor, median / floor_n,
                       yara1 / median, yaran / median))
    return rows, by


def goals(by, start, threads):
    """(what, value text, met) of each goal, on one corpus's figures."""
    t = threads
    one, many = by["scan -j 1"], by["scan -j %d" % t]
    rows = [
        ("`scan --realtype-only -j 1` within 1.5x the floor",
         by["scan --realtype-only -j 1"] / by["floor"], "%.2fx", lambda v: v <= 1.5),
        ("`scan -j 1` within 5x the floor", one / by["floor"], "%.2fx", lambda v: v <= 5),
        ("`scan -j 1` at least 40x YARA -p 1", by["yara -p 1"] / one, "%.1fx", lambda v: v >= 40),
        ("`scan -j %d` within 3x the %d-thread floor" % (t, t), many / by["floor -j %d" % t], "%.2fx",
         lambda v: v <= 3),
        ("`scan -j %d` at least 20x YARA -p %d" % (t, t), by["yara -p %d" % t] / many, "%.1fx",
         lambda v: v >= 20),
        ("speed-up from 1 to %d jobs at least 6x" % t, one / many, "%.2fx", lambda v: v >= 6),
        ("start-up of a one-file scan within 3 ms", start["scan -j 1, one file"] * 1e3, "%.2f ms",
         lambda v: v <= 3),
    ]
    return [(what, form % value, met(value)) for what, value, form, met in rows]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--threads", type=int, required=True)
    parser.add_argument("--big", help="list of the large corpus's files, when there is one")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--runs", type=int, default=5, help="runs of each fast command a round")
    parser.add_argument("--slow-runs", type=int, default=1, help="runs of each peer a round")
    args = parser.parse_args()
    tools = Tools(args.build, args.work, args.threads)
    real_list = os.path.join(args.work, "real.list")
    synthetic_list = os.path.join(args.work, "synthetic.list")
    real, synthetic = lines(real_list), lines(synthetic_list)

    control = control_file(real)
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "peer_rules.py"), tools.rules, control],
                   check=True, stdout=subprocess.DEVNULL)
    report = ["## Controls", ""] + controls(tools, synthetic_list, control) + [""]

    corpora = [("real", real_list, len(real)), ("synthetic", synthetic_list, len(synthetic))]
    if args.big:
        corpora.insert(0, ("large", args.big, len(lines(args.big))))
    report += ["## Times (hyperfine, warm cache, %d rounds, %d threads where named)"
               % (args.rounds, args.threads), ""]
    measured = {}
    for name, lst, files in corpora:
        results, loads = measure(tools, name, lst, args.rounds, args.runs, args.slow_runs)
        rows, by = table(name, files, results, loads, args.threads)
        report += rows + [""]
        measured[name] = by

    start = startup(tools, control, 10 * args.runs)
    report += ["## Start-up", "",
               "- one file (%s): floor %.2f ms, `scan -j 1` %.2f ms (load average %s)"
               % (os.path.basename(control), start["floor, one file"] * 1e3,
                  start["scan -j 1, one file"] * 1e3, load()), ""]

    once, four = peak_rss(tools, real_list)
    report += ["## Peak resident size", "",
               "- `scan -j 1` over the real corpus: %d KiB; over it four times: %d KiB" % (once, four),
               ""]

    goal_corpus = "large" if args.big else "real"
    report += ["## Goals (%s corpus)" % goal_corpus, "", "| goal | measured | |", "|---|---|---|"]
    for what, value, met in goals(measured[goal_corpus], start, args.threads):
        report.append("| %s | %s | %s |" % (what, value, "met" if met else "NOT met"))
    report.append("| peak resident size independent of the number of files | %.2fx for four times "
                  "the files | %s |" % (four / once, "met" if four / once <= 1.1 else "NOT met"))
    text = "\n".join(report) + "\n"
    with open(os.path.join(args.work, "report.md"), "w") as f:
        f.write(text)
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
