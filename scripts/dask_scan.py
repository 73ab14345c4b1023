#!/usr/bin/python3
"""dask_scan.py: `heurscan scan` on a Dask cluster, for when one machine is not
enough.

  dask_scan.py [--scheduler ADDRESS | --local N] [--chunk K] [--jobs J]
               [--heurscan PATH] PATH... | -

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

A real cluster: start `dask-scheduler` on one machine and `dask-worker
tcp://SCHEDULER:8786` on each worker, then run this with --scheduler
tcp://SCHEDULER:8786. Each worker needs python3-distributed (the same Dask
version as this machine), the built tool at the --heurscan path with its
module directory beside it (build/<config>/bin/heurscan and
build/<config>/module/, or the tool's --module-dir), and the scanned files at
the same paths (a shared or replicated file system). Without --scheduler a
LocalCluster of --local worker processes (default: the cores) runs here.
"""
import argparse
import os
import stat
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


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


def scan_chunk(paths, heurscan, jobs):
    """Runs on a worker: the tool over one chunk; (exit status, JSON lines)."""
    done = subprocess.run([heurscan, "scan", "-q", "-0", "-j", str(jobs), "-"],
                          input=b"".join(os.fsencode(p) + b"\0" for p in paths),
                          capture_output=True)
    return done.returncode, done.stdout.decode("utf-8", "surrogateescape").splitlines()


def merged_status(statuses):
    if any(s not in (0, 1) for s in statuses):
        return 2
    return 1 if 1 in statuses else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("paths", nargs="+")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="address of a running Dask scheduler")
    where.add_argument("--local", type=int, default=os.cpu_count() or 2,
                       help="worker processes of a LocalCluster (default: the cores)")
    parser.add_argument("--chunk", type=int, default=200, help="files per task (default 200)")
    parser.add_argument("--jobs", type=int, default=1, help="threads of each task's scan (default 1)")
    parser.add_argument("--heurscan", default=os.path.join(HERE, "..", "build", "release", "bin",
                                                           "heurscan"),
                        help="the tool, at this path on every worker")
    args = parser.parse_args()

    arguments = args.paths
    if arguments == ["-"]:
        arguments = [line.rstrip("\n") for line in sys.stdin if line.rstrip("\n")]
    files = [f for a in arguments for f in walk(a)]
    chunks = [files[i:i + args.chunk] for i in range(0, len(files), args.chunk)]
    heurscan = os.path.abspath(args.heurscan)

    from distributed import Client, LocalCluster
    cluster = None
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.local, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        futures = client.map(scan_chunk, chunks, heurscan=heurscan, jobs=args.jobs, pure=False)
        statuses = []
        out = sys.stdout
        for future in futures:  # in chunk order: the walk's order
            status, lines = future.result()
            statuses.append(status)
            for line in lines:
                out.write(line + "\n")
        out.flush()
    finally:
        client.close()
        if cluster:
            cluster.close()
    return merged_status(statuses) if statuses else 0


if __name__ == "__main__":
    sys.exit(main())
