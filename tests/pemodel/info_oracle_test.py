#!/usr/bin/python3
"""`heurscan info` over the real PE corpus, compared file by file with pefile.

Usage: info_oracle_test.py HEURSCAN LIST_CORPUS

Checked for every file:
  - the headers and every section header, field by field, against pefile;
  - every imported DLL and function: the DLL name and the function name cut
    to 29 bytes, the hint, and for an import by ordinal the ordinal and its
    text ("%08x" of the 32-bit thunk, "%16x" of the low half of a 64-bit one),
    within the model's limit of 100 descriptors and 100 thunks per DLL;
  - the managed flag (a metadata root with "BSJB", found through pefile);
  - the file offset of the entry point and of every directory's RVA: against
    pefile where both models' mapping rules agree (below), and everywhere
    against the mapping rules written out here in Python over pefile's
    section headers.

Where the mapping rules differ, pefile is not asked. The differences are
rules, not files:
  raw base       the model rounds PointerToRawData down to a multiple of
                 min(FileAlignment, 512) unless Subsystem is 1; pefile rounds
                 to a multiple of 0x200 when FileAlignment >= 0x200, whatever
                 the subsystem, and never below that.
  virtual base   pefile rounds VirtualAddress down to SectionAlignment (or to
                 FileAlignment when SectionAlignment < 0x1000); the model
                 takes VirtualAddress as it stands.
  span           pefile takes VirtualSize alone when the raw data runs past
                 the end of the file, and cuts a section at the next one's
                 VirtualAddress; the model spans max(VirtualSize,
                 SizeOfRawData), skips sections without raw data, and lets
                 the highest-indexed of overlapping sections win.
  outside        an RVA in no section: pefile answers the RVA itself whenever
                 it is below the file's length; the model only below every
                 section, includes the end of the last section, and then
                 looks again with the RVA rounded down to
                 min(SectionAlignment, 512).
A mismatch prints the file and the field and fails the test.
"""
import json
import os
import subprocess
import sys
from collections import Counter

import pefile

THUNK_LIMIT = 100
DESCRIPTOR_LIMIT = 100
NAME_CUT = 29


class Mismatch(Exception):
    pass


def u32(v):
    return v & 0xFFFFFFFF


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


# ---- the model's mapping rules, written out independently ----

def model_map(rva, sections, opt, headers_excluded):
    """The file offset the model gives rva, or -1 (the three passes)."""
    fa = min(opt.FileAlignment, 512)
    sa = min(opt.SectionAlignment, 512)

    def base(s):
        if opt.Subsystem == 1:
            return s.PointerToRawData
        return s.PointerToRawData & u32(-fa)

    def extent(s):
        return max(s.Misc_VirtualSize, s.SizeOfRawData)

    def answer(s):
        return s32(rva - s.VirtualAddress + base(s))

    for s in reversed(sections):
        if s.SizeOfRawData and s.VirtualAddress <= rva < s.VirtualAddress + extent(s):
            return answer(s)
    if sections:
        s = sections[-1]
        if s.SizeOfRawData and s.VirtualAddress <= rva <= s.VirtualAddress + extent(s):
            return answer(s)
    low = min([s.VirtualAddress for s in sections], default=0xFFFFFFFF)
    if not headers_excluded and rva < low:
        return s32(rva)
    a = rva & u32(-sa)
    for s in reversed(sections):
        if s.SizeOfRawData and s.VirtualAddress <= a < s.VirtualAddress + extent(s):
            return answer(s)
    return -1


def rules_agree(pe, rva, size):
    """True when pefile and the model map rva by the same rule."""
    opt = pe.OPTIONAL_HEADER
    sections = pe.sections
    low = min([s.VirtualAddress for s in sections], default=0xFFFFFFFF)
    if rva < low:
        return rva < size, "outside"
    holders = [s for s in sections
               if s.SizeOfRawData and
               s.VirtualAddress <= rva < s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData)]
    pf = pe.get_section_by_rva(rva)
    if len(holders) != 1 or pf is not holders[0]:
        return False, "span" if holders else "outside"
    s = holders[0]
    if s.get_VirtualAddress_adj() != s.VirtualAddress:
        return False, "virtual base"
    fa = min(opt.FileAlignment, 512)
    ours = s.PointerToRawData if opt.Subsystem == 1 else s.PointerToRawData & u32(-fa)
    if ours != s.get_PointerToRawData_adj():
        return False, "raw base"
    # pefile's span must reach the RVA as well.
    if not s.contains_rva(rva):
        return False, "span"
    return True, ""


def pefile_offset(pe, rva):
    try:
        return pe.get_offset_from_rva(rva)
    except pefile.PEFormatError:
        return -1


# ---- the comparisons ----

def check_headers(pe, info):
    h = info["headers"]
    fh, opt = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    expect(h["dos"]["e_lfanew"], pe.DOS_HEADER.e_lfanew, "e_lfanew")
    expect(h["file"]["machine"], fh.Machine, "Machine")
    expect(h["file"]["number_of_sections"], fh.NumberOfSections, "NumberOfSections")
    expect(h["file"]["size_of_optional_header"], fh.SizeOfOptionalHeader, "SizeOfOptionalHeader")
    o = h["optional"]
    expect(o["magic"], opt.Magic, "Magic")
    expect(info["width"], 2 if opt.Magic == 0x20B else 1, "width")
    expect(o["address_of_entry_point"], opt.AddressOfEntryPoint, "AddressOfEntryPoint")
    expect(int(o["image_base"], 16), opt.ImageBase, "ImageBase")
    for key, field in (("section_alignment", "SectionAlignment"), ("file_alignment", "FileAlignment"),
                       ("size_of_image", "SizeOfImage"), ("size_of_headers", "SizeOfHeaders"),
                       ("checksum", "CheckSum"), ("subsystem", "Subsystem"),
                       ("number_of_rva_and_sizes", "NumberOfRvaAndSizes")):
        expect(o[key], getattr(opt, field), field)
    expect(info["directory_count"], min(opt.NumberOfRvaAndSizes, 16), "directory_count")


def check_sections(pe, info):
    ours = info["sections"]
    expect(len(ours), len(pe.sections), "section count")
    for i, (a, s) in enumerate(zip(ours, pe.sections)):
        where = f"section {i}"
        expect(a["name"].encode("latin-1"), s.Name.split(b"\0")[0], where + " Name")
        expect(a["virtual_size"], s.Misc_VirtualSize, where + " VirtualSize")
        expect(a["virtual_address"], s.VirtualAddress, where + " VirtualAddress")
        expect(a["raw_size"], s.SizeOfRawData, where + " SizeOfRawData")
        expect(a["raw_pointer"], s.PointerToRawData, where + " PointerToRawData")
        expect(a["characteristics"], s.Characteristics, where + " Characteristics")
        expect(a["header_offset"], s.get_file_offset(), where + " header offset")


def check_mapping(pe, info, size, tally):
    opt = pe.OPTIONAL_HEADER
    rvas = [("entry point", opt.AddressOfEntryPoint, info["entry_point_offset"], False)]
    for d in info["directories"]:
        if d["virtual_address"] == 0:
            continue
        # Directory 4 holds a file offset, not an RVA; it is mapped all the same.
        rvas.append((f"directory {d['index']} RVA", d["virtual_address"], d["rva_offset"], False))
        excluded = d["offset"]
        rule = model_map(d["virtual_address"], pe.sections, opt, True)
        expect(excluded, rule if rule > 0 else 0, f"directory {d['index']} offset (headers excluded)")
    for what, rva, ours, _ in rvas:
        expect(ours, model_map(rva, pe.sections, opt, False), what + " offset by the model's rules")
        agree, why = rules_agree(pe, rva, size)
        if agree:
            expect(ours, pefile_offset(pe, rva), what + " offset against pefile")
            tally["mapped against pefile"] += 1
        else:
            tally["rule differs: " + why] += 1


def check_imports(pe, info, tally):
    theirs = getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
    ours = info["imports"]
    if not theirs:
        expect(ours, [], "imports")
        return
    expect(info["imports_ok"], True, "imports_ok")
    expect(len(ours), min(len(theirs), DESCRIPTOR_LIMIT), "imported DLL count")
    wide = info["width"] != 1
    for d, (a, e) in enumerate(zip(ours, theirs)):
        where = f"import {d} ({e.dll!r})"
        expect(a["dll"].encode("latin-1"), e.dll[:NAME_CUT], where + " DLL name")
        expect(a["functions_ok"] or not e.imports, True, where + " functions_ok")
        expect(len(a["functions"]), min(len(e.imports), THUNK_LIMIT), where + " function count")
        if len(e.imports) > THUNK_LIMIT:
            tally["thunk lists cut at 100"] += 1
        for j, (f, imp) in enumerate(zip(a["functions"], e.imports)):
            fw = f"{where} function {j}"
            if imp.import_by_ordinal:
                expect("ordinal" in f, True, fw + " by ordinal")
                expect(f["ordinal_value"], imp.ordinal, fw + " ordinal")
                text = ("%16x" if wide else "%08x") % f["thunk_value"]
                expect(f["name"], text, fw + " ordinal text")
                tally["ordinals"] += 1
            else:
                expect(f["name"].encode("latin-1"), imp.name[:NAME_CUT], fw + " name")
                expect(f["hint"], imp.hint, fw + " hint")
                tally["functions by name"] += 1
            thunk_size = 8 if wide else 4
            table = imp.struct_table if imp.struct_table is not None else imp.struct_iat
            expect(f["thunk_value"], u32(table.AddressOfData), fw + " thunk value")
            if a["original_first_thunk"]:
                lookup = model_map(a["original_first_thunk"], pe.sections, pe.OPTIONAL_HEADER, False)
                expect(f["thunk_offset"], s32(lookup + thunk_size * j), fw + " thunk offset")
            iat = model_map(a["first_thunk"], pe.sections, pe.OPTIONAL_HEADER, False)
            if iat != -1:
                expect(f["iat_offset"], s32(iat + thunk_size * j), fw + " IAT offset")


def pefile_managed(pe):
    dirs = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    if len(dirs) <= 14 or dirs[14].VirtualAddress == 0:
        return False
    try:
        header = pe.get_data(dirs[14].VirtualAddress, 72)
        if len(header) < 72:
            return False
        root = int.from_bytes(header[8:12], "little")
        return pe.get_data(root, 4) == b"BSJB"
    except pefile.PEFormatError:
        return False


def expect(ours, theirs, field):
    if ours != theirs:
        raise Mismatch(f"{field}: info says {ours!r}, expected {theirs!r}")


def main():
    heurscan, list_corpus = sys.argv[1], sys.argv[2]
    files = subprocess.run([sys.executable, list_corpus], check=True, capture_output=True,
                           text=True).stdout.split()
    if len(files) < 200:
        print(f"the corpus has {len(files)} files, fewer than 200: run scripts/bootstrap.sh")
        return 1
    run = subprocess.run([heurscan, "info"] + files, capture_output=True, text=True)
    lines = run.stdout.splitlines()
    if run.returncode != 0 or len(lines) != len(files):
        print(f"heurscan info failed ({run.returncode}): {run.stderr.strip()}")
        return 1
    failures = 0
    tally = Counter()
    managed = 0
    for path, line in zip(files, lines):
        info = json.loads(line)
        try:
            expect(info["path"], path, "path")
            pe = pefile.PE(path, fast_load=True)
            pe.parse_data_directories(
                directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
            size = os.path.getsize(path)
            check_headers(pe, info)
            check_sections(pe, info)
            check_mapping(pe, info, size, tally)
            check_imports(pe, info, tally)
            expect(info["managed"], pefile_managed(pe), "managed")
            managed += info["managed"]
        except Mismatch as e:
            failures += 1
            print(f"MISMATCH {path}: {e}")
    print(f"{len(files)} files, {managed} managed, {failures} with mismatches")
    for key in sorted(tally):
        print(f"  {key}: {tally[key]}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
