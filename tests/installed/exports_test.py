#!/usr/bin/python3
"""The dynamic symbols of every library cmake --install ships, against the
documented set.

Each library's export table is its .def file (platform/win32/NAME.def,
engine/libheurscan.def): the Linux build turns it into a version script,
the Windows build links it. Installed into a prefix of the test's own, each
library must export exactly its table: on Linux the defined dynamic symbols
(nm -D), on Windows the export directory read by pefile, names and ordinals
(PlatformLib and NativeRuntime export by ordinal alone). No C++ internal and
no test control may show. The tables themselves are held to the headers:
libheurscan's to the HS_API calls of include/heurscan.h and to the calls
docs/libheurscan.md documents, the module's to the exports of
include/voridev1.h.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

failures = []


def check(label, ok, detail=""):
    if not ok:
        failures.append(label)
        print("FAIL: %s %s" % (label, detail))


def table(path):
    """{name: ordinal or None, ...} of a .def file's EXPORTS, and whether NONAME."""
    entries, inside = {}, False
    for line in open(path):
        line = line.split(";")[0].strip()
        if line == "EXPORTS":
            inside = True
        elif inside and line:
            words = line.split()
            ordinal = next((int(w[1:]) for w in words[1:] if w.startswith("@")), None)
            entries[words[0]] = (ordinal, "NONAME" in words)
    return entries


def linux_exports(path):
    done = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True,
                          check=True)
    return {line.split()[-1] for line in done.stdout.splitlines() if line.split()[1:2] != ["A"]}


def windows_exports(path):
    import pefile
    pe = pefile.PE(path)
    return {(e.name.decode() if e.name else None, e.ordinal) for e in pe.DIRECTORY_ENTRY_EXPORT.symbols}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--windows", action="store_true")
    args = parser.parse_args()
    src = args.source
    tables = {name: os.path.join(src, "platform", "win32", name + ".def")
              for name in ("voridev1", "zazavoz", "zivirara", "zezavivo", "tzsys")}
    tables["heurscan"] = os.path.join(src, "engine", "libheurscan.def")

    # The tables against their headers and documentation.
    header = open(os.path.join(src, "include", "heurscan.h")).read()
    calls = set(re.findall(r"HS_API [^;]*?HS_CALL (hs_\w+)\(", header, re.S))
    check("libheurscan.def is heurscan.h", set(table(tables["heurscan"])) == calls,
          sorted(set(table(tables["heurscan"])) ^ calls))
    page = open(os.path.join(src, "docs", "libheurscan.md")).read()
    undocumented = sorted(c for c in calls if not re.search(r"`%s\b" % c, page))
    check("docs/libheurscan.md documents every call", not undocumented, undocumented)
    interface = open(os.path.join(src, "include", "voridev1.h")).read()
    # The prototypes the header declares for an engine linked to the module.
    exports = set(re.findall(r"^\w+Type (\w+);$", interface, re.M)) | set(
        re.findall(r"^voridev1_i32 VORIDEV1_CALL (\w+)\(", interface, re.M))
    check("voridev1.def is voridev1.h", set(table(tables["voridev1"])) == exports,
          sorted(set(table(tables["voridev1"])) ^ exports))

    with tempfile.TemporaryDirectory() as tmp:
        prefix = os.path.join(tmp, "prefix")
        subprocess.run(["cmake", "--install", args.build, "--prefix", prefix], check=True,
                       capture_output=True)
        module = os.path.join(prefix, "lib", "heurscan", "module")
        for name, path in tables.items():
            entries = table(path)
            if args.windows:
                # The deployed Windows folder is flat: every DLL beside the tool.
                dll = os.path.join(prefix, ("lib%s.dll" if name == "heurscan" else "%s.dll") % name)
                found = windows_exports(dll)
                missing = [n for n, (ordinal, noname) in entries.items()
                           if not any(fn == (None if noname else n) and ordinal in (None, fo)
                                      for fn, fo in found)]
                check("%s exports its table" % dll, not missing and len(found) == len(entries),
                      "missing %s, %d exports for %d entries" % (missing, len(found), len(entries)))
            else:
                library = (os.path.join(prefix, "lib", "libheurscan.so.1") if name == "heurscan"
                           else os.path.join(module, "lib%s.so" % name))
                found = linux_exports(library)
                check("%s exports its table" % library, found == set(entries),
                      "extra %s missing %s" % (sorted(found - set(entries))[:10],
                                               sorted(set(entries) - found)))
    if failures:
        sys.exit("%d failures" % len(failures))
    print("exports: every installed library exports its table and nothing else")


if __name__ == "__main__":
    main()
