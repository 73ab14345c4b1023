#!/usr/bin/python3
"""For every file of the real PE corpus, what pefile says about the entry
point's file offset and the last section with raw data.

One line per file: path, then "entry <offset|skip>", then
"last <index> <VirtualAddress> <VirtualSize> <SizeOfRawData> <PointerToRawData>"
or "last none". The entry offset is given only where the module's rules and
pefile's must agree: the entry point lies below every section, or inside the
part of exactly one section that is both virtual and raw, with raw data that
starts on a 512-byte boundary and a power-of-two FileAlignment.
"""
import os
import subprocess
import sys

import pefile


def entry_offset(pe):
    oh = pe.OPTIONAL_HEADER
    rva = oh.AddressOfEntryPoint
    fa = oh.FileAlignment
    if fa == 0 or fa & (fa - 1):
        return None
    sections = pe.sections
    if len(sections) != pe.FILE_HEADER.NumberOfSections:
        return None
    if sections and rva < min(s.VirtualAddress for s in sections):
        return rva
    holders = [s for s in sections
               if s.VirtualAddress <= rva < s.VirtualAddress + max(s.Misc_VirtualSize,
                                                                   s.SizeOfRawData)]
    if len(holders) != 1:
        return None
    s = holders[0]
    if s.SizeOfRawData == 0 or s.PointerToRawData % 512:
        return None
    if not rva < s.VirtualAddress + min(s.Misc_VirtualSize, s.SizeOfRawData):
        return None
    return pe.get_offset_from_rva(rva)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    lister = os.path.join(here, "..", "corpus", "list_corpus.py")
    listing = subprocess.run(["/usr/bin/python3", lister], capture_output=True, text=True)
    for path in listing.stdout.split():
        try:
            pe = pefile.PE(path, fast_load=True)
        except pefile.PEFormatError:
            continue
        offset = entry_offset(pe)
        line = [path, "entry", "skip" if offset is None else str(offset)]
        if len(pe.sections) != pe.FILE_HEADER.NumberOfSections:
            line += ["last", "skip"]
        else:
            raw = [i for i, s in enumerate(pe.sections) if s.SizeOfRawData != 0]
            if raw:
                s = pe.sections[raw[-1]]
                line += ["last", str(raw[-1]), str(s.VirtualAddress), str(s.Misc_VirtualSize),
                         str(s.SizeOfRawData), str(s.PointerToRawData)]
            else:
                line += ["last", "none"]
        print(" ".join(line))


if __name__ == "__main__":
    sys.exit(main())
