#!/usr/bin/python3
"""examples/ as an engine team builds and runs them.

The build is installed into a prefix of the test's own; both examples are
compiled from that prefix alone (its pkg-config file and headers) with
-std=c89 -pedantic -Werror, for i386 Linux or, with --windows, by mingw-w64
for 32-bit Windows and run under wine. Over fixture files with detections
(and, on Linux, the detector catalogue's embedded-content positives), what
each example prints must be what the installed `heurscan scan` reports: the
same records table, the same real-type hits, the same detections. Then
mini-engine cleans copies of infected samples (7422) and deletes a file
(10112) exactly as `heurscan clean --force` does, byte for byte, and
scan-with-libheurscan confirms and cleans infected samples as `heurscan scan
--clean` does. On Linux a
CMake project builds the examples through find_package(heurscan); on
Windows programs link the module and libheurscan through each import
library the prefix holds (mingw's lib*.dll.a and MSVC's *.lib).
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 240
failures = []


def check(label, ok, detail=""):
    if not ok:
        failures.append("%s: %s" % (label, detail))
        print("FAIL: %s %s" % (label, detail))


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, timeout=TIMEOUT, **kwargs)


class Prefix:
    """The installed tree and how to build and run programs against it."""

    def __init__(self, args, root):
        self.root = os.path.join(root, "prefix")
        done = run(["cmake", "--install", args.build, "--prefix", self.root])
        if done.returncode != 0:
            sys.exit("cmake --install failed: %s" % done.stderr.decode())
        self.windows = args.windows
        self.cflags = args.cflags.split()
        self.wine_prefix = os.path.join(args.build, "wine")
        self.env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.root, "lib", "pkgconfig"))
        self.env.pop("VX_MODULE_DIR", None)
        self.module = self.pkg_config("--variable=moduledir")[0]

    def pkg_config(self, *what):
        done = run(["pkg-config"] + list(what) + ["heurscan"], env=self.env)
        if done.returncode != 0:
            sys.exit("pkg-config %s: %s" % (" ".join(what), done.stderr.decode()))
        return done.stdout.decode().split()

    def compile(self, source, output, with_library):
        if self.windows:
            compiler = ["i686-w64-mingw32-gcc"]
            output += ".exe"
        else:
            compiler = ["gcc", "-m32"]
        flags = self.pkg_config("--cflags")
        if with_library:
            flags += self.pkg_config("--libs")
            if not self.windows:
                flags += ["-Wl,-rpath," + self.pkg_config("--variable=libdir")[0]]
        elif not self.windows:
            flags += ["-ldl"]
        command = compiler + ["-std=c89", "-pedantic", "-Wall", "-Wextra", "-Werror", source,
                              "-o", output] + flags + self.cflags
        done = run(command, env=self.env)
        check("compile " + os.path.basename(source), done.returncode == 0,
              " ".join(command) + "\n" + done.stderr.decode())
        return output

    def run(self, program, *args, **kwargs):
        if not self.windows:
            return run([program] + list(args), env=self.env, **kwargs)
        # Under wine, in the build's own prefix, headless; the DLLs a program
        # imports are found on its PATH: the installed folder, which holds
        # the module, the platform libraries and libheurscan.dll.
        env = dict(self.env, WINEPREFIX=self.wine_prefix, WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=", WINEPATH="Z:" + self.root.replace("/", "\\"))
        env.pop("DISPLAY", None)
        return run(["wine", program] + list(args), env=env, **kwargs)

    def heurscan(self, *args, **kwargs):
        tool = (os.path.join(self.root, "heurscan.exe") if self.windows
                else os.path.join(self.root, "bin", "heurscan"))
        return self.run(tool, *args, **kwargs)


def files_under(folder):
    found = []
    for base, _, names in os.walk(folder):
        found += [os.path.join(base, n) for n in names if not os.path.islink(os.path.join(base, n))]
    return sorted(found)


def expected_lines(prefix, files):
    """What the examples print of each file, from the installed heurscan's scan."""
    done = prefix.heurscan("scan", "-q", *files)
    check("heurscan scan", done.returncode in (0, 1), done.stderr.decode())
    realtype, detections = [], []
    for line in done.stdout.decode().splitlines():
        value = json.loads(line)
        r = value.get("realtype", {})
        if r.get("hit"):
            realtype.append("%s: realtype %d %s %d %d" % (value["path"], r["type_id"], r["kind"],
                                                           r["offset"], r["length"]))
        for d in value["detections"]:
            detections.append("%s: detection %d %s" % (value["path"], d["record_id"],
                                                        d.get("reported", d["name"])))
    return realtype, detections


def lines_of(done, word):
    return [l for l in done.stdout.decode().splitlines() if l.split(" ")[1:2] == [word]]


def clean_through_libheurscan(prefix, scanner, samples, work):
    """scan-with-libheurscan --clean on copies of infected samples: each is
    confirmed and repaired as heurscan's own scan --clean repairs it, its
    original kept in the quarantine."""
    infected = [s for s in samples if "infected-" in s][:4]
    ours = os.path.join(work, "libheurscan")
    theirs = os.path.join(work, "scan-clean")
    for folder in (ours, theirs):
        os.mkdir(folder)
        for sample in infected:
            shutil.copy(sample, folder)
    copies = sorted(os.path.join(ours, n) for n in os.listdir(ours))
    done = prefix.run(scanner, prefix.module, "--clean", os.path.join(work, "q1"), *copies)
    lines = done.stdout.decode().splitlines()
    for copy in copies:
        check("scan-with-libheurscan confirms " + copy, "%s: detection 7422 W32.Expiro.CO" % copy in lines,
              done.stderr.decode())
        check("scan-with-libheurscan cleans " + copy, "%s: clean 7422 1999" % copy in lines,
              "\n".join(l for l in lines if not l.startswith("record")))
    tool = prefix.heurscan("scan", "-q", "--clean", "--quarantine", os.path.join(work, "q2"), theirs)
    check("heurscan scan --clean", tool.returncode == 1, tool.stderr.decode())
    for copy in copies:
        other = os.path.join(theirs, os.path.basename(copy))
        check("repaired as heurscan repairs " + copy, open(copy, "rb").read() == open(other, "rb").read())
    kept = os.listdir(os.path.join(work, "q1", "items"))
    check("originals in the quarantine", len(kept) == len(copies), kept)


def clean_like_heurscan(prefix, mini, samples, work):
    """mini-engine --clean and heurscan clean on copies of the same files."""
    for record, names in (("7422", [s for s in samples if "infected-" in s][:4]),
                          ("10112", samples[:1])):
        check("samples for " + record, names, "none")
        for sample in names:
            ours = os.path.join(work, "mini-" + os.path.basename(sample))
            theirs = os.path.join(work, "tool-" + os.path.basename(sample))
            shutil.copy(sample, ours)
            shutil.copy(sample, theirs)
            done = prefix.run(mini, prefix.module, "--clean", record, ours)
            check("mini-engine --clean %s %s" % (record, sample),
                  done.returncode == 0 and "%s: clean %s 1999" % (ours, record) in done.stdout.decode(),
                  done.stdout.decode()[-300:] + done.stderr.decode())
            # --force: mini-engine has no proof scan either (10112 deletes any file).
            tool = prefix.heurscan("clean", "--id", record, "--force", "--quarantine",
                                   os.path.join(work, "quarantine"), theirs)
            check("heurscan clean", tool.returncode == 0, tool.stdout.decode() + tool.stderr.decode())
            if record == "10112":
                check("deleted " + sample, not os.path.exists(ours) and not os.path.exists(theirs))
            else:
                same = open(ours, "rb").read() == open(theirs, "rb").read()
                check("repaired like heurscan " + sample, same)
                check("changed " + sample, open(ours, "rb").read() != open(sample, "rb").read())
            leftovers = [n for n in os.listdir(work) if n.endswith(".mini-engine")]
            check("no private copy left", not leftovers, leftovers)


def through_cmake(prefix, args, tmp, files, expected):
    """The same examples built by a CMake project through find_package(heurscan)."""
    build = os.path.join(tmp, "consumer")
    flags = " ".join(["-m32"] + prefix.cflags)
    configure = run(["cmake", "-S", os.path.join(args.source, "tests", "installed", "consumer"),
                     "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix.root, "-DCMAKE_C_FLAGS=" + flags,
                     "-DEXAMPLES=" + os.path.join(args.source, "examples")], env=prefix.env)
    built = configure.returncode == 0 and run(["cmake", "--build", build], env=prefix.env).returncode == 0
    check("find_package(heurscan) builds the examples", built, configure.stdout.decode()[-500:] +
          configure.stderr.decode())
    if not built:
        return
    module = open(os.path.join(build, "module_dir.txt")).read()
    check("heurscan_MODULE_DIR", os.path.realpath(module) == os.path.realpath(prefix.module), module)
    done = prefix.run(os.path.join(build, "scan-with-libheurscan"), module, *files)
    check("scan-with-libheurscan through CMake", done.stdout == expected, done.stderr.decode())


LINKED_ENGINE = r"""
#include <stdio.h>
#include <voridev1.h>
int main(void) {
  DetectionRecord** table;
  voridev1_u32 count = 0;
  if (LibInit() < 1 || !HeurGetDetectionInfo(&table, &count)) return 2;
  printf("records %lu\n", (unsigned long)count);
  return LibDeinit() == 0 ? 0 : 2;
}
"""


def import_libraries(prefix, args, tmp, scanner_output, files):
    """Windows: programs linked through each import library of the prefix, the
    mingw one (lib*.dll.a) and the one made for MSVC (*.lib), run."""
    source = os.path.join(tmp, "linked-engine.c")
    open(source, "w").write(LINKED_ENGINE)
    lib = os.path.join(prefix.root, "lib")
    include = "-I" + os.path.join(prefix.root, "include")
    for library in ("libvoridev1.dll.a", "voridev1.lib"):
        program = os.path.join(tmp, "linked-%s.exe" % library)
        done = run(["i686-w64-mingw32-gcc", "-std=c89", include, source, os.path.join(lib, library),
                    "-o", program])
        ran = prefix.run(program) if done.returncode == 0 else done
        check("the module through " + library, ran.returncode == 0 and
              ran.stdout.decode().split() == ["records", "126"], (ran.stdout + ran.stderr).decode())
    program = os.path.join(tmp, "scan-through-heurscan-lib.exe")
    done = run(["i686-w64-mingw32-gcc", "-std=c89", include,
                os.path.join(args.source, "examples", "scan-with-libheurscan.c"),
                os.path.join(lib, "heurscan.lib"), "-o", program])
    ran = prefix.run(program, prefix.module, *files) if done.returncode == 0 else done
    check("libheurscan through heurscan.lib", ran.stdout == scanner_output, ran.stderr.decode())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--scan-fixtures", required=True)
    parser.add_argument("--catalogue-fixtures")
    parser.add_argument("--infector-samples")
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--cflags", default="", help="further flags (a sanitizer build's)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        prefix = Prefix(args, tmp)
        examples = os.path.join(args.source, "examples")
        mini = prefix.compile(os.path.join(examples, "mini-engine.c"), os.path.join(tmp, "mini-engine"),
                              False)
        scanner = prefix.compile(os.path.join(examples, "scan-with-libheurscan.c"),
                                 os.path.join(tmp, "scan-with-libheurscan"), True)
        if failures:
            sys.exit(1)

        fixtures = os.path.join(tmp, "fixtures")
        done = prefix.run(args.scan_fixtures, fixtures)
        check("scan_fixtures", done.returncode == 0, done.stderr.decode())
        if args.catalogue_fixtures:
            run([args.catalogue_fixtures, os.path.join(fixtures, "catalogue")])
        samples = []
        if args.infector_samples:
            folder = os.path.join(tmp, "samples")
            os.mkdir(folder)
            run([args.infector_samples, folder])
            samples = files_under(folder)
        files = files_under(fixtures) + samples
        realtype, detections = expected_lines(prefix, files)
        check("fixtures with detections", len(detections) >= 4, detections)
        if args.catalogue_fixtures:
            check("fixtures with embedded content", len(realtype) >= 50, len(realtype))

        ours = prefix.run(mini, prefix.module, *files)
        check("mini-engine status", ours.returncode == 0, ours.stderr.decode())
        check("mini-engine realtype", lines_of(ours, "realtype") == realtype,
              "\n".join(lines_of(ours, "realtype")[:5]))
        theirs = prefix.run(scanner, prefix.module, *files)
        check("scan-with-libheurscan status", theirs.returncode == 1, theirs.stderr.decode())
        check("scan-with-libheurscan realtype", lines_of(theirs, "realtype") == realtype,
              "\n".join(lines_of(theirs, "realtype")[:5]))
        check("scan-with-libheurscan detections", lines_of(theirs, "detection") == detections,
              "\n".join(lines_of(theirs, "detection")))
        if args.windows:
            import_libraries(prefix, args, tmp, theirs.stdout, files)
        else:
            through_cmake(prefix, args, tmp, files, theirs.stdout)
        records = [l for l in ours.stdout.decode().splitlines() if l.startswith("record ")]
        check("the same record table", records and records ==
              [l for l in theirs.stdout.decode().splitlines() if l.startswith("record ")])
        version = prefix.heurscan("--version").stdout.decode()
        check("every record listed", "detection records: %d" % len(records) in version.splitlines(),
              version)

        if samples:
            work = os.path.join(tmp, "clean")
            os.mkdir(work)
            clean_like_heurscan(prefix, mini, samples, work)
            clean_through_libheurscan(prefix, scanner, samples, work)
    if failures:
        sys.exit("%d failures" % len(failures))
    print("examples: both built from the installed prefix and agree with heurscan")


if __name__ == "__main__":
    main()
