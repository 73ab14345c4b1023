#!/usr/bin/python3
"""Real output of heurscan against the member table of tools/host/OUTPUT.md.

  output_schema_test.py HEURSCAN SCAN_FIXTURES CATALOGUE_FIXTURES OUTPUT_MD

Runs scan (plain, --max-filesize, --realtype-only, --records-only, --clean,
--explain --all), explain, info, realtype and clean over the scan fixtures, the detector catalogue's
positive fixtures (every kind of real-type hit), a missing path and a
non-UTF-8 name, and checks every line and every nested object: each member
is listed for its command with a matching type, each member marked "always"
is there, and each listed member occurs in some line (so the page lists
nothing that is never written).
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

TOOL, FIXTURES, CATALOGUE, PAGE = sys.argv[1:5]
TYPES = {"string": str, "integer": int, "boolean": bool, "object": dict, "array": list,
         "null": type(None)}


def read_table():
    text = open(PAGE, encoding="utf-8").read()
    table = text[text.index("<!-- members -->"):text.index("<!-- /members -->")]
    members = {}
    for row in table.splitlines()[3:]:
        # "array\|null": the escaped bar belongs to the type cell.
        cells = [c for c in re.split(r"(?<!\\)\|", row.strip().strip("|"))]
        command, member, kind, present = (c.strip() for c in cells[:4])
        members.setdefault(command, {})[member.strip("`")] = (
            [TYPES[t] for t in kind.replace("\\|", "|").split("|")], present == "always")
    return members


SCHEMA = read_table()
seen = set()
failures = []


def conforms(where, value, commands):
    allowed = {}
    for command in commands:
        allowed.update(SCHEMA[command])
    for key, item in value.items():
        if key not in allowed:
            failures.append("%s: member %s is not on the page: %s" % (where, key, value))
            continue
        types, _ = allowed[key]
        # bool is an int in Python; an integer member must not be a boolean.
        if not any(isinstance(item, t) and not (t is int and isinstance(item, bool)) for t in types):
            failures.append("%s: %s is %r" % (where, key, item))
        seen.update((command, key) for command in commands if key in SCHEMA[command])
    for key, (_, always) in allowed.items():
        if always and key not in value:
            failures.append("%s: %s missing: %s" % (where, key, value))


def conforms_explanation(explanation):
    conforms("explanation", explanation, ["explanation"])
    for step in explanation.get("dispatch", []):
        conforms("dispatch step", step, ["step"])
    for detector in explanation.get("detectors", []):
        conforms("explained detector", detector, ["explained detector"])
        if "row" in detector:
            conforms_row(detector["row"])
        for step in detector.get("steps", []) + ([detector["step"]] if "step" in detector else []):
            conforms("step", step, ["step"])
    for record in explanation.get("records", []):
        conforms("explained record", record, ["explained record"])
        if "condition" in record:
            conforms("condition", record["condition"], ["condition"])
        if "check" in record:
            check = record["check"]
            conforms("check", check, ["check"])
            for step in check["stages"] + ([check["stage"]] if "stage" in check else []):
                conforms("step", step, ["step"])


def conforms_row(row):
    conforms("profile row", row, ["profile row"])
    for alternative in row.get("alternatives", []):
        conforms("alternative", alternative, ["alternative"])
        if "failed" in alternative:
            conforms_row(alternative["failed"])


def lines(args):
    run = subprocess.run([TOOL] + args, capture_output=True, timeout=120)
    return [json.loads(line) for line in run.stdout.decode("utf-8").splitlines()]


def main():
    with tempfile.TemporaryDirectory() as tmp:
        tree = os.path.join(tmp, "tree")
        subprocess.run([FIXTURES, tree], check=True)
        odd = os.path.join(tmp.encode(), b"odd-\xff.exe")
        shutil.copy(os.path.join(tree, "plain.exe").encode(), odd)
        hits = os.path.join(tmp, "hits")
        subprocess.run([CATALOGUE, hits, "0x40000"], check=True, capture_output=True)
        paths = [tree, hits, os.path.join(tmp, "missing"), odd.decode("utf-8", "surrogateescape")]
        for options in ([], ["--max-filesize", "2K"], ["--realtype-only"], ["--records-only"],
                        ["--clean", "--quarantine", os.path.join(tmp, "q")]):
            for line in lines(["scan", "-q"] + options + paths):
                conforms("scan " + " ".join(options), line, ["all", "scan"])
                if "realtype" in line:
                    conforms("scan realtype", line["realtype"], ["realtype"])
                for detection in line.get("detections", []):
                    conforms("detection", detection, ["detection"])
                for cleaned in line.get("clean", []):
                    conforms("scan clean", cleaned, ["clean"])
        for args in (["scan", "-q", "--explain", "--all"], ["explain"], ["explain", "--records-only"]):
            for line in lines(args + paths):
                conforms(" ".join(args), line, ["all", "scan"])
                if "explain" in line:
                    conforms_explanation(line["explain"])
        for command in ("info", "realtype"):
            for line in lines([command] + paths):
                conforms(command, line, ["all", command])
        victim = os.path.join(tmp, "victim")
        shutil.copy(os.path.join(tree, "plain.exe"), victim)
        for args in ([victim, os.path.join(tmp, "missing")], ["--force", victim]):
            for line in lines(["clean", "--quarantine", os.path.join(tmp, "q"), "--id", "10112"] + args):
                conforms("clean", line, ["all", "clean"])
    # The fixtures hold no detection that the module cleans (tests/tools/scan_clean_test.py).
    unseen = {(c, m) for c, ms in SCHEMA.items() for m in ms} - seen
    unseen -= {("scan", "clean")}
    if unseen:
        failures.append("listed but never written: %s" % sorted(unseen))
    if failures:
        sys.exit("\n".join(failures[:30]))
    print("output: every line matches the member table")


if __name__ == "__main__":
    main()
