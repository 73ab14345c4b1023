#!/usr/bin/python3
"""Prints what pefile makes of a PE file, one "key value" line per fact.

Used by the fixture builder's tests as an independent parser: the builder's
output must read back with the values it was given.
"""
import struct
import sys

import pefile


def main(path):
    pe = pefile.PE(path, fast_load=True)
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    out = []
    out.append(("machine", fh.Machine))
    out.append(("sections", fh.NumberOfSections))
    out.append(("magic", oh.Magic))
    out.append(("entry", oh.AddressOfEntryPoint))
    out.append(("imagebase", oh.ImageBase))
    out.append(("sizeofimage", oh.SizeOfImage))
    out.append(("sizeofheaders", oh.SizeOfHeaders))
    out.append(("subsystem", oh.Subsystem))
    out.append(("rvaandsizes", oh.NumberOfRvaAndSizes))
    out.append(("checksum_ok", int(pe.verify_checksum())))
    for i, s in enumerate(pe.sections):
        name = s.Name.rstrip(b"\0").decode("latin-1")
        out.append((f"section{i}", f"{name} {s.Misc_VirtualSize:#x} {s.VirtualAddress:#x} "
                                   f"{s.SizeOfRawData:#x} {s.PointerToRawData:#x}"))
    for i, d in enumerate(oh.DATA_DIRECTORY):
        if d.VirtualAddress or d.Size:
            out.append((f"dir{i}", f"{d.VirtualAddress:#x} {d.Size:#x}"))
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"],
    ])
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        names = []
        for imp in entry.imports:
            names.append(imp.name.decode() if imp.name else f"#{imp.ordinal}")
        out.append((f"import {entry.dll.decode()}", ",".join(names)))
    res = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if res:
        for t in res.entries:
            tname = str(t.name) if t.name else str(t.id)
            for n in t.directory.entries:
                nname = str(n.name) if n.name else str(n.id)
                for lang in n.directory.entries:
                    d = lang.data.struct
                    out.append((f"resource {tname}/{nname}/{lang.id}",
                                f"{d.OffsetToData:#x} {d.Size:#x}"))
    # This pefile does not parse the CLR header: read its MetaData RVA (the
    # u32 at 8) through pefile's own RVA mapping.
    clr = oh.DATA_DIRECTORY[14]
    if clr.VirtualAddress:
        data = pe.__data__
        header = pe.get_offset_from_rva(clr.VirtualAddress)
        metadata = struct.unpack_from("<I", data, header + 8)[0]
        out.append(("clr_metadata", f"{metadata:#x}"))
        root = pe.get_offset_from_rva(metadata)
        out.append(("clr_signature", bytes(data[root:root + 4]).decode("latin-1")))
    for key, value in out:
        print(key, value)


if __name__ == "__main__":
    main(sys.argv[1])
