#!/usr/bin/python3
"""heurscan as a user runs it: command lines on small trees made at test time.

  cli_test.py HEURSCAN SCAN_FIXTURES

Each row of CASES is one command line with the exit status it must give and
checks on what it prints. The tree holds the scan fixtures (one file that
record 10114 confirms, clean PE files, text), a FIFO, a dangling link, a link
loop, a link to a file, a non-UTF-8 name, a path longer than PATH_MAX and a
sparse file of 2 GiB. Every command runs with a timeout, so a FIFO that
blocks fails the row instead of hanging the suite.
"""
import base64
import json
import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

TOOL, FIXTURES = sys.argv[1], sys.argv[2]
MODULE = os.environ["VX_MODULE_DIR"]
TIMEOUT = 60
failures = []


def run(args, stdin=b"", env=None, cwd=None, stdout=subprocess.PIPE):
    full_env = dict(os.environ, **(env or {}))
    return subprocess.run([TOOL] + args, input=stdin, stdout=stdout, stderr=subprocess.PIPE,
                          timeout=TIMEOUT, env=full_env, cwd=cwd)


def json_lines(out):
    return [json.loads(line) for line in out.decode("utf-8").splitlines()]


def check(name, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (name, detail))


def make_tree(tmp):
    tree = os.path.join(tmp, "tree")
    subprocess.run([FIXTURES, tree], check=True)
    os.mkfifo(os.path.join(tree, "fifo"))
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(os.path.join(tmp, "socket"))
    listener.close()
    os.symlink("missing-target", os.path.join(tree, "dangling"))
    os.symlink("loop-b", os.path.join(tmp, "loop-a"))
    os.symlink("loop-a", os.path.join(tmp, "loop-b"))
    os.symlink("plain.exe", os.path.join(tree, "link-to-plain"))
    return tree


def long_path(tmp, content):
    """A file holding content below a chain of folders longer than PATH_MAX
    (4096); returns the top folder and the file's whole path."""
    root = os.path.join(tmp, "deep")
    os.mkdir(root)
    fd = os.open(root, os.O_RDONLY)
    depth = 0
    while depth * 201 < 4300:
        os.mkdir("d" * 200, dir_fd=fd)
        nfd = os.open("d" * 200, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = nfd
        depth += 1
    with open(os.open("inner.exe", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
        f.write(content)
    os.close(fd)
    return root, os.path.join(root, *["d" * 200] * depth, "inner.exe")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        tree = make_tree(tmp)
        plain = os.path.join(tree, "plain.exe")
        esaprof = os.path.join(tree, "esaprof.exe")
        notes = os.path.join(tree, "notes.txt")
        fifo = os.path.join(tree, "fifo")
        utf8 = os.path.join(tmp, "utf8-\u00e9.exe")
        shutil.copy(plain, utf8)
        latin1 = os.path.join(tmp.encode(), b"latin1-\xe9.exe")
        shutil.copy(plain.encode(), latin1)
        big = os.path.join(tmp, "big.bin")
        with open(big, "wb") as f:
            f.truncate(2 << 30)
        # Entry points at and above 0x80000000, and headers that end at the signature.
        entry = {}
        with open(plain, "rb") as f:
            image = f.read()
        lfanew = int.from_bytes(image[0x3C:0x40], "little")
        for rva in (0x80000000, 0xFFFFFFFF):
            entry[rva] = os.path.join(tmp, "entry-%x.exe" % rva)
            with open(entry[rva], "wb") as f:
                f.write(image[:lfanew + 40] + rva.to_bytes(4, "little") + image[lfanew + 44:])
        signature_only = os.path.join(tmp, "signature-only.exe")
        with open(signature_only, "wb") as f:
            f.write(image[:lfanew + 4])
        deep, deep_file = long_path(tmp, open(esaprof, "rb").read())
        nopubdir = os.path.join(tmp, "module-no-index")
        fifopubdir = os.path.join(tmp, "module-fifo-index")
        linked = os.path.join(tmp, "module-of-links")
        for folder in (nopubdir, fifopubdir, linked):
            os.mkdir(folder)
            for name in os.listdir(MODULE):
                if name.endswith(".so"):
                    # Copies: the module takes its siblings and its index from
                    # the folder its own file lies in, links resolved.
                    if folder == linked:
                        os.symlink(os.path.join(MODULE, name), os.path.join(folder, name))
                    else:
                        shutil.copy(os.path.join(MODULE, name), folder)
        os.mkfifo(os.path.join(fifopubdir, "pubdir.inx"))
        tree_lines = json_lines(run(["scan", "-q", "-j", "1", tree]).stdout)
        tree_files = [line["path"] for line in tree_lines]
        links = sum(os.path.islink(os.path.join(d, n)) for d, ds, fs in os.walk(tree) for n in ds + fs)

        # (name, arguments, exit status, check of (stdout, stderr) or None, stdin)
        cases = [
            ("tool help", ["--help"], 0, lambda o, e: b"Exit status: 0" in o and b"scan" in o),
            ("help command", ["help", "scan"], 0,
             lambda o, e: b"--jobs" in o and b"Usage: heurscan scan " in o),
            ("help alone is the tool's help", ["help"], 0,
             lambda o, e: b"Exit status: 0" in o and b"Usage: heurscan [OPTIONS]" in o),
            ("subcommand help", ["scan", "--help"], 0, lambda o, e: b"--only-detected" in o),
            ("subcommand -h", ["info", "-h"], 0, lambda o, e: b"PATH" in o),
            ("version", ["-V"], 0, lambda o, e: b"detection records: 126" in o
             and b"publisher index entries: " in o),
            ("version after a command", ["scan", "--version"], 0,
             lambda o, e: b"detection records: 126" in o),
            ("no command", [], 2, None),
            ("unknown option", ["scan", "--bogus", plain], 2, None),
            ("unknown command", ["frobnicate"], 2, None),
            ("module dir after the command", ["scan", "-q", plain, "--module-dir=" + MODULE], 0,
             lambda o, e: json_lines(o)[0]["path"] == plain),
            ("module dir taken as an option, not a path", ["scan", "--module-dir", tmp, plain], 2,
             lambda o, e: o == b"" and b"libvoridev1.so" in e and b"--module-dir" in e),
            ("no pubdir.inx", ["--module-dir", nopubdir, "scan", plain], 2,
             lambda o, e: o == b"" and b"pubdir.inx is missing" in e and b"VX_MODULE_DIR" in e),
            ("FIFO as pubdir.inx", ["--module-dir", fifopubdir, "info", plain], 2,
             lambda o, e: o == b"" and b"pubdir.inx is not a regular file" in e),
            ("a folder of links is the folder they lead to", ["--module-dir", linked, "--version"], 0,
             lambda o, e: o.count(b"loaded: ") == 5 and o.count(b"loaded: " + os.path.realpath(MODULE).encode() + b"/lib") == 5),
            ("detection exits 1", ["scan", "-q", esaprof], 1,
             lambda o, e: json_lines(o)[0]["detections"][0]["record_id"] == 10114),
            ("embedded content alone is no detection", ["scan", "-q", plain, notes], 0, None),
            ("-- ends the options", ["scan", "-q", "--", "--help"], 2,
             lambda o, e: json_lines(o) == [{"path": "--help", "error": "no such file",
                                             "detections": []}]),
            ("FIFO named", ["scan", "-q", fifo], 2,
             lambda o, e: json_lines(o)[0]["error"] == "not a regular file (fifo)"),
            ("socket and device named", ["scan", "-q", os.path.join(tmp, "socket"), "/dev/null"], 2,
             lambda o, e: [l["error"] for l in json_lines(o)] ==
             ["not a regular file (socket)", "not a regular file (character device)"]),
            ("dangling link named", ["scan", "-q", os.path.join(tree, "dangling")], 2,
             lambda o, e: json_lines(o)[0]["error"] == "dangling symbolic link"),
            ("link loop named", ["scan", "-q", os.path.join(tmp, "loop-a")], 2,
             lambda o, e: json_lines(o)[0]["error"] == "symbolic link loop"),
            ("2 GiB file", ["scan", "-q", big], 2,
             lambda o, e: json_lines(o)[0]["error"] == "file too large (2147483648 bytes)"),
            ("the same error text in info and realtype", ["info", os.path.join(tmp, "nothing")], 2,
             lambda o, e: json_lines(o) == [{"path": os.path.join(tmp, "nothing"),
                                             "error": "no such file"}]),
            ("realtype of a missing file", ["realtype", os.path.join(tmp, "nothing")], 2,
             lambda o, e: json_lines(o)[0]["error"] == "no such file"),
            ("tree: links skipped and counted, FIFO reported", ["scan", tree], 2,
             lambda o, e: b"%d symbolic links skipped" % links in e and links >= 2
             and not any("link-to-plain" in p or "dangling" in p for p in tree_files)
             and {"path": fifo, "error": "not a regular file (fifo)", "detections": []}
             in json_lines(o)),
            ("--follow-symlinks", ["scan", "-q", "--follow-symlinks", tree], 2,
             lambda o, e: any(l["path"].endswith("link-to-plain") and l["pe"] for l in json_lines(o))
             and any(l["path"].endswith("dangling") and l["error"] == "dangling symbolic link"
                     for l in json_lines(o))),
            ("stdin list, lines", ["scan", "-q", "-j", "1", "-"], 2,
             lambda o, e: json_lines(o) == tree_lines, (tree + "\n").encode()),
            # A listed folder is walked where its line would be, also while
            # four workers scan the paths listed behind it; a listed link to
            # nothing and a listed path to nothing are named as such.
            ("stdin list of files, a folder, a dangling link and nothing, four workers",
             ["scan", "-q", "-j", "4", "-"], 2,
             lambda o, e: [l["path"] for l in json_lines(o)]
             == [plain] + [l["path"] for l in tree_lines]
             + [os.path.join(tree, "dangling"), os.path.join(tmp, "nothing"), plain]
             and json_lines(o)[1:1 + len(tree_lines)] == tree_lines
             and [l.get("error") for l in json_lines(o)[-3:]]
             == ["dangling symbolic link", "no such file", None],
             "\n".join([plain, tree, os.path.join(tree, "dangling"), os.path.join(tmp, "nothing"),
                        plain, ""]).encode()),
            ("stdin list, NUL-separated", ["scan", "-q", "-j", "1", "-0", "-"], 1,
             lambda o, e: [l["path"] for l in json_lines(o)] == [plain, esaprof],
             (plain + "\0" + esaprof + "\0").encode()),
            ("stdin list, NUL-separated, in realtype and info", ["realtype", "-0", "-"], 0,
             lambda o, e: [l["path"] for l in json_lines(o)] == [plain, notes],
             (plain + "\0" + notes + "\0").encode()),
            ("stdin list in info", ["info", "--null", "-"], 0,
             lambda o, e: json_lines(o) == [{"path": notes, "size": 14, "pe": False}],
             (notes + "\0").encode()),
            ("--exclude", ["scan", "-q", "--exclude", "*.exe", "--exclude", "fifo", tree], 0,
             lambda o, e: not any(l["path"].endswith((".exe", "fifo")) for l in json_lines(o))
             and any(l["path"] == notes for l in json_lines(o))),
            ("--exclude takes one glob, the paths behind it are scanned",
             ["scan", "-q", "--exclude", "*.txt", plain, notes, esaprof], 1,
             lambda o, e: [l["path"] for l in json_lines(o)] == [plain, esaprof]),
            ("--max-filesize", ["scan", "-q", "--max-filesize", "2K", esaprof, plain], 0,
             lambda o, e: json_lines(o)[0]["skipped"] == "larger than --max-filesize"
             and json_lines(o)[0]["detections"] == [] and "skipped" not in json_lines(o)[1]),
            ("bad --max-filesize", ["scan", "--max-filesize", "2X", plain], 2, None),
            ("--only-detected", ["scan", "-q", "-i", tree], 2,
             lambda o, e: {l["path"] for l in json_lines(o)} ==
             {esaprof, fifo} | {l["path"] for l in tree_lines if l["detections"]}),
            ("--format text", ["scan", "-q", "--format", "text", esaprof, plain,
                               os.path.join(tmp, "nothing")], 2,
             lambda o, e: o.decode().splitlines() == [
                 esaprof + ": TrojanDownloader.Esaprof.A114 FOUND", plain + ": OK",
                 os.path.join(tmp, "nothing") + ": ERROR no such file"]),
            ("--realtype-only", ["scan", "-q", "--realtype-only", plain], 0,
             lambda o, e: set(json_lines(o)[0]) == {"path", "size", "realtype", "detections"}),
            ("--records-only", ["scan", "-q", "--records-only", esaprof], 1,
             lambda o, e: "realtype" not in json_lines(o)[0] and json_lines(o)[0]["pe"]),
            ("both modes", ["scan", "--records-only", "--realtype-only", plain], 2, None),
            ("UTF-8 path as it is", ["scan", "-q", utf8], 0,
             lambda o, e: ("\"path\":\"%s\"" % utf8).encode() in o
             and "path_bytes" not in json_lines(o)[0]),
            ("non-UTF-8 path recovered exactly", ["scan", "-q", latin1], 0,
             lambda o, e: base64.b64decode(json_lines(o)[0]["path_bytes"]) == latin1),
            ("info of a folder and of text", ["info", tree], 2,
             lambda o, e: {"path": notes, "size": 14, "pe": False} in json_lines(o)
             and any(l["path"] == plain and l["pe"] is True and l["sections"] for l in json_lines(o))),
            ("info of files that are not PE images", ["info", notes, os.path.join(tree, "empty.bin")], 0,
             lambda o, e: [set(l) for l in json_lines(o)] == [{"path", "size", "pe"}] * 2
             and not any(l["pe"] for l in json_lines(o))),
            ("entry points as unsigned numbers, null when unreadable",
             ["info", entry[0x80000000], entry[0xFFFFFFFF], signature_only], 0,
             lambda o, e: [(l["pe"], l["entry_point_rva"]) for l in json_lines(o)] ==
             [(True, 0x80000000), (True, 0xFFFFFFFF), (True, None)]),
            ("path longer than PATH_MAX inside a walked tree is scanned", ["scan", "-q", "-j", "2", deep], 1,
             lambda o, e: len(deep_file) > 4096 and [(l["path"], l["detections"][0]["record_id"])
                                                     for l in json_lines(o)] == [(deep_file, 10114)]),
            ("path longer than PATH_MAX named is reported", ["scan", "-q", deep_file], 2,
             lambda o, e: json_lines(o)[0]["error"] == "path too long"),
        ]
        for case in cases:
            name, args, status, test = case[:4]
            stdin = case[4] if len(case) > 4 else b""
            try:
                result = run(args, stdin=stdin)
            except subprocess.TimeoutExpired:
                check(name, False, "timed out")
                continue
            check(name, result.returncode == status,
                  "status %d, not %d; stderr %s" % (result.returncode, status, result.stderr[-400:]))
            try:
                ok = test is None or test(result.stdout, result.stderr)
            except (ValueError, KeyError, IndexError) as error:
                ok = False
                result.stderr += repr(error).encode()
            check(name, ok, "stdout %s stderr %s" % (result.stdout[:600], result.stderr[-400:]))

        # A write that fails ends the run with exit status 2, help and version texts too.
        for args in (["scan", "-q", plain], ["info", plain], ["--help"], ["help", "scan"], ["scan", "-V"]):
            with open("/dev/full", "wb") as full:
                result = run(args, stdout=full)
            check("output of %s to /dev/full" % args, result.returncode == 2
                  and b"cannot write" in result.stderr, "status %d" % result.returncode)

        interrupted(tmp, tree)
        terminal(tree, len(tree_lines), esaprof, plain)
        streaming(plain)
        flat_memory(tmp, plain)
        installed(tmp, esaprof)
        pubdir(tmp)
    if failures:
        sys.exit("\n".join(failures))
    print("heurscan command lines: all rows hold")


def interrupted(tmp, tree):
    """A scan killed midway leaves only whole lines."""
    listing = ("\n".join([tree] * 400) + "\n").encode()
    out_path = os.path.join(tmp, "interrupted.jsonl")
    with open(out_path, "wb") as out:
        process = subprocess.Popen([TOOL, "scan", "-q", "-j", "4", "-"], stdin=subprocess.PIPE,
                                   stdout=out, stderr=subprocess.DEVNULL)
        process.stdin.write(listing)
        process.stdin.close()
        deadline = time.time() + TIMEOUT
        while os.path.getsize(out_path) < 20000 and process.poll() is None and time.time() < deadline:
            time.sleep(0.01)
        process.send_signal(signal.SIGKILL)
        process.wait()
    data = open(out_path, "rb").read()
    check("interrupted scan", len(data) >= 20000 and data.endswith(b"\n"), "%d bytes" % len(data))
    try:
        json_lines(data)
    except ValueError as error:
        check("interrupted scan", False, "half a line: %s" % error)


def at_terminal(args, stdout_too=False):
    """What a terminal receives from the tool's standard error (and output)."""
    master, slave = pty.openpty()
    with subprocess.Popen([TOOL] + args, stdout=slave if stdout_too else subprocess.DEVNULL,
                          stderr=slave) as process:
        os.close(slave)
        seen = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # EIO once the tool has exited and closed the terminal
                break
            if not chunk:
                break
            seen += chunk
        process.wait(TIMEOUT)
    os.close(master)
    return seen


def terminal(tree, files, esaprof, plain):
    """The progress line and the summary go to standard error when it is a
    terminal; -q silences both; a pipe gets the summary alone; results on the
    same terminal are never written into the progress line."""
    for args, progress, summary in ((["scan", tree], True, True), (["scan", "-q", tree], False, False)):
        seen = at_terminal(args)
        check("terminal %s progress" % args, (b"\r\x1b[K1 files, " in seen and b" files/s, " in seen)
              == progress, repr(seen[-300:]))
        check("terminal %s summary" % args, (b"heurscan: %d files, " % files in seen) == summary,
              repr(seen[-300:]))
    piped = run(["scan", tree])
    check("summary on a pipe", b"heurscan: %d files, " % files in piped.stderr
          and b"\r" not in piped.stderr, repr(piped.stderr))
    # The screen shows, on each line, what follows the last erase of the line.
    seen = at_terminal(["scan", "--format", "text", esaprof, plain], stdout_too=True)
    shown = [line.split(b"\r\x1b[K")[-1].rstrip(b"\r").decode() for line in seen.split(b"\n")]
    check("results and progress on one terminal",
          shown[:2] == [esaprof + ": TrojanDownloader.Esaprof.A114 FOUND", plain + ": OK"]
          and shown[2].startswith("heurscan: 2 files, ") and b"\r\x1b[K1 files, " in seen, repr(seen))


def streaming(plain):
    """The first line comes out while the list on standard input is still open."""
    with subprocess.Popen([TOOL, "scan", "-q", "-j", "4", "-"], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) as process:
        process.stdin.write((plain + "\n").encode())
        process.stdin.flush()
        ready, _, _ = select.select([process.stdout], [], [], TIMEOUT)
        line = process.stdout.readline() if ready else b""
        process.stdin.close()
        process.wait(TIMEOUT)
    check("streaming", line and json.loads(line)["path"] == plain, repr(line))


def peak_kib(args):
    # In a sanitizer build freed memory waits in a quarantine that grows with
    # the work done; without one the peak is the program's own.
    asan = os.environ.get("ASAN_OPTIONS", "")
    env = dict(os.environ, ASAN_OPTIONS=asan + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0")
    with subprocess.Popen([TOOL] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          env=env) as process:
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_maxrss


def flat_memory(tmp, plain):
    """Peak memory does not grow with the number of files walked: 1,000
    against 30,000 files in folders of 1,000, each folder hard links of one
    copy (a file system caps the links to one file)."""
    trees = {}
    for count in (1000, 30000):
        trees[count] = os.path.join(tmp, "links-%d" % count)
        for i in range(count):
            folder = os.path.join(trees[count], "d%d" % (i // 1000))
            if i % 1000 == 0:
                os.makedirs(folder)
                source = os.path.join(folder, "f%d.exe" % i)
                shutil.copy(plain, source)
                continue
            os.link(source, os.path.join(folder, "f%d.exe" % i))
    small, large = (peak_kib(["scan", "-q", "-j", "2", trees[n]]) for n in (1000, 30000))
    check("flat memory", large <= small * 1.1, "%d KiB for 30,000 files, %d KiB for 1,000" % (large, small))
    for count in trees:
        shutil.rmtree(trees[count])


def installed(tmp, esaprof):
    """cmake --install gives a heurscan that finds its module without the build tree."""
    prefix = os.path.join(tmp, "prefix")
    subprocess.run(["cmake", "--install", os.environ["VX_BUILD_DIR"], "--prefix", prefix],
                   check=True, capture_output=True, timeout=TIMEOUT)
    tool = os.path.join(prefix, "bin", "heurscan")
    env = {k: v for k, v in os.environ.items() if k != "VX_MODULE_DIR"}
    version = subprocess.run([tool, "--version"], capture_output=True, env=env, timeout=TIMEOUT)
    check("installed --version", version.returncode == 0 and
          ("module directory: %s/lib/heurscan/module/" % prefix).encode() in version.stdout,
          repr(version.stdout + version.stderr))
    scan = subprocess.run([tool, "scan", "-q", esaprof], capture_output=True, env=env, timeout=TIMEOUT,
                          cwd=tmp)
    check("installed scan", scan.returncode == 1 and b'"record_id":10114' in scan.stdout,
          repr(scan.stdout + scan.stderr))


def pubdir(tmp):
    source = os.path.join(os.environ["VX_SOURCE_DIR"], "data", "pubdir.src")
    index = os.path.join(MODULE, "pubdir.inx")
    work = os.path.join(tmp, "pubdir")
    os.mkdir(work)
    copy = os.path.join(work, "copy.inx")
    shutil.copy(index, copy)
    before = open(copy, "rb").read()
    rows = [
        ("dump of a folder", ["pubdir", "dump", work], 2, b"is a directory"),
        ("build of a folder", ["pubdir", "build", work, "-o", os.path.join(work, "x")], 2,
         b"is a directory"),
        ("dump onto its input", ["pubdir", "dump", copy, "-o", copy], 2, b"over the input"),
        ("build over a device", ["pubdir", "build", source, "-o", "/dev/null"], 2,
         b"not a regular file"),
        ("build reports what it wrote", ["pubdir", "build", source, "-o", os.path.join(work, "new.inx")],
         0, b"entries, %d bytes" % len(before)),
    ]
    target = os.path.join(work, "target")
    with open(target, "wb") as f:
        f.write(b"kept")
    os.symlink(target, os.path.join(work, "planted.inx"))
    os.symlink(target, os.path.join(work, "out.inx.part"))
    rows += [
        ("link at the output", ["pubdir", "build", source, "-o", os.path.join(work, "planted.inx")], 2,
         b"not a regular file"),
        ("link at the old temporary name", ["pubdir", "build", source, "-o",
                                            os.path.join(work, "out.inx")], 0, b"wrote"),
    ]
    for name, args, status, text in rows:
        result = run(args)
        check(name, result.returncode == status and text in result.stderr,
              "status %d stderr %s" % (result.returncode, result.stderr))
    check("dump onto its input", open(copy, "rb").read() == before, "the input changed")
    check("links", open(target, "rb").read() == b"kept", "a link was followed")
    check("build", open(os.path.join(work, "out.inx"), "rb").read() == before, "not the shipped index")
    check("temporaries", not [n for n in os.listdir(work) if n.startswith(".pubdir-")], "left behind")


if __name__ == "__main__":
    main()
