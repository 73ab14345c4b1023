#!/usr/bin/python3
"""heurscan realtype prints one valid JSON object per file, whatever the file.

Runs the tool over files that are not PE at all (empty, one byte, text,
e_lfanew far past the end), over a missing path, and over the real corpus,
and checks every line: valid JSON, the path it was given, a boolean "hit",
and on a hit a type_id with its readable kind, an offset and a length.
"""
import json
import os
import subprocess
import sys
import tempfile

KINDS = {5093: "nullsoft", 5113: "autoit", 5110: "cabinet", 5108: "rar"}


def main():
    tool, corpus_lister = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        odd = {
            "empty": b"",
            "one-byte": b"M",
            "text": b"hello, world\n" * 10,
            "mz-far-lfanew": b"MZ" + b"\0" * 58 + b"\xff\xff\xff\x7f" + b"\0" * 64,
            "quote\"and\\backslash": b"MZ",
        }
        paths = []
        for name, data in odd.items():
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(data)
            paths.append(path)
        missing = os.path.join(tmp, "missing")
        corpus = subprocess.run([corpus_lister], capture_output=True, text=True,
                                check=True).stdout.split()
        paths += corpus[:60]
        run = subprocess.run([tool, "realtype"] + paths + [missing], capture_output=True)
        lines = run.stdout.decode("utf-8").splitlines()
        assert len(lines) == len(paths) + 1, (len(lines), len(paths))
        assert run.returncode == 2, "a missing file must give exit status 2"
        for path, line in zip(paths + [missing], lines):
            obj = json.loads(line)
            assert obj["path"] == path, (obj, path)
            if path == missing:
                assert obj.get("error") == "no such file" and "hit" not in obj, obj
                continue
            assert isinstance(obj["hit"], bool), obj
            if obj["hit"]:
                assert obj["kind"] == KINDS.get(obj["type_id"], "unknown"), obj
                assert obj["offset"] >= 0 and obj["length"] in (256, 4096), obj
            else:
                assert set(obj) == {"path", "hit"}, obj
        version = subprocess.run([tool, "--version"], capture_output=True, text=True, check=True)
        assert version.stdout.startswith("heurscan "), version.stdout
    print("realtype: %d files, valid JSON" % len(lines))


if __name__ == "__main__":
    main()
