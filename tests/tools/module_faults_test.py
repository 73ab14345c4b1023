#!/usr/bin/python3
"""Faults injected into a module folder, one at a time, each into a fresh copy
of the build's folder: every piece (the five libraries and pubdir.inx) cut
short, empty, unreadable, missing, a FIFO or a folder in its place, a
library of the wrong class (x86-64) or without the exports the tool needs,
and a broken index. For every case the tool must exit 2, without a crash and
without output, with one message that names the file at fault and says what
is wrong; for index faults `pubdir dump` must refuse the file with that same
reason. A healthy copy must start and load every library from itself alone.

Unreadable files and folders are made unreadable by mode 000, which does not
stop root: those cases run the tool as the user nobody (setpriv). Run as
root without setpriv they are skipped, and the test says so.

With --windows the tool is the Windows build's heurscan.exe, run under wine
(scripts/wine-run.sh) on a module folder of DLLs: the wrong kinds are then
Debian's NSIS plugin DLLs (x86-64, and i386 without the exports), a FIFO is
no file to wine (it is "missing"), the unreadable cases and the check of the
process's mappings are left out (wine runs as root here, and maps for the
program itself).

  module_faults_test.py [--windows] HEURSCAN
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

WINDOWS = "--windows" in sys.argv[1:]
TOOL = [a for a in sys.argv[1:] if a != "--windows"][0]
MODULE = os.environ["VX_MODULE_DIR"]
WINE = [os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine-run.sh")]
LIBRARIES = ["voridev1", "zazavoz", "zivirara", "zezavivo", "tzsys"]
NOBODY = 65534
failures = []
skipped = []


def lib(name):
    return ("%s.dll" if WINDOWS else "lib%s.so") % name


def host_path(path):
    """A path as the tool takes it: under wine, on its drive Z:."""
    return "Z:" + path.replace("/", "\\") if WINDOWS else path


def check(name, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (name, detail))


def first_existing(paths):
    return next((p for p in paths if os.path.isfile(p)), None)


# Real libraries of the wrong kind, from the system.
if WINDOWS:
    X86_64_LIBRARY = first_existing(["/usr/share/nsis/Plugins/amd64-unicode/System.dll"])
    OTHER_I386_LIBRARY = first_existing(["/usr/share/nsis/Plugins/x86-unicode/System.dll"])
else:
    X86_64_LIBRARY = first_existing(["/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libc.so.6"])
    OTHER_I386_LIBRARY = first_existing(["/usr/lib/i386-linux-gnu/libc.so.6", "/lib/i386-linux-gnu/libc.so.6"])


NO_DROP = ("under wine, which runs as root here" if WINDOWS else
           "running as root without setpriv, mode 000 stops nothing")


def as_nobody():
    """The command prefix that drops root's privileges; [] when not root;
    None when they cannot be dropped here."""
    if WINDOWS:
        return None
    if os.geteuid() != 0:
        return []
    setpriv = shutil.which("setpriv")
    if not setpriv:
        return None
    return [setpriv, "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]


# ---- the publisher index, written here independently of the tool ----

def rotate(data):
    return bytes(((b << 3) | (b >> 5)) & 0xFF for b in data)


def index_bytes(entries, vendor=b"Voridev Publisher Index 0001"):
    """A pubdir.inx with publisher entries (first, second, verdict, name)."""
    tables = [[], [], []]
    words = []
    for first, second, verdict, name in entries:
        ids = []
        for table, text in ((0, first), (1, second), (2, name + b"\0")):
            if text not in tables[table]:
                tables[table].append(text)
            ids.append(tables[table].index(text))
        words.append(struct.pack("<5I", ids[0], ids[1], verdict, ids[2], 0))
    strings = [b"".join(bytes([len(s)]) + s for s in t) for t in tables]
    counts = struct.pack("<11I", len(entries), 0, 0, len(tables[0]), len(strings[0]),
                         len(tables[1]), len(strings[1]), len(tables[2]), len(strings[2]), 0, 0)
    body = rotate(counts + b"".join(strings) + b"".join(words))
    header = b"DSIX\x01\x01" + vendor.ljust(50, b"\0") + struct.pack("<I", sum(body) & 0xFFFFFFFF)
    return header + body


GOOD_ENTRY = (b"Acme Widgets Ltd", b"Acme Root CA", 1, b"Trojan.Acme.A")


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def truncate(size):
    def fault(path):
        data = open(path, "rb").read()
        write(path, data[:size] if size >= 0 else data[:len(data) // 2])
    return fault


def replace_with(maker):
    def fault(path):
        os.unlink(path)
        maker(path)
    return fault


def copy_of(source):
    return lambda path: shutil.copy(source, path)


def unreadable(path):
    os.chmod(path, 0)


# (name, piece, fault, words the message must hold, needs privileges dropped)
def cases():
    rows = []
    for name in LIBRARIES + ["pubdir.inx"]:
        piece = lib(name) if name != "pubdir.inx" else name
        rows += [
            ("%s cut short" % piece, piece, truncate(5000 if piece != "pubdir.inx" else 80),
             "cut short" if piece != "pubdir.inx" else "ends inside", False),
            ("%s cut in half" % piece, piece, truncate(-1),
             "cut short" if piece != "pubdir.inx" else "ends inside", False),
            ("%s empty" % piece, piece, truncate(0), "empty", False),
            ("%s missing" % piece, piece, os.unlink, "missing", False),
            ("%s a FIFO" % piece, piece, replace_with(os.mkfifo),
             "missing" if WINDOWS else "not a regular file (a FIFO)", False),
            ("%s a folder" % piece, piece, replace_with(os.mkdir), "not a regular file (a folder)", False),
            ("%s unreadable" % piece, piece, unreadable, "cannot be read: Permission denied", True),
        ]
        if piece == "pubdir.inx":
            continue
        if X86_64_LIBRARY:
            rows.append(("%s an x86-64 library" % piece, piece, copy_of(X86_64_LIBRARY), "64-bit", False))
        else:
            skipped.append("%s an x86-64 library: no x86-64 libc.so.6 here" % piece)
        if OTHER_I386_LIBRARY:
            rows.append(("%s another i386 library" % piece, piece, copy_of(OTHER_I386_LIBRARY),
                         "does not export", False))
        else:
            skipped.append("%s another i386 library: no i386 libc.so.6 here" % piece)
    rows += [
        ("pubdir.inx with a vendor text not the module's", "pubdir.inx",
         lambda p: write(p, index_bytes([GOOD_ENTRY], vendor=b"Somebody Else's Index 000000")),
         "vendor", False),
        ("pubdir.inx with a search string of 3 bytes", "pubdir.inx",
         lambda p: write(p, index_bytes([GOOD_ENTRY, (b"Abc", b"Acme Root CA", 1, b"X")])),
         "3 bytes", False),
        ("pubdir.inx with a wrong checksum", "pubdir.inx",
         lambda p: write(p, index_bytes([GOOD_ENTRY])[:-1] + b"\x55"), "checksum", False),
        ("pubdir.inx without entries", "pubdir.inx", lambda p: write(p, index_bytes([])),
         "no string data", False),
    ]
    return rows


def fresh_module(tmp, name):
    folder = os.path.join(tmp, name)
    os.mkdir(folder)
    for piece in [lib(n) for n in LIBRARIES] + ["pubdir.inx"]:
        shutil.copy(os.path.join(MODULE, piece), folder)
    return folder


def run(folder, args, prefix=(), env=None):
    tool = WINE + [TOOL] if WINDOWS else [TOOL]
    args = [host_path(a) if a.startswith("/") else a for a in args]
    return subprocess.run(list(prefix) + tool + ["--module-dir", host_path(folder)] + args,
                          capture_output=True, timeout=120, env=dict(os.environ, **(env or {})),
                          stdin=subprocess.DEVNULL)


def mapped_pieces(folder, env):
    """The files of the module's libraries that a running scan has mapped, as
    /proc/PID/maps shows them (the scan waits for its list on stdin)."""
    names = {lib(n) for n in LIBRARIES}
    tool = subprocess.Popen([TOOL, "--module-dir", folder, "scan", "-q", "-"], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=dict(os.environ, **env))
    files = set()
    try:
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and len({os.path.basename(f) for f in files}) < len(names):
            with open("/proc/%d/maps" % tool.pid) as maps:
                files = {line.split(None, 5)[5].strip() for line in maps if len(line.split(None, 5)) == 6}
            files = {f for f in files if os.path.basename(f) in names}
            time.sleep(0.05)
    finally:
        tool.communicate(b"", timeout=60)
    return list(files)


def refused(name, done, piece, words):
    """Exit 2, no crash, no output, one message naming the piece and why."""
    said = done.stderr.decode("utf-8", "replace")
    check(name, done.returncode == 2, "exit status %d, stderr %r" % (done.returncode, said))
    check(name + ": no output", done.stdout == b"", repr(done.stdout[:200]))
    check(name + ": names the file", piece in said, repr(said))
    check(name + ": says what is wrong", words in said, "%r lacks %r" % (said, words))


def main():
    tmp = tempfile.mkdtemp()
    try:
        os.chmod(tmp, 0o755)  # for the cases run as nobody
        target = os.path.join(tmp, "file.bin")
        write(target, b"MZ" + bytes(200))
        log = os.path.join(tmp, "log")
        os.mkdir(log)
        os.chmod(log, 0o777)
        env = {"VX_LOG_DIR": log}
        drop = as_nobody()

        healthy = fresh_module(tmp, "healthy")
        version = run(healthy, ["--version"], env=env)
        loaded = [l[len(b"loaded: "):].decode().strip() for l in version.stdout.splitlines()
                  if l.startswith(b"loaded: ")]
        check("a healthy copy starts", version.returncode == 0, repr(version.stderr))
        check("every library is loaded from the copy alone",
              sorted(loaded) == sorted(host_path(os.path.join(healthy, lib(n))) for n in LIBRARIES),
              repr(loaded))

        rows = cases()
        if not WINDOWS:
            mapped = mapped_pieces(healthy, env)
            check("the running tool maps each library once, from the copy",
                  sorted(mapped) == sorted(os.path.join(healthy, lib(n)) for n in LIBRARIES), repr(mapped))

        for number, (name, piece, fault, words, privileged) in enumerate(rows):
            if privileged and drop is None:
                skipped.append("%s: %s" % (name, NO_DROP))
                continue
            folder = fresh_module(tmp, "case%d" % number)
            fault(os.path.join(folder, piece))
            prefix = drop if privileged else []
            refused(name, run(folder, ["scan", "-q", target], prefix, env), piece, words)
            if piece == "pubdir.inx" and os.path.isfile(os.path.join(folder, piece)) and not privileged:
                start = run(folder, ["info", target], env=env).stderr.decode().replace("\r\n", "\n")
                dump = run(folder, ["pubdir", "dump", os.path.join(folder, piece)], env=env)
                if "pubdir.inx is invalid: " in start:
                    reason = start.split("pubdir.inx is invalid: ", 1)[1].split(".\n", 1)[0]
                    check(name + ": pubdir dump refuses it with the same reason",
                          dump.returncode == 2 and reason in dump.stderr.decode(),
                          "start-up said %r, dump %r" % (start, dump.stderr))
                else:
                    check(name + ": pubdir dump refuses it", dump.returncode == 2, repr(dump.stderr))

        # The folder itself.
        file_folder = os.path.join(tmp, "a-file")
        write(file_folder, b"")
        closed = fresh_module(tmp, "closed")
        os.chmod(closed, 0)
        folder_cases = [("no such folder", os.path.join(tmp, "none"), "no such folder", False),
                        ("a file as the folder", file_folder, "not a folder", False),
                        ("an unreadable folder", closed, "cannot be read", True)]
        for name, folder, words, privileged in folder_cases:
            if privileged and drop is None:
                skipped.append("%s: %s" % (name, NO_DROP))
                continue
            refused(name, run(folder, ["scan", "-q", target], drop if privileged else [], env),
                    host_path(folder), words)
    finally:
        for root, folders, _ in os.walk(tmp):
            for f in folders:
                os.chmod(os.path.join(root, f), 0o755)
        shutil.rmtree(tmp)
    for s in skipped:
        print("SKIPPED:", s)
    for f in failures:
        print("FAIL:", f)
    print("%d cases, %d failed, %d skipped" % (len(rows) + len(folder_cases), len(failures), len(skipped)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
