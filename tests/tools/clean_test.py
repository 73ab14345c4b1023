#!/usr/bin/python3
"""heurscan clean: the copies it keeps, its arguments and its lines.

  clean_test.py HEURSCAN [--module-cleans]

The tool's part holds whatever the module answers: a copy of the file is
kept before the module may change or delete it (ids 7422 and 10112), an
existing copy or a link planted at its name is never written over, and
--no-backup and --backup-dir do what they say. With --module-cleans the
module's answers of its cleaning rules are checked too: a path that cannot
be opened gives 1800, an unknown id -1 (147) or 2000 (175), and 10112
deletes the file while its copy stays.
"""
import json
import os
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
MODULE_CLEANS = "--module-cleans" in sys.argv
failures = []


def clean(args):
    run = subprocess.run([TOOL, "clean"] + args, capture_output=True, timeout=60)
    lines = [json.loads(line) for line in run.stdout.decode().splitlines()]
    return run.returncode, lines, run.stderr


def check(name, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (name, detail))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    with tempfile.TemporaryDirectory() as tmp:
        def fresh(name, data=b"MZ original bytes"):
            path = os.path.join(tmp, name)
            write(path, data)
            return path

        # Arguments the tool refuses before it touches anything.
        target = fresh("untouched")
        for args in ([target], ["--id", "10112"], ["--id", "10112", "--action", "100", target],
                     ["--id", "x", target], ["--id", "10112", "--backup-dir", os.path.join(tmp, "no"),
                                             target]):
            status, lines, err = clean(args)
            check("refused %s" % args, status == 2 and lines == [], "status %d" % status)
        check("refused arguments", sorted(os.listdir(tmp)) == ["untouched"], os.listdir(tmp))

        # An existing copy and a link at the next name stay; the copy goes to the first free name.
        victim = fresh("victim")
        write(victim + ".orig", b"an older copy")
        elsewhere = fresh("elsewhere", b"not to be written")
        os.symlink(elsewhere, victim + ".orig.1")
        status, lines, err = clean(["--id", "10112", victim])
        check("numbered copy", lines and lines[0]["backup"] == victim + ".orig.2", lines)
        check("numbered copy bytes", read(victim + ".orig.2") == b"MZ original bytes")
        check("older copy kept", read(victim + ".orig") == b"an older copy")
        check("link not followed", read(elsewhere) == b"not to be written")
        check("copy is private", os.stat(victim + ".orig.2").st_mode & 0o777 == 0o600)

        line = lines[0] if lines else {}
        check("line members", list(line)[:4] == ["path", "record_id", "action", "backup"]
              and line.get("record_id") == 10112 and line.get("action") == 147
              and {"returned", "result", "meaning"} <= set(line), line)
        check("exit status follows the answer", status == (0 if line.get("returned") == 1 else 2),
              "status %d for %s" % (status, line))

        # --backup-dir, --no-backup, and ids whose cleaning leaves the file alone.
        folder = os.path.join(tmp, "copies")
        os.mkdir(folder)
        other = fresh("other")
        status, lines, err = clean(["--id", "7422", "--action", "175", "--backup-dir", folder, other])
        check("--backup-dir", lines and lines[0]["backup"] == os.path.join(folder, "other.orig")
              and read(os.path.join(folder, "other.orig")) == b"MZ original bytes", lines)
        bare = fresh("bare")
        status, lines, err = clean(["--id", "10112", "--no-backup", bare])
        check("--no-backup", lines and lines[0]["backup"] is None
              and not [n for n in os.listdir(tmp) if n.startswith("bare.")], lines)
        unknown = fresh("unknown")
        status, lines, err = clean(["--id", "5093", unknown])
        check("no copy for an id that changes nothing", lines and lines[0]["backup"] is None
              and not [n for n in os.listdir(tmp) if n.startswith("unknown.")], lines)

        if MODULE_CLEANS:
            missing = os.path.join(tmp, "missing")
            rows = [
                (["--id", "10112", missing], 2, 0, 1800),
                (["--id", "7422", missing], 2, 0, 1800),
                (["--id", "5093", "--action", "147", unknown], 2, 0, -1),
                (["--id", "5093", "--action", "173", unknown], 2, 0, -1),
                (["--id", "5093", "--action", "175", unknown], 0, 1, 2000),
                (["--id", "7463", "--action", "147", unknown], 0, 1, 1998),
            ]
            for args, status_wanted, returned, result in rows:
                status, lines, err = clean(args)
                check("module %s" % args, status == status_wanted and lines
                      and lines[0]["returned"] == returned and lines[0]["result"] == result, lines)
            doomed = fresh("doomed")
            status, lines, err = clean(["--id", "10112", doomed])
            check("10112 deletes, the copy stays", status == 0 and not os.path.exists(doomed)
                  and read(doomed + ".orig") == b"MZ original bytes"
                  and lines[0]["result"] == 1999, lines)
    if failures:
        sys.exit("\n".join(failures))
    print("heurscan clean: all rows hold%s" % ("" if MODULE_CLEANS else " (module answers not checked)"))


if __name__ == "__main__":
    main()
