#!/usr/bin/python3
"""heurscan explain and scan --explain as a user runs them.

  explain_test.py HEURSCAN SCAN_FIXTURES CATALOGUE_FIXTURES XOR_FILES LIST_CORPUS

- Observing changes no verdict: over every real corpus file and every
  fixture (scan fixtures, the catalogue's detector positives, the XOR-loop
  files), each line of scan --explain is the line of scan with the member
  explain added, nothing else.
- Near misses made with pefile from a detector positive (entry 1): a field
  broken in the file comes out as that field and its value, shown by default
  only when it is the profile's last row; the hit shows its offset.
- The default selection holds only hits, probes that ran, checked records
  and near misses; --record and --detector narrow it; --format text gives
  one reading a line; the exit status is the scan's.
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, "/usr/lib/python3/dist-packages")
import pefile  # noqa: E402

TOOL, FIXTURES, CATALOGUE, XOR_FILES, LIST_CORPUS = sys.argv[1:6]
failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (name, detail))


def run(args, stdin=b""):
    return subprocess.run([TOOL] + args, input=stdin, capture_output=True, timeout=600)


def lines(out):
    return [json.loads(line) for line in out.decode("utf-8").splitlines()]


def same_verdicts(paths):
    listing = "".join(p + "\n" for p in paths).encode()
    plain = run(["scan", "-q", "-j", "4", "-"], listing)
    explained = run(["scan", "-q", "-j", "4", "--explain", "-"], listing)
    check("explain keeps the exit status", plain.returncode == explained.returncode,
          (plain.returncode, explained.returncode))
    a, b = lines(plain.stdout), lines(explained.stdout)
    check("explain keeps the lines", len(a) == len(b), (len(a), len(b)))
    differing = 0
    for x, y in zip(a, b):
        has = "explain" in y
        y.pop("explain", None)
        if x != y:
            differing += 1
            failures.append("verdicts differ on %s" % x["path"])
        check("explain member on " + x["path"], has == ("size" in x and "skipped" not in x), y)
    return len(a)


def with_field(source, target, set_field):
    pe = pefile.PE(source)
    set_field(pe)
    pe.write(target)


def detector(line, number):
    return next((d for d in line["explain"]["detectors"] if d["detector"] == number), None)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        tree, hits, xor = (os.path.join(tmp, d) for d in ("tree", "hits", "xor"))
        subprocess.run([FIXTURES, tree], check=True)
        subprocess.run([CATALOGUE, hits], check=True, capture_output=True)
        subprocess.run([XOR_FILES, xor], check=True, capture_output=True)
        corpus = subprocess.run(["/usr/bin/python3", LIST_CORPUS], capture_output=True,
                                check=True).stdout.decode().split()
        fixtures = [os.path.join(root, name) for d in (tree, hits, xor)
                    for root, _, names in os.walk(d) for name in names]
        count = same_verdicts(corpus + fixtures)
        check("files compared", count >= len(corpus) + 80, count)

        # Entry 1's positive, its linker version broken (row 4 of 11), then its
        # Import.VirtualAddress (the last row).
        positive = os.path.join(hits, "entry1")
        linker = os.path.join(tmp, "linker.exe")
        with_field(positive, linker, lambda pe: setattr(pe.OPTIONAL_HEADER, "MajorLinkerVersion", 11))
        last = os.path.join(tmp, "last-row.exe")
        with_field(positive, last, lambda pe: setattr(pe.OPTIONAL_HEADER.DATA_DIRECTORY[1],
                                                      "VirtualAddress", 0x90000))

        run_hit = run(["explain", "--detector", "1", positive])
        hit = detector(lines(run_hit.stdout)[0], 1)
        check("the hit", hit and hit["outcome"] == "hit" and hit["offset"] ==
              lines(run_hit.stdout)[0]["realtype"]["offset"], hit)

        broken = lines(run(["explain", "--detector", "1", linker]).stdout)[0]
        row = detector(broken, 1)
        check("the broken field", row and row["outcome"] == "profile" and
              row["row"]["field"] == "linker version" and row["row"]["value"] == 11 << 8 and
              row["row"]["row"] == 4 and not row["near_miss"], row)
        text = run(["explain", "--format", "text", "--detector", "1", linker]).stdout.decode()
        check("its reading", "%s: detector 1: linker version is 11.0, wants 10.0\n" % linker in text, text)
        check("not shown by default", detector(lines(run(["explain", linker]).stdout)[0], 1) is None)
        near = detector(lines(run(["explain", last]).stdout)[0], 1)
        check("the last row is a near miss, shown by default",
              near and near["near_miss"] and near["row"]["field"] == "Import.VirtualAddress" and
              near["row"]["value"] == 0x90000, near)

        # The default selection, and the narrowing options.
        for line in lines(run(["explain"] + fixtures[:40]).stdout):
            for d in line.get("explain", {}).get("detectors", []):
                check("default detectors", d["outcome"] in ("hit", "probe") or d["near_miss"], d)
            for r in line.get("explain", {}).get("records", []):
                check("default records", r["outcome"] in ("checked", "confirmed") or r["near_miss"], r)
        esaprof = os.path.join(tree, "esaprof.exe")
        narrowed = run(["scan", "-q", "--explain", "--record", "10114", "--record", "6978", esaprof])
        explained = lines(narrowed.stdout)[0]["explain"]
        check("--record narrows", [r["record_id"] for r in explained["records"]] == [6978, 10114] and
              explained["detectors"] == [], explained)
        check("the scan's exit status", narrowed.returncode == 1, narrowed.returncode)
        several = run(["explain", "--record", "6978", "--detector", "1", positive, esaprof])
        check("--record and --detector take one value each, the paths behind are explained",
              [l["path"] for l in lines(several.stdout)] == [positive, esaprof], several.stderr)
        everything = lines(run(["explain", "--all", esaprof]).stdout)[0]["explain"]
        check("--all", len(everything["detectors"]) == 50 and len(everything["records"]) == 126,
              (len(everything["detectors"]), len(everything["records"])))
        text = run(["explain", "--format", "text", "--record", "10114", esaprof]).stdout.decode()
        check("text readings", text == "%s: TrojanDownloader.Esaprof.A114 FOUND\n"
              "%s: record 10114: passed its conditions; confirmed without a check\n" % (esaprof, esaprof),
              text)
        usage = run(["scan", "--record", "10114", esaprof])
        check("--record needs --explain", usage.returncode == 2, usage.returncode)

    if failures:
        sys.exit("\n".join(failures[:40]))
    print("explain: verdicts unchanged over %d files; near misses named" % count)


if __name__ == "__main__":
    main()
