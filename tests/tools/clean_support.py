"""What the cleaning tests share: the tool run with a quarantine of the
test's own, the quarantine read as a user's script would read it (through
`heurscan quarantine list` and the stored form of tools/host/CLEAN.md), the
infector samples, and snapshots of a folder to show that nothing changed.
"""
import hashlib
import json
import os
import stat
import subprocess

MAGIC = b"heurscan-qitem1\n"
HEADER = len(MAGIC) + 8 + 32
UNMASK = bytes(b ^ 0xA5 for b in range(256))
TIMEOUT = 120


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data, mode=None):
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)


class Tool:
    def __init__(self, binary, quarantine):
        self.binary = binary
        self.quarantine = quarantine

    def run(self, args, env=None, **kw):
        full = dict(os.environ, **(env or {}))
        return subprocess.run([self.binary] + args, capture_output=True, timeout=TIMEOUT, env=full, **kw)

    def lines(self, args, env=None):
        """(exit status, JSON lines, standard error)"""
        run = self.run(args, env)
        return run.returncode, [json.loads(l) for l in run.stdout.decode().splitlines()], run.stderr.decode()

    def clean(self, args, env=None):
        return self.lines(["clean", "--quarantine", self.quarantine] + args, env)

    def scan_clean(self, args, env=None):
        return self.lines(["scan", "-q", "--clean", "--quarantine", self.quarantine] + args, env)

    def entries(self):
        run = self.run(["quarantine", "--quarantine", self.quarantine, "list"])
        assert run.returncode == 0, run.stderr
        return [json.loads(l) for l in run.stdout.decode().splitlines()]

    def restore(self, args):
        return self.run(["quarantine", "--quarantine", self.quarantine, "restore"] + args)


def item(quarantine, digest):
    """The original kept under digest, decoded; its header must vouch for it."""
    stored = read(os.path.join(quarantine, "items", digest + ".vxq"))
    size = int.from_bytes(stored[16:24], "little")
    assert stored[:16] == MAGIC and stored[24:HEADER].hex() == digest and len(stored) == HEADER + size
    data = stored[HEADER:].translate(UNMASK)
    assert sha256(data) == digest
    return data


def items(quarantine):
    """Every whole item of the quarantine: digest -> original bytes."""
    folder = os.path.join(quarantine, "items")
    found = {}
    for name in os.listdir(folder) if os.path.isdir(folder) else []:
        digest = name[:-4]
        try:
            found[digest] = item(quarantine, digest)
        except AssertionError:
            pass
    return found


def samples(maker, folder, corpus=0):
    """Writes the infector samples into folder; name -> bytes."""
    os.makedirs(folder, exist_ok=True)
    subprocess.run([maker, folder] + (["--corpus", str(corpus)] if corpus else []), check=True,
                   capture_output=True)
    return {n: read(os.path.join(folder, n)) for n in sorted(os.listdir(folder))}


def snapshot(folder):
    """Every entry below folder: its kind, mode, bytes or link target."""
    shot = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                shot[path] = ("link", os.readlink(path))
            elif stat.S_ISREG(st.st_mode):
                shot[path] = ("file", st.st_mode, read(path))
            else:
                shot[path] = ("other", st.st_mode)
    return shot


def work_leftovers(quarantine):
    """What runs left in the quarantine's work folder."""
    work = os.path.join(quarantine, "work")
    return sorted(os.listdir(work)) if os.path.isdir(work) else []


def temporaries(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith(".heurscan-") and n.endswith(".tmp"))
