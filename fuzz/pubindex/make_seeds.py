#!/usr/bin/python3
"""Writes the seed corpora of the two publisher-index fuzzers.

make_seeds.py INDEX SOURCE OUTDIR

loader/: the default index as built, with the checksum left to the fuzzer,
and cut inside each of its parts. findall/: matchers made of the default source's strings, scanning a
buffer that holds some of them in mixed case.
"""
import os
import re
import sys


def main():
    index_path, source_path, out = sys.argv[1:4]
    with open(index_path, "rb") as f:
        index = f.read()
    loader = os.path.join(out, "loader")
    findall = os.path.join(out, "findall")
    os.makedirs(loader, exist_ok=True)
    os.makedirs(findall, exist_ok=True)
    with open(os.path.join(loader, "default.inx"), "wb") as f:
        f.write(index)
    # The loader fuzzer puts the right checksum in place of 0xFFFFFFFF, so a
    # seed whose strings are changed still reaches the matcher.
    asked = bytearray(index)
    asked[56:60] = b"\xff\xff\xff\xff"
    with open(os.path.join(loader, "checksum-asked.inx"), "wb") as f:
        f.write(asked)
    for cut in (60, 104, 200, len(index) - 1):
        if 0 < cut < len(index):
            with open(os.path.join(loader, "cut-%d.inx" % cut), "wb") as f:
                f.write(index[:cut])

    strings = []
    with open(source_path, encoding="ascii") as f:
        for line in f:
            line = line.split("#", 1)[0]
            strings += [s.encode() for s in re.findall(r'"([^"\\]*)"', line)]
    strings = [s for s in strings if 4 <= len(s) <= 32]
    for seed in range(3):
        chosen = strings[seed::3][:16] or strings[:1]
        data = bytearray([len(chosen) - 1])
        for i, s in enumerate(chosen):
            data += bytes([len(s) - 4, 1 if i % 2 == 0 else (3 if i % 3 == 0 else 0), ord("?")])
            data += s
        text = b"..".join(s.swapcase() if i % 2 else s for i, s in enumerate(chosen))
        data += b"\x00" * 17 + text + b"\xff" * 9 + text[::-1]
        with open(os.path.join(findall, "default-%d" % seed), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
