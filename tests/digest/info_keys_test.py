#!/usr/bin/python3
"""heurscan info shows the ImportListText and its MD5 as the check builds them.

Runs `heurscan info` over the real corpus and over a copy of a native corpus
file whose DLL and function names were patched to carry bytes of 0x80 and
above, and compares the keys import_list_text and import_list_md5 with the
oracle built from pefile: null where the check ends before it has a text,
else the same bytes (the tool escapes each byte outside printable ASCII as
\\u00XX) and 32 lower-case hexadecimal digits of their MD5.
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import import_text_oracle  # noqa: E402


def patched_copy(source, folder):
    """A copy of source with bytes >= 0x80 in one DLL name and one function name."""
    data = bytearray(open(source, "rb").read())
    pe = pefile.PE(data=bytes(data), fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    entry = pe.DIRECTORY_ENTRY_IMPORT[0]
    name_offset = pe.get_offset_from_rva(entry.struct.Name)
    data[name_offset] = 0xC4          # an upper-case letter in Latin-1: kept as it is
    function = next(imp for imp in entry.imports if imp.name)
    name_offset = pe.get_offset_from_rva(function.hint_name_table_rva) + 2
    data[name_offset + 1:name_offset + 3] = b"\xC3\x89"  # UTF-8 for a capital E acute
    path = os.path.join(folder, "patched-" + os.path.basename(source))
    with open(path, "wb") as f:
        f.write(data)
    return path


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        corpus = import_text_oracle.corpus()
        native = next(p for p in corpus
                      if import_text_oracle.expected_text(pefile.PE(p, fast_load=True))[0])
        paths = corpus + [patched_copy(native, tmp)]
        run = subprocess.run([tool, "info"] + paths, capture_output=True, check=True)
        lines = run.stdout.decode("utf-8").splitlines()
        assert len(lines) == len(paths), (len(lines), len(paths))
        texts = 0
        high = False
        for path, line in zip(paths, lines):
            info = json.loads(line)
            text, reason = import_text_oracle.expected_text(pefile.PE(path, fast_load=True))
            shown, digest = info["import_list_text"], info["import_list_md5"]
            if text is None:
                if shown is not None or digest is not None:
                    failures.append(f"{path}: {reason}, but the tool shows a text")
                continue
            texts += 1
            high = high or any(b >= 0x80 for b in text)
            if shown is None or shown.encode("latin-1") != text:
                failures.append(f"{path}: text\n tool:   {shown!r}\n pefile: {text!r}")
            if digest != hashlib.md5(text).hexdigest() or not re.fullmatch("[0-9a-f]{32}", digest):
                failures.append(f"{path}: md5 {digest}, expected {hashlib.md5(text).hexdigest()}")
        if texts < 100 or not high:
            failures.append(f"only {texts} texts compared (bytes >= 0x80 seen: {high})")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
