#!/usr/bin/python3
"""heurscan scan --clean over samples of the synthetic infector.

  scan_clean_test.py HEURSCAN INFECTOR_SAMPLES

Every infected sample is confirmed by record 7422 and repaired; its line
names the quarantine entry that holds the original. Afterwards a rescan of
the folder exits 0, the quarantine holds every original under its SHA-256
with its path, and each restores byte for byte. Clean hosts, restored files
and an old FILE.orig copy are never cleaned (the copy is still reported);
a second scan --clean changes nothing and adds no entry; the text format
shows the cleanings and the summary counts them. A tree holding the
quarantine is cleaned without walking into it.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from clean_support import Tool, items, read, samples, sha256, snapshot  # noqa: E402

TOOL, SAMPLES = sys.argv[1:3]
failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (name, detail))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        tool = Tool(TOOL, os.path.join(tmp, "quarantine"))
        folder = os.path.join(tmp, "samples")
        before = samples(SAMPLES, folder, corpus=4)
        infected = sorted(n for n in before if n.startswith("infected-"))
        status, lines, err = tool.scan_clean(["-j", "4", folder])
        check("scan --clean exit status", status == 1, "%d %s" % (status, err))
        entries = {e["id"]: e for e in tool.entries()}
        cleaned = 0
        for line in lines:
            name = os.path.basename(line["path"])
            outcome = line.get("clean")
            if name not in infected:
                check("%s not cleaned" % name, outcome is None, line)
                continue
            item = outcome[0] if outcome and len(outcome) == 1 else {}
            entry = entries.get(item.get("quarantine"), {})
            check(name, item.get("outcome") == "repaired" and item.get("record_id") == 7422
                  and item.get("result") == 1999 and entry.get("sha256") == sha256(before[name])
                  and entry.get("path") == line["path"] and entry.get("outcome") == "repaired", (item, entry))
            cleaned += item.get("outcome") == "repaired"
        check("every infected sample cleaned", cleaned == len(infected) > 0, "%d" % cleaned)
        stored = items(tool.quarantine)
        check("every original kept", all(stored.get(sha256(before[n])) == before[n] for n in infected))
        status, again, err = tool.lines(["scan", "-q", folder])
        check("rescan is clean", status == 0 and all(l["detections"] == [] for l in again), err)

        # A second scan --clean: nothing to do, nothing added.
        after = snapshot(folder)
        status, lines, err = tool.scan_clean([folder])
        check("second run", status == 0 and snapshot(folder) == after and len(tool.entries()) == len(entries)
              and not any("clean" in l for l in lines), err)

        # Each original restores byte for byte.
        restored = os.path.join(tmp, "restored")
        os.mkdir(restored)
        for entry in tool.entries():
            target = os.path.join(restored, os.path.basename(entry["path"]))
            run = tool.restore([entry["id"], "--to", target])
            check("restore " + target, run.returncode == 0 and read(target) == before[os.path.basename(
                entry["path"])], run.stderr)

        # An old copy beside its file is reported but never cleaned; the text
        # format shows each cleaning after the detection.
        tree = os.path.join(tmp, "tree")
        os.mkdir(tree)
        shutil.copy(os.path.join(restored, infected[0]), os.path.join(tree, "a.exe"))
        shutil.copy(os.path.join(restored, infected[0]), os.path.join(tree, "a.exe.orig"))
        shutil.copy(os.path.join(restored, infected[0]), os.path.join(tree, "a.exe.orig.2"))
        run = tool.run(["scan", "--format", "text", "--clean", "--quarantine", tool.quarantine, tree])
        id_ = tool.entries()[-1]["id"]
        want = ["%s/a.exe: W32.Expiro.CO FOUND" % tree,
                "%s/a.exe: W32.Expiro.CO repaired, original in quarantine %s" % (tree, id_),
                "%s/a.exe.orig: W32.Expiro.CO FOUND" % tree,
                "%s/a.exe.orig: W32.Expiro.CO not cleaned: a backup copy" % tree,
                "%s/a.exe.orig.2: W32.Expiro.CO FOUND" % tree,
                "%s/a.exe.orig.2: W32.Expiro.CO not cleaned: a backup copy" % tree]
        check("text lines", run.returncode == 1 and run.stdout.decode().splitlines() == want, run.stdout)
        check("summary", b"1 repaired, 0 deleted, 2 not cleaned, 1 quarantined" in run.stderr, run.stderr)
        check("copies kept", read(os.path.join(tree, "a.exe.orig")) == before[infected[0]])

        # A tree that holds the quarantine (scan --clean ~ with the default
        # one): its work folder has raw copies of the files being cleaned,
        # and the walk leaves it out.
        home = os.path.join(tmp, "home")
        shutil.copytree(os.path.join(tmp, "samples"), os.path.join(home, "files"))
        for name in infected:
            shutil.copy(os.path.join(restored, name), os.path.join(home, "files", name))
        inside = Tool(TOOL, os.path.join(home, "state"))
        first = os.path.join(home, "files", infected[0])
        inside.clean(["--id", "7422", first])
        shutil.copy(os.path.join(restored, infected[0]), first)
        status, lines, err = inside.scan_clean(["-j", "4", home])
        strays = [l["path"] for l in lines if l["path"].startswith(inside.quarantine)]
        check("the quarantine is not walked", status == 1 and strays == [] and len(inside.entries()) == len(infected) + 1,
              (status, strays[:3]))
    if failures:
        sys.exit("\n".join(failures))
    print("scan --clean: %d infected samples cleaned, every original in the quarantine" % cleaned)


if __name__ == "__main__":
    main()
