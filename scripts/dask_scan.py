#!/usr/bin/python3
"""dask_scan.py: `heurscan scan` on a Dask cluster, for when one machine is not
enough.

  dask_scan.py [--scheduler ADDRESS | --local N] [--chunk K] [--jobs J]
               [--attempts A] [--heurscan PATH] PATH... | -

The paths (files and folders, or "-" for a list on standard input, one a
line) are walked here the way `heurscan scan` walks them: depth first, each
folder's entries in byte order of their names, symbolic links inside folders
skipped, a path that cannot be read handed on as it is so that the tool gives
its own error line. The files are split into chunks of K, each chunk is
scanned on a worker by `heurscan scan -q -0 -j J -` (its paths on standard
input), and the JSON lines are printed in walk order, so the output is the
one `heurscan scan -q PATH...` prints on one machine. The exit status merges
the chunks' as the tool's own: 2 when any chunk had an error, else 1 when any
confirmed a record, else 0.

Every chunk must give one line per path, for that path, in order. A chunk
whose tool died (a signal, an exit status the tool never gives) or that gave
anything else is scanned again, up to --attempts times in all (default 3);
after that the run stops with exit status 2 and one line on standard error
naming the chunk and what went wrong. The lines printed before it are those
of the chunks before the failed one, each of them complete. A failure to
start (a missing tool, a bad option, no Dask) is exit status 2 with one line
on standard error as well.

A real cluster: start `dask-scheduler` on one machine and `dask-worker
tcp://SCHEDULER:8786` on each worker, then run this with --scheduler
tcp://SCHEDULER:8786. Each worker needs python3-distributed (the same Dask
version as this machine), the built tool at the --heurscan path with its
module directory beside it (build/<config>/bin/heurscan and
build/<config>/module/, or the tool's --module-dir), and the scanned files at
the same paths (a shared or replicated file system). Without --scheduler a
LocalCluster of --local worker processes (default: the cores) runs here, and
the tool is tried once here (`heurscan --version`) before anything is sent.
"""
import argparse
import base64
import json
import os
import stat
import subprocess
import sys
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = "dask_scan"
# The exit statuses of `heurscan scan`; anything else means the tool did not
# finish (a signal shows as a negative status).
TOOL_STATUSES = (0, 1, 2)


class Failure(Exception):
    """A run that cannot go on: its message is the one line on stderr."""


def walk(argument):
    """The files `heurscan scan` visits for one argument, in its order."""
    try:
        is_folder = stat.S_ISDIR(os.stat(argument).st_mode)
    except OSError:
        is_folder = False
    if not is_folder:
        yield argument
        return
    yield from folder_files(argument)


def folder_files(folder):
    try:
        names = sorted(os.listdir(folder), key=os.fsencode)
    except OSError:
        yield folder  # the tool reports the folder it cannot read
        return
    for name in names:
        path = folder + name if folder.endswith("/") else folder + "/" + name
        try:
            mode = os.lstat(path).st_mode
        except OSError:
            yield path
            continue
        if stat.S_ISLNK(mode):
            continue
        if stat.S_ISDIR(mode):
            yield from folder_files(path)
        else:
            yield path


def split_lines(output):
    """The tool's lines: it ends each with "\\n" and nothing else separates
    them (a path may hold U+2028 or U+0085, which str.splitlines splits at)."""
    lines = output.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return lines


def line_path(line):
    """The exact bytes of the path a JSON line is for; None when the line is
    not one of the tool's."""
    try:
        value = json.loads(line)
        if "path_bytes" in value:
            return base64.b64decode(value["path_bytes"], validate=True)
        return value["path"].encode("utf-8")
    except (ValueError, KeyError, TypeError, AttributeError):
        return None


def first_line(text):
    lines = [l.strip() for l in text.decode("utf-8", "replace").splitlines() if l.strip()]
    return lines[0] if lines else ""


def chunk_problem(paths, status, output, errors):
    """None when one run of the tool gave the chunk whole: an exit status of
    the tool's own and one line for each path, in order. Else why not."""
    if status not in TOOL_STATUSES:
        why = ("killed by signal %d" % -status) if status < 0 else ("exit status %d" % status)
        said = first_line(errors)
        return why + (" (%s)" % said if said else "")
    lines = split_lines(output)
    if len(lines) != len(paths):
        said = first_line(errors)
        return "%d lines for %d paths%s" % (len(lines), len(paths), " (%s)" % said if said else "")
    for number, (path, line) in enumerate(zip(paths, lines)):
        if line_path(line) != os.fsencode(path):
            return "line %d is not the line of %s" % (number + 1, path)
    return None


def scan_chunk(paths, heurscan, jobs, attempts):
    """Runs on a worker: the tool over one chunk, again while it does not give
    the chunk whole, at most attempts times. (status, lines, None) when a run
    gave it; (None, None, why) when none did."""
    request = b"".join(os.fsencode(p) + b"\0" for p in paths)
    why = "not run"
    for attempt in range(attempts):
        try:
            done = subprocess.run([heurscan, "scan", "-q", "-0", "-j", str(jobs), "-"],
                                  input=request, capture_output=True)
        except OSError as error:
            return None, None, "cannot run %s: %s" % (heurscan, error.strerror or error)
        why = chunk_problem(paths, done.returncode, done.stdout, done.stderr)
        if why is None:
            return done.returncode, split_lines(done.stdout), None
    return None, None, "%s after %d attempts" % (why, attempts)


def merged_status(statuses):
    if 2 in statuses:
        return 2
    return 1 if 1 in statuses else 0


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise Failure(message)


def arguments():
    parser = Parser(prog=PROGRAM, description=__doc__.splitlines()[0])
    parser.add_argument("paths", nargs="+")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="address of a running Dask scheduler")
    where.add_argument("--local", type=int, default=os.cpu_count() or 2,
                       help="worker processes of a LocalCluster (default: the cores)")
    parser.add_argument("--chunk", type=int, default=200, help="files per task (default 200)")
    parser.add_argument("--jobs", type=int, default=1, help="threads of each task's scan (default 1)")
    parser.add_argument("--attempts", type=int, default=3,
                        help="runs of the tool a chunk may take (default 3)")
    parser.add_argument("--heurscan", default=os.path.join(HERE, "..", "build", "release", "bin",
                                                           "heurscan"),
                        help="the tool, at this path on every worker")
    args = parser.parse_args()
    for name in ("local", "chunk", "jobs", "attempts"):
        if getattr(args, name) < 1:
            raise Failure("--%s must be 1 or more" % name)
    args.heurscan = os.path.abspath(args.heurscan)
    return args


def preflight(heurscan):
    """The tool is tried here once, so that a tool that cannot run or a module
    that does not start is said once, not once a chunk."""
    if not os.path.isfile(heurscan) or not os.access(heurscan, os.X_OK):
        raise Failure("no executable heurscan at %s (give it with --heurscan PATH)" % heurscan)
    try:
        done = subprocess.run([heurscan, "--version"], capture_output=True, stdin=subprocess.DEVNULL)
    except OSError as error:
        raise Failure("cannot run %s: %s" % (heurscan, error.strerror or error))
    if done.returncode != 0:
        raise Failure("%s --version failed (exit status %d): %s"
                      % (heurscan, done.returncode, first_line(done.stderr) or "no message"))


def write(out, data):
    try:
        out.write(data)
        out.flush()
    except OSError as error:
        raise Failure("cannot write the output: %s" % (error.strerror or error))


def run(args):
    names = args.paths
    if names == ["-"]:
        names = [os.fsdecode(line) for line in split_lines(sys.stdin.buffer.read()) if line]
    files = [f for a in names for f in walk(a)]
    chunks = [files[i:i + args.chunk] for i in range(0, len(files), args.chunk)]
    if not args.scheduler:
        preflight(args.heurscan)
    # A local cluster's scheduler takes another port for its HTTP server when
    # the usual one is busy, and workers that are stopped log a lost
    # heartbeat: no news for the user of this run, whose failures this script
    # says itself, one line each. DASK_LOGGING__DISTRIBUTED set by the user
    # is kept.
    warnings.filterwarnings("ignore", r"Port \d+ is already in use", UserWarning)
    os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "critical")
    try:
        from distributed import Client, LocalCluster
    except ImportError as error:
        raise Failure("Dask is missing (python3-distributed): %s" % error)

    cluster = None
    try:
        if args.scheduler:
            client = Client(args.scheduler)
        else:
            cluster = LocalCluster(n_workers=args.local, threads_per_worker=1, processes=True,
                                   dashboard_address=None)
            client = Client(cluster)
    except (OSError, TimeoutError) as error:
        raise Failure("cannot reach the Dask scheduler: %s" % error)
    statuses = []
    out = sys.stdout.buffer
    try:
        futures = client.map(scan_chunk, chunks, heurscan=args.heurscan, jobs=args.jobs,
                             attempts=args.attempts, pure=False)
        for number, (chunk, future) in enumerate(zip(chunks, futures)):  # the walk's order
            where = "chunk %d of %d (%s ... %s)" % (number + 1, len(chunks), chunk[0], chunk[-1])
            try:
                status, lines, why = future.result()
            except Exception as error:  # a worker lost for good, a task that raised
                why = "%s: %s" % (type(error).__name__, error)
            if why is None:
                # The worker checked the chunk; so is it checked here, since a
                # result that is not whole must never be printed as if it were.
                why = chunk_problem(chunk, status, b"".join(l + b"\n" for l in lines), b"")
            if why is not None:
                write(out, b"")
                raise Failure("%s: %s" % (where, why))
            statuses.append(status)
            write(out, b"".join(line + b"\n" for line in lines))
        write(out, b"")
    finally:
        client.close()
        if cluster:
            cluster.close()
    return merged_status(statuses) if statuses else 0


def main():
    try:
        return run(arguments())
    except (Failure, OSError) as failure:
        print("%s: %s" % (PROGRAM, failure), file=sys.stderr)
        # What could not be written is not tried again at exit.
        sys.stdout = open(os.devnull, "w")
        return 2


if __name__ == "__main__":
    sys.exit(main())
