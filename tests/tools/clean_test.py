#!/usr/bin/python3
"""heurscan clean and heurscan quarantine, as a user runs them.

  clean_test.py HEURSCAN INFECTOR_SAMPLES

A table of files that must come out unchanged, whatever id and action they
are given (clean PE files, text, files without the detection, a read-only
file, a folder, a FIFO, a link): bytes, mode and folder as before, no entry
in the quarantine. Then the cleanings: a confirmed 7422 is repaired with the
original's mode kept and the original in the quarantine under its SHA-256,
restorable byte for byte; --force deletes into the quarantine; --no-backup
warns; the restore never writes over a file unless asked, and damaged
manifest lines or items hide no original; purge. Places where nothing can be
cleaned (an immutable folder, a folder past PATH_MAX) are errors that change
nothing; another user's file keeps its owner, through a restore too.
"""
import os
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from clean_support import Tool, items, read, samples, sha256, snapshot, temporaries, write  # noqa: E402

TOOL, SAMPLES = map(os.path.abspath, sys.argv[1:3])
failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (name, detail))


def unchanged_rows(tool, tmp, originals):
    folder = os.path.join(tmp, "files")
    os.mkdir(folder)
    infected, host, restored = (originals[n] for n in ("infected-0.exe", "host-0.exe", "restored-0.exe"))
    files = {"host.exe": (host, 0o644), "notes.txt": (b"a plain text file\n", 0o644),
             "restored.exe": (restored, 0o644), "readonly.exe": (host, 0o444),
             "infected.exe": (infected, 0o644), "empty": (b"", 0o644)}
    for name, (data, mode) in files.items():
        write(os.path.join(folder, name), data, mode)
    os.mkdir(os.path.join(folder, "sub"))
    os.mkfifo(os.path.join(folder, "fifo"))
    outside = os.path.join(tmp, "outside.exe")
    write(outside, infected)
    os.symlink(outside, os.path.join(folder, "link.exe"))
    # (file, arguments, outcome, reason, exit status)
    rows = [
        ("host.exe", ["--id", "7422"], "not detected", "not detected: nothing done", 0),
        ("host.exe", ["--id", "10112"], "not detected", "not detected: nothing done", 0),
        ("notes.txt", ["--id", "10112"], "not detected", "not detected: nothing done", 0),
        ("notes.txt", ["--id", "10112", "--action", "175"], "not detected", "not detected: nothing done", 0),
        ("notes.txt", ["--id", "7422", "--action", "173"], "not detected", "not detected: nothing done", 0),
        ("empty", ["--id", "10112"], "not detected", "not detected: nothing done", 0),
        ("restored.exe", ["--id", "7422"], "not detected", "not detected: nothing done", 0),
        ("readonly.exe", ["--id", "10112"], "not detected", "not detected: nothing done", 0),
        ("readonly.exe", ["--id", "7422", "--action", "175"], "not detected", "not detected: nothing done", 0),
        # The infected file carries 7422, not these: 10112's and 7463's checks never confirm.
        ("infected.exe", ["--id", "10112"], "not detected", "not detected: nothing done", 0),
        ("infected.exe", ["--id", "7463"], "not detected", "not detected: nothing done", 0),
        ("infected.exe", ["--id", "5093"], "not detected", "not detected: nothing done", 0),
        # Forced, the module is asked on the private copy and cleans nothing.
        ("infected.exe", ["--id", "7463", "--force"], "not cleaned", "the module answered 1998: nothing done", 1),
        ("infected.exe", ["--id", "5093", "--force", "--action", "175"], "not cleaned",
         "the module answered 2000: nothing done", 1),
        ("infected.exe", ["--id", "5093", "--force"], "not cleaned", "the module answered -1: nothing done", 1),
        ("sub", ["--id", "10112"], "error", "is a directory", 2),
        ("sub/", ["--id", "10112"], "error", "is a directory", 2),
        ("fifo", ["--id", "10112", "--force"], "error", "not a regular file (fifo)", 2),
        ("link.exe", ["--id", "7422"], "error", "is a symbolic link (clean the file it names)", 2),
        ("missing", ["--id", "7422"], "error", "no such file", 2),
        ("host.exe/", ["--id", "7422"], "error", "no such file", 2),
    ]
    before = (snapshot(folder), read(outside))
    for name, args, outcome, reason, want_status in rows:
        path = os.path.join(folder, name)
        status, lines, err = tool.clean(args + [path])
        line = lines[0] if len(lines) == 1 else {}
        check("%s %s" % (name, args), status == want_status and line.get("outcome") == outcome
              and line.get("reason") == reason and line.get("quarantine") is None,
              "status %d, %s %s" % (status, lines, err))
    after = (snapshot(folder), read(outside))
    check("nothing changed", after == before,
          sorted(set(after[0].items()) ^ set(before[0].items()))[:3])
    check("nothing quarantined", tool.entries() == [] and items(tool.quarantine) == {}, tool.entries())


def cleanings(tool, tmp, originals):
    folder = os.path.join(tmp, "clean")
    os.mkdir(folder)
    victim = os.path.join(folder, "victim.exe")
    infected = originals["infected-1.exe"]
    write(victim, infected, 0o751)
    text = ["clean", "--quarantine", tool.quarantine, "--format", "text", "--id", "7422", victim]
    run = tool.run(text)
    entries = tool.entries()
    check("one entry", len(entries) == 1, entries)
    entry = entries[0] if entries else {}
    check("repaired line", run.returncode == 0 and run.stdout.decode() ==
          "%s: W32.Expiro.CO repaired, original in quarantine %s\n" % (victim, entry.get("id"))
          and b"1 files, 1 repaired, 0 deleted, 0 not cleaned, 1 quarantined" in run.stderr, run)
    run = tool.run(text)
    check("text line", run.stdout.decode() == victim + ": not detected: nothing done\n", run.stdout)
    status, again, err = tool.clean(["--id", "7422", victim])
    check("cleaned once", again and again[0]["outcome"] == "not detected" and len(tool.entries()) == 1, again)
    check("mode kept", stat.S_IMODE(os.stat(victim).st_mode) == 0o751, oct(os.stat(victim).st_mode))
    check("no temporaries", temporaries(folder) == [], os.listdir(folder))
    check("entry", entry.get("sha256") == sha256(infected) and entry.get("path") == victim
          and entry.get("outcome") == "repaired" and entry.get("record_id") == 7422
          and entry.get("size") == len(infected), entry)
    check("item", items(tool.quarantine).get(sha256(infected)) == infected)
    scan = tool.lines(["scan", "-q", victim])
    check("rescan", scan[0] == 0 and scan[1][0]["pe"] and scan[1][0]["detections"] == [], scan)
    check("the stored form is no PE file", tool.lines(
        ["scan", "-q", os.path.join(tool.quarantine, "items")])[0] == 0)

    # Restores: never over a file unless asked, elsewhere with --to, byte for byte.
    repaired = read(victim)
    run = tool.restore([entry.get("id", "?")])
    check("restore refuses an existing file", run.returncode == 2 and read(victim) == repaired
          and b"exists: nothing restored" in run.stderr, run.stderr)
    copy = os.path.join(tmp, "copy.exe")
    run = tool.restore([entry.get("id", "?")[:6], "--to", copy])
    check("restore --to", run.returncode == 0 and read(copy) == infected
          and stat.S_IMODE(os.stat(copy).st_mode) == 0o751, run.stderr)
    run = tool.restore([entry.get("id", "?"), "--overwrite"])
    check("restore --overwrite", run.returncode == 0 and read(victim) == infected, run.stderr)
    check("restore noted", tool.entries()[0].get("restored_to") == victim, tool.entries())
    check("unknown id", tool.restore(["0123456789abcdef"]).returncode == 2)
    run = tool.restore([entry.get("id", "?"), "--to", tmp + "/"])
    check("restore to a folder", run.returncode == 2 and b"is a directory: nothing restored" in run.stderr,
          run.stderr)

    # Damaged lines in the manifest (members of another type, no JSON) hide
    # nothing and change no entry.
    with open(os.path.join(tool.quarantine, "manifest.jsonl"), "a") as manifest:
        manifest.write('{"id":"%s","outcome":5,"size":"big"}\n{"id":7}\nnot json\n' % entry.get("id"))
    check("damaged manifest lines", tool.entries() == [dict(entry, restored_to=victim)], tool.entries())
    run = tool.restore([entry.get("id", "?"), "--to", os.path.join(tmp, "copy-2.exe")])
    check("restore past damaged lines", run.returncode == 0 and read(os.path.join(tmp, "copy-2.exe")) == infected,
          run.stderr)

    # An item damaged in place (same size) is not taken for the original when
    # the same content is kept again: the fresh copy replaces it.
    stored = os.path.join(tool.quarantine, "items", sha256(infected) + ".vxq")
    with open(stored, "r+b") as f:
        f.seek(4096)
        byte = f.read(1)
        f.seek(4096)
        f.write(bytes([byte[0] ^ 1]))

    # The repaired line, and the line members of JSON.
    status, lines, err = tool.clean(["--id", "7422", "--action", "175", victim])
    line = lines[0] if lines else {}
    check("json line", status == 0 and line.get("outcome") == "repaired" and line.get("result") == 1999
          and line.get("name") == "W32.Expiro.CO" and line.get("quarantine") == tool.entries()[-1]["id"]
          and "reason" not in line, line)
    copy = os.path.join(tmp, "copy-3.exe")
    run = tool.restore([line.get("quarantine") or "?", "--to", copy])
    check("kept again over a damaged item", run.returncode == 0 and read(copy) == infected, run.stderr)

    # --force deletes into the quarantine; the deletion is restorable.
    notes = os.path.join(folder, "notes.txt")
    write(notes, b"deleted on the engine's word\n", 0o600)
    run = tool.run(["clean", "--quarantine", tool.quarantine, "--format", "text", "--force", "--id", "10112",
                    notes])
    last = tool.entries()[-1]
    check("forced deletion", run.returncode == 0 and not os.path.exists(notes) and run.stdout.decode() ==
          "%s: Ransomware.Generic.PBA112 deleted (forced, not proven), original in quarantine %s\n"
          % (notes, last["id"]) and last["outcome"] == "deleted", run.stdout)
    check("deletion restored", tool.restore([last["id"]]).returncode == 0
          and read(notes) == b"deleted on the engine's word\n")

    # --no-backup: a warning, no entry.
    bare = os.path.join(folder, "bare.exe")
    write(bare, infected)
    count = len(tool.entries())
    status, lines, err = tool.clean(["--no-backup", "--id", "7422", bare])
    check("--no-backup", status == 0 and lines[0]["outcome"] == "repaired" and lines[0]["quarantine"] is None
          and "warning: --no-backup" in err and len(tool.entries()) == count, (lines, err))

    # The quarantine's own files are never cleaned, even on the engine's word.
    stored = os.path.join(tool.quarantine, "items", sha256(infected) + ".vxq")
    kept = read(stored)
    status, lines, err = tool.clean(["--force", "--id", "10112", stored])
    check("a quarantine item", status == 1 and lines[0]["reason"] == "a file of the quarantine"
          and read(stored) == kept, lines)

    # Purge: by age, then everything.
    run = tool.run(["quarantine", "--quarantine", tool.quarantine, "purge", "--older-than", "1d"])
    check("purge keeps the young", run.returncode == 0 and len(tool.entries()) == count, run.stdout)
    run = tool.run(["quarantine", "--quarantine", tool.quarantine, "purge"])
    check("purge all", run.returncode == 0 and tool.entries() == [] and items(tool.quarantine) == {},
          run.stdout)


def unwritable_output(tool, tmp, originals):
    """An output that cannot be written (a full disk) is an error, and a
    change it would have reported is said on stderr instead: the first file is
    repaired and named there, the second is not touched."""
    folder = os.path.join(tmp, "full")
    os.mkdir(folder)
    first, second = os.path.join(folder, "first.exe"), os.path.join(folder, "second.exe")
    write(first, originals["infected-1.exe"])
    write(second, originals["infected-2.exe"])
    for command in (["clean", "--quarantine", tool.quarantine, "--id", "7422"],
                    ["scan", "-q", "--clean", "--quarantine", tool.quarantine]):
        write(first, originals["infected-1.exe"])
        with open("/dev/full", "wb") as full:
            run = subprocess.run([tool.binary] + command + [first, second], stdout=full,
                                 stderr=subprocess.PIPE, timeout=120)
        err = run.stderr.decode()
        name = " ".join(command[:2])
        check(name + " to a full disk: exit 2", run.returncode == 2, run.returncode)
        check(name + " to a full disk: the change is not lost",
              read(first) != originals["infected-1.exe"]
              and "heurscan: not in the output: %s: W32.Expiro.CO repaired" % first in err, err)
        if command[0] == "clean":
            check("clean to a full disk: no further file is touched",
                  read(second) == originals["infected-2.exe"] and second not in err, err)


def hostile_places(tool, tmp, originals):
    """A folder no file can be made in, a folder past PATH_MAX, a file of
    another user: the file as it was, or its owner kept, through a restore too."""
    infected = originals["infected-3.exe"]
    locked = os.path.join(tmp, "locked")
    os.mkdir(locked)
    path = os.path.join(locked, "a.exe")
    write(path, infected)
    # Not even root may add an entry to an immutable folder.
    if subprocess.run(["chattr", "+i", locked], capture_output=True).returncode == 0:
        try:
            run = tool.run(["clean", "--quarantine", tool.quarantine, "--format", "text", "--id", "7422", path])
        finally:
            subprocess.run(["chattr", "-i", locked], check=True)
        check("an unwritable folder: an error", run.returncode == 2 and run.stdout.decode() ==
              path + ": ERROR cannot write beside the file: Operation not permitted\n", run)
        check("an unwritable folder: unchanged", read(path) == infected and tool.entries() == [])
    else:
        print("an unwritable folder: skipped, chattr +i fails here")

    # The manifest keeps an absolute path for a restore; past PATH_MAX the
    # system names none.
    fd = os.open(tmp, os.O_RDONLY)
    for _ in range(25):
        os.mkdir("d" * 200, dir_fd=fd)
        deeper = os.open("d" * 200, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = deeper
    with open(os.open("a.exe", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
        f.write(infected)
    run = subprocess.run([tool.binary, "clean", "--quarantine", tool.quarantine, "--format", "text", "--id", "7422",
                          "a.exe"], capture_output=True, timeout=120, preexec_fn=lambda: os.fchdir(fd))
    with open(os.open("a.exe", os.O_RDONLY, dir_fd=fd), "rb") as f:
        check("a folder past PATH_MAX", run.returncode == 2 and run.stdout.decode() ==
              "a.exe: ERROR the folder's absolute path is too long: nothing done\n" and f.read() == infected
              and tool.entries() == [], run)
    os.close(fd)

    if os.geteuid() != 0:
        print("a file of another user: skipped, not root")
        return
    owned = os.path.join(tmp, "owned.exe")
    write(owned, infected, 0o4750)
    os.chown(owned, 65534, 65534)
    os.chmod(owned, 0o4750)
    status, lines, err = tool.clean(["--id", "7422", owned])
    st = os.stat(owned)
    check("another user's file: owner and mode kept", status == 0 and lines[0]["outcome"] == "repaired"
          and (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (65534, 65534, 0o4750), (lines, st))
    copy = os.path.join(tmp, "owned-restored.exe")
    run = tool.restore([lines[0]["quarantine"] or "?", "--to", copy])
    st = os.stat(copy) if os.path.exists(copy) else None
    check("another user's file: restored with its owner", run.returncode == 0 and st is not None
          and (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (65534, 65534, 0o4750), (run.stderr, st))


def quarantine_folder(tmp):
    # A quarantine others may enter is refused; the default one is made 0700.
    tool = Tool(TOOL, os.path.join(tmp, "open"))
    os.mkdir(tool.quarantine, 0o755)
    os.chmod(tool.quarantine, 0o755)
    status, lines, err = tool.clean(["--id", "7422", os.path.join(tmp, "anything")])
    check("open quarantine refused", status == 2 and "must belong to this user and be private" in err, err)
    state = os.path.join(tmp, "state")
    run = Tool(TOOL, "").run(["quarantine", "list"], env={"XDG_STATE_HOME": state})
    made = os.path.join(state, "heurscan", "quarantine")
    check("default quarantine", run.returncode == 0 and stat.S_IMODE(os.stat(made).st_mode) == 0o700,
          run.stderr)
    # A relative HOME would put the quarantine wherever the tool is started.
    home = os.path.join(tmp, "cwd")
    os.mkdir(home)
    run = subprocess.run([TOOL, "quarantine", "list"], capture_output=True, cwd=home,
                         env=dict({k: v for k, v in os.environ.items() if k != "XDG_STATE_HOME"}, HOME="rel"))
    check("relative HOME refused", run.returncode == 2 and os.listdir(home) == []
          and b"no quarantine folder" in run.stderr, run.stderr)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        originals = samples(SAMPLES, os.path.join(tmp, "samples"))
        unchanged_rows(Tool(TOOL, os.path.join(tmp, "q1")), tmp, originals)
        cleanings(Tool(TOOL, os.path.join(tmp, "q2")), tmp, originals)
        unwritable_output(Tool(TOOL, os.path.join(tmp, "q4")), tmp, originals)
        hostile_places(Tool(TOOL, os.path.join(tmp, "q5")), tmp, originals)
        quarantine_folder(tmp)
        # Arguments the tool refuses before it touches anything.
        tool = Tool(TOOL, os.path.join(tmp, "q3"))
        target = os.path.join(tmp, "samples", "infected-2.exe")
        for args in ([target], ["--id", "7422"], ["--id", "7422", "--action", "100", target],
                     ["--id", "x", target]):
            status, lines, err = tool.clean(args)
            check("refused %s" % args, status == 2 and lines == [], "status %d" % status)
        check("refused arguments", read(target) == originals["infected-2.exe"])
    if failures:
        sys.exit("\n".join(failures))
    print("heurscan clean: every row holds")


if __name__ == "__main__":
    main()
