#!/usr/bin/python3
"""Prints the real PE corpus, one path per line, sorted.

The corpus is every PE file ("MZ" with "PE\\0\\0" at e_lfanew) that the Debian
packages installed by scripts/bootstrap.sh ship in these folders: the NSIS
stubs and plug-ins, the mingw-w64 runtime DLLs and tools of the i686 and
x86_64 cross compilers, and the managed class libraries of Mono.
"""
import os
import struct
import sys

ROOTS = [
    "/usr/share/nsis",
    "/usr/lib/gcc/i686-w64-mingw32",
    "/usr/lib/gcc/x86_64-w64-mingw32",
    "/usr/i686-w64-mingw32",
    "/usr/x86_64-w64-mingw32",
    "/usr/share/win32",
    "/usr/share/win64",
    "/usr/lib/mono",
]


def is_pe(path):
    try:
        with open(path, "rb") as f:
            head = f.read(64)
            if len(head) < 64 or head[:2] != b"MZ":
                return False
            f.seek(struct.unpack_from("<I", head, 60)[0])
            return f.read(4) == b"PE\0\0"
    except OSError:
        return False


def corpus():
    found = set()
    for root in ROOTS:
        for folder, _, names in os.walk(root):
            for name in names:
                path = os.path.join(folder, name)
                if not os.path.islink(path) and os.path.isfile(path) and is_pe(path):
                    found.add(path)
    return sorted(found)


if __name__ == "__main__":
    files = corpus()
    for path in files:
        print(path)
    if not files:
        sys.exit("no corpus files: run scripts/bootstrap.sh")
