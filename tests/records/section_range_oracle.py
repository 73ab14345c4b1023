#!/usr/bin/python3
"""Prints, for every file of the real corpus, values around its sections'
virtual ranges and whether each lies in some section's range as pefile reads
the section table: one "path<TAB>value<TAB>0|1" line per value.

The values are the first section's PointerToRawData (what the XOR-loop check
tests first) and, for each section, VirtualAddress - 1, VirtualAddress,
VirtualAddress + VirtualSize and one beyond, all in 32 bits. A value is in
a range when VirtualAddress <= value <= VirtualAddress + VirtualSize, the
sum taken in 32 bits.
"""
import os
import subprocess
import sys

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
MASK = 0xFFFFFFFF


def main():
    listing = subprocess.run(
        [sys.executable, os.path.join(HERE, "..", "corpus", "list_corpus.py")],
        capture_output=True, text=True, check=True)
    for path in listing.stdout.split():
        pe = pefile.PE(path, fast_load=True)
        ranges = [(s.VirtualAddress, (s.VirtualAddress + s.Misc_VirtualSize) & MASK)
                  for s in pe.sections]
        values = [pe.sections[0].PointerToRawData] if pe.sections else [0]
        for start, end in ranges:
            values += [(start - 1) & MASK, start, end, (end + 1) & MASK]
        for value in values:
            inside = any(start <= value <= end for start, end in ranges)
            print("%s\t%d\t%d" % (path, value, int(inside)))


if __name__ == "__main__":
    main()
