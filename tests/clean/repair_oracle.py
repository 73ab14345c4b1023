#!/usr/bin/python3
"""What pefile makes of repaired files: one line per path given,

    <checksum pefile generates> <CheckSum stored> <SizeOfImage stored> <sum>

where <sum> is the virtual sizes of the section table rounded up to
SectionAlignment plus one alignment (- when SectionAlignment is 0), the value
a repair stores as SizeOfImage.
"""
import sys

import pefile


def facts(path):
    pe = pefile.PE(path, fast_load=True)
    oh = pe.OPTIONAL_HEADER
    a = oh.SectionAlignment
    if a:
        total = sum((s.Misc_VirtualSize + a - 1) // a * a for s in pe.sections) + a
        expected = str(total & 0xFFFFFFFF)
    else:
        expected = "-"
    return f"{pe.generate_checksum()} {oh.CheckSum} {oh.SizeOfImage} {expected}"


def main(paths):
    for path in paths:
        print(facts(path))


if __name__ == "__main__":
    main(sys.argv[1:])
