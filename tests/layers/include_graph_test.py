#!/usr/bin/python3
"""The include graph of the module, the engine and the tool has no circle
between files and no arrow up or sideways between folders.

The graph is the compiler's own: every source and header of the layered
folders is run through the preprocessor with -MM, with the whole source root
on the include path (the build shows each folder only what it links; this
check sees what a file would reach without that fence, relative includes
too). A header and the source of the same name are one node: x.h says what
x.cpp offers, so two sources that call each other through their headers are
a circle even though no header includes the other.

Before the real tree, the check runs over a small tree made here with one
fault of each kind, and must find each: a check that finds nothing there is
broken, not passing.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

# Bottom-up. A folder may include its own headers and those of lower rows;
# folders in one row stand side by side and use nothing of each other.
LAYERS = [
    ["include"],  # voridev1.h, the binary interface: below everything
    ["frame"],
    ["peio"],
    ["pemodel"],
    ["detectors", "pubindex"],
    ["analysis"],
    ["records", "clean"],
    ["module"],
    ["engine"],
    ["tools/host"],
]
RANK = {folder: rank for rank, row in enumerate(LAYERS) for folder in row}
# Sources for Windows alone, preprocessed only by the mingw build.
SKIPPED = ("/win32/",)


def folder_of(path):
    """The layered folder holding `path` (relative to the root), or None."""
    best = None
    for folder in RANK:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def layered_files(root):
    found = []
    for folder in RANK:
        top = os.path.join(root, folder)
        for base, _, names in os.walk(top):
            rel_base = os.path.relpath(base, root)
            if folder_of(rel_base + "/") != folder:
                continue  # a deeper layered folder (tools/host inside tools)
            for name in names:
                rel = os.path.join(rel_base, name)
                if name.endswith((".h", ".cpp")) and not any(s in "/" + rel for s in SKIPPED):
                    found.append(rel)
    return sorted(found)


def dependencies(compiler, root, path):
    """What the compiler says `path` depends on, relative to the root."""
    run = subprocess.run(
        [compiler, "-x", "c++", "-std=c++20", "-m32", "-MM", "-I.", "-Iinclude", path],
        cwd=root, capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError("%s: the compiler failed:\n%s" % (path, run.stderr))
    words = run.stdout.replace("\\\n", " ").split()
    deps = []
    for word in words[1:]:  # words[0] is the target "x.o:"
        absolute = os.path.realpath(os.path.join(root, word))
        rel = os.path.relpath(absolute, os.path.realpath(root))
        if not rel.startswith("..") and rel != path:
            deps.append(rel)
    return deps


def node_of(path):
    return os.path.splitext(path)[0]


def circles(edges):
    """The strongly connected components of more than one node (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    return found


def check(compiler, root):
    """(files examined, arrows between files, problems found)."""
    files = layered_files(root)
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        deps = dict(zip(files, pool.map(lambda f: dependencies(compiler, root, f), files)))
    problems = []
    edges = {}
    arrows = 0
    for path in files:
        source = folder_of(path)
        for dep in deps[path]:
            target = folder_of(dep)
            if node_of(dep) != node_of(path):
                edges.setdefault(node_of(path), set()).add(node_of(dep))
                arrows += 1
            if target is None:
                problems.append("%s reaches %s, outside the layers" % (path, dep))
            elif target != source and RANK[target] >= RANK[source]:
                way = "sideways" if RANK[target] == RANK[source] else "up"
                problems.append("%s (%s) includes %s (%s): an arrow %s"
                                % (path, source, dep, target, way))
    for component in circles(edges):
        problems.append("a circle between files: " + " <-> ".join(component))
    return len(files), arrows, problems


# The made tree: each fault once, and the problem the check must report.
# Every header says its own name: g++ takes two headers of the same bytes
# under "#pragma once" for one file and includes the second not at all.
FAULTY_TREE = {
    "frame/a.h": '#pragma once\n',
    "frame/a.cpp": '#include "frame/a.h"\n#include "frame/b.h"\n',
    "frame/b.h": '#pragma once\n',
    "frame/b.cpp": '#include "frame/b.h"\n#include "frame/a.h"\n',
    "peio/up.h": '#pragma once\n#include "pemodel/model.h"\n',
    "pemodel/model.h": '#pragma once\n',
    "detectors/side.cpp": '#include "pubindex/index.h"\n',
    "pubindex/index.h": '#pragma once\n',
    "records/out.cpp": '#include "../platform/private.h"\n',
    "platform/private.h": '#pragma once\n',
    "clean/fine.cpp": '#include "pemodel/model.h"\n#include "voridev1.h"\n',
    "include/voridev1.h": '#pragma once\n',
}
EXPECTED = [
    "a circle between files: frame/a <-> frame/b",
    "peio/up.h (peio) includes pemodel/model.h (pemodel): an arrow up",
    "detectors/side.cpp (detectors) includes pubindex/index.h (pubindex): an arrow sideways",
    "records/out.cpp reaches platform/private.h, outside the layers",
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as made:
        for path, text in FAULTY_TREE.items():
            os.makedirs(os.path.join(made, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(made, path), "w") as f:
                f.write("// %s\n%s" % (path, text))
        _, _, found = check(args.compiler, made)
        if sorted(found) != sorted(EXPECTED):
            print("the check itself is wrong over the made tree:\n  found:\n    %s\n"
                  "  expected:\n    %s" % ("\n    ".join(found), "\n    ".join(EXPECTED)))
            return 1

    files, arrows, problems = check(args.compiler, args.source)
    print("include graph: %d files, %d arrows between files" % (files, arrows))
    if files < 100 or arrows < 100:
        print("too few files or arrows: the tree was not found")
        return 1
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
