#!/usr/bin/python3
"""The ImportListText of PE files, built from pefile's import parse.

An independent oracle for the import digest check: pefile walks the import
directory, this script writes the text by the check's rules (descriptor
order, thunk order, the first 100 descriptors and the first 100 functions of
each, names and DLL names cut to 29 bytes, A-Z lower-cased and every other
byte kept, ordinal imports as "%08x" of the 32-bit thunk or "%16x" of the low
half of a 64-bit one, entries "dll.function" joined by commas). Managed images
and images without 1 to 100 descriptors have no text.

Prints one line per file: the path, a tab, the image width (1 for PE32, 2 for
PE32+), a tab, and either the text in hexadecimal (an empty text is "-") or
"none" and the reason. Without arguments it covers
the real corpus (tests/corpus/list_corpus.py).
"""
import os
import struct
import sys

import pefile

# pefile replaces DLL and function names holding characters outside its
# allowed sets by "*invalid*" (and drops such functions); the check takes
# names as plain bytes, so that policy is turned off here.
pefile.is_valid_dos_filename = lambda name: name is not None
pefile.is_valid_function_name = lambda name, relax_allowed_characters=False: name is not None

NAME_MAX = 29
MAX_DLLS = 100
MAX_FUNCTIONS = 100
TEXT_LIMIT = 65534


def fold(name):
    return bytes(b + 0x20 if 0x41 <= b <= 0x5A else b for b in name)


def is_managed(pe):
    dirs = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    if len(dirs) <= 14 or dirs[14].VirtualAddress == 0:
        return False
    try:
        header = pe.get_offset_from_rva(dirs[14].VirtualAddress)
        metadata_rva = struct.unpack_from("<I", pe.__data__, header + 8)[0]
        root = pe.get_offset_from_rva(metadata_rva)
    except (pefile.PEFormatError, struct.error, TypeError):
        return False
    return root is not None and pe.__data__[root:root + 4] == b"BSJB"


def ordinal_text(imp, wide):
    value = imp.struct_table.Ordinal & 0xFFFFFFFF
    return ("%16x" if wide else "%08x") % value


def expected_text(pe):
    """(text bytes, None) or (None, reason)."""
    if is_managed(pe):
        return None, "managed"
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    entries = getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
    if not 1 <= len(entries) <= MAX_DLLS:
        return None, f"{len(entries)} descriptors"
    wide = pe.OPTIONAL_HEADER.Magic == 0x20B
    text = bytearray()
    for entry in entries:
        prefix = fold(entry.dll[:NAME_MAX]) + b"."
        for imp in entry.imports[:MAX_FUNCTIONS]:
            if len(text) + len(prefix) + 1 >= TEXT_LIMIT:
                break
            name = ordinal_text(imp, wide).encode() if imp.import_by_ordinal else imp.name
            entry_text = (b"," if text else b"") + prefix + fold(name[:NAME_MAX])
            if len(text) + len(entry_text) >= TEXT_LIMIT:
                return None, "text limit"
            text += entry_text
    return bytes(text), None


def corpus():
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, os.path.join(here, "..", "corpus"))
    import list_corpus
    return list_corpus.corpus()


def main(paths):
    for path in paths or corpus():
        pe = pefile.PE(path, fast_load=True)
        width = 2 if pe.OPTIONAL_HEADER.Magic == 0x20B else 1
        text, reason = expected_text(pe)
        shown = f"none {reason}" if text is None else (text.hex() or "-")
        print(f"{path}\t{width}\t{shown}")


if __name__ == "__main__":
    main(sys.argv[1:])
