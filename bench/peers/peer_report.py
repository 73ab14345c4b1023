#!/usr/bin/python3
"""The measuring half of bench/peers.sh: control checks, hyperfine runs, peak
resident sizes, and the report (stdout and WORK/report.md)."""
import argparse
import json
import os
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
    def __init__(self, build, work, cores):
        self.heurscan = os.path.join(build, "bin", "heurscan")
        self.floor = os.path.join(build, "bin", "bench_peer_floor")
        self.work = work
        self.cores = cores
        self.rules = os.path.join(work, "rules")

    def ours(self, lst, jobs, mode=""):
        return "%s scan -q -j %d %s - < %s" % (self.heurscan, jobs, mode, lst)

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
    scan = run(tools.ours(synthetic_list, tools.cores))
    ours = [json.loads(line) for line in scan.stdout.splitlines()]
    detected = [o["path"] for o in ours if o.get("detections")]
    if not detected:
        sys.exit("peers: control failed: our scan confirms no record on the record positives")
    out.append("- our scan confirms records on %d of the record positives" % len(detected))
    yara_hits = {}
    for line in run(tools.yara(synthetic_list, tools.cores)).stdout.splitlines():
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


def measure(tools, name, lst, files):
    """hyperfine over one corpus; {label: mean seconds}."""
    cores = tools.cores
    commands = [
        ("floor", "%s - < %s" % (tools.floor, lst)),
        ("scan --realtype-only -j 1", tools.ours(lst, 1, "--realtype-only")),
        ("scan --records-only -j 1", tools.ours(lst, 1, "--records-only")),
        ("scan -j 1", tools.ours(lst, 1)),
        ("scan --realtype-only -j %d" % cores, tools.ours(lst, cores, "--realtype-only")),
        ("scan --records-only -j %d" % cores, tools.ours(lst, cores, "--records-only")),
        ("scan -j %d" % cores, tools.ours(lst, cores)),
        ("yara -p 1", tools.yara(lst, 1)),
        ("yara -p %d" % cores, tools.yara(lst, cores)),
        ("clamscan (one thread)", tools.clam(lst)),
    ]
    exported = os.path.join(tools.work, "hyperfine-%s.json" % name)
    argv = ["hyperfine", "-i", "--warmup", "2", "--min-runs", "10", "--export-json", exported,
            "--style", "basic"]
    for label, command in commands:
        argv += ["-n", label, command]
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    with open(exported) as f:
        results = json.load(f)["results"]
    return [(r["command"], r["mean"], r["stddev"]) for r in results]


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


def table(name, files, results, cores):
    by = {label: mean for label, mean, _ in results}
    floor, yara1, yaran = by["floor"], by["yara -p 1"], by["yara -p %d" % cores]
    rows = ["### %s corpus: %d files" % (name, files), "",
            "| command | mean | files/s | time / floor | speed / YARA -p 1 | speed / YARA -p %d |"
            % cores, "|---|---|---|---|---|---|"]
    for label, mean, sd in results:
        rows.append("| `%s` | %.1f ms ± %.1f | %.0f | %.2f | %.2f | %.2f |"
                    % (label, mean * 1e3, sd * 1e3, files / mean, mean / floor, yara1 / mean,
                       yaran / mean))
    return rows, by


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--cores", type=int, required=True)
    args = parser.parse_args()
    tools = Tools(args.build, args.work, args.cores)
    real_list = os.path.join(args.work, "real.list")
    synthetic_list = os.path.join(args.work, "synthetic.list")
    real, synthetic = lines(real_list), lines(synthetic_list)

    control = control_file(real)
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "peer_rules.py"), tools.rules, control],
                   check=True, stdout=subprocess.DEVNULL)
    report = ["## Controls", ""] + controls(tools, synthetic_list, control) + [""]

    report += ["## Times (hyperfine, warm cache, %d cores)" % args.cores, ""]
    measured = {}
    for name, lst, files in (("real", real_list, len(real)), ("synthetic", synthetic_list, len(synthetic))):
        rows, by = table(name, files, measure(tools, name, lst, files), args.cores)
        report += rows + [""]
        measured[name] = by

    once, four = peak_rss(tools, real_list)
    report += ["## Peak resident size", "",
               "- `scan -j 1` over the real corpus: %d KiB; over it four times: %d KiB" % (once, four),
               ""]

    by = measured["real"]
    c = args.cores
    goals = [
        ("`scan --realtype-only`, one thread, within 1.5x of the floor",
         by["scan --realtype-only -j 1"] / by["floor"], "%.2fx the floor's time", lambda v: v <= 1.5),
        ("full `scan`, one thread, at least 20x YARA -p 1's files/s",
         by["yara -p 1"] / by["scan -j 1"], "%.1fx YARA", lambda v: v >= 20),
        ("`scan -j %d` at least 2x YARA -p %d" % (c, c),
         by["yara -p %d" % c] / by["scan -j %d" % c], "%.1fx YARA", lambda v: v >= 2),
        ("peak resident size independent of the number of files",
         four / once, "%.2fx for four times the files", lambda v: v <= 1.1),
    ]
    report += ["## Goals (real corpus)", ""]
    for what, value, form, met in goals:
        report.append("- %s: %s, %s" % (what, form % value, "met" if met(value) else "NOT met"))
    text = "\n".join(report) + "\n"
    with open(os.path.join(args.work, "report.md"), "w") as f:
        f.write(text)
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
