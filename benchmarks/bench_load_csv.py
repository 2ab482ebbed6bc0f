"""``load_csv`` against pandas' ``read_csv`` of the same file, side by side.

Two CSV files of small rows are written: "numbers" (two integer columns, a float and a 0/1
target) and "text" (the same with a text of four levels, as a table of short records holds).
Then, for each, pandas reads it and a data set loads it, ``--repeat`` times each, side by side
(each first in turn).
Printed: the best seconds of each and their ratio; the goal is a load within 1.15x pandas'
own time.

    python benchmarks/bench_load_csv.py [--rows 10000000] [--repeat 3] [--tables numbers text]
                                        [--profile]

``--profile`` prints the 25 costliest calls of one load (cProfile, cumulative time) instead.

``--sources`` counts the outcomes of the table of sources by formats that
tests/quorlin/data/test_csv_sources.py reads (equal to pandas, refused in words naming the file,
library errors, silently wrong) and lists the cells that are not as the table expects.

``--bombs`` writes archives that inflate to ``--bomb-mb`` megabytes (zeros as a zip, a .csv.gz and
a .tar.gz; lines of "0" as a zip) and loads each in a fresh process, one at a time, killed after
``--timeout`` seconds: printed, each one's seconds, peak RSS and answer; ``--memory-limit-mb``
lowers the memory a table may take (what the system has free otherwise), ``--address-space-mb``
sets the child's address-space limit (``ulimit -v``), and ``--cgroup-mb`` has it read a cgroup of
that ``memory.max`` (files written for it, as a container's).

``--damaged`` counts the outcomes of the damaged files of tests/quorlin/data/test_csv_damage.py
(each compressed format and archive inside one, a bit flipped at 20 places and cut at 10): equal
to the table written, refused naming the file (as damaged or not), silently wrong, other errors.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd


def _write(path, rows, table):
    rng = np.random.default_rng(0)
    columns = {
        "a": rng.integers(0, 1000, rows),
        "b": rng.integers(-50, 50, rows),
        "x": np.round(rng.normal(size=rows), 3),
    }
    if table == "text":
        columns["k"] = np.array(["red", "green", "blue", "grey"])[rng.integers(0, 4, rows)]
    columns["y"] = rng.integers(0, 2, rows)
    pd.DataFrame(columns).to_csv(path, index=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--tables", nargs="+", choices=("numbers", "text"), default=("numbers", "text"))
    parser.add_argument("--profile", action="store_true")
    parser.add_argument("--sources", action="store_true")
    parser.add_argument("--bombs", action="store_true")
    parser.add_argument("--bomb-mb", type=int, default=200)
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("--memory-limit-mb", type=int, default=None,
                        help="the memory a table may take in the bombs' loads (default: what the system has free)")
    parser.add_argument("--address-space-mb", type=int, default=None, help="the bombs' children's RLIMIT_AS")
    parser.add_argument("--cgroup-mb", type=int, default=None, help="a cgroup memory.max the bombs' children read")
    parser.add_argument("--damaged", action="store_true")
    arguments = parser.parse_args()
    if arguments.sources:
        return _sources()
    if arguments.damaged:
        return _damaged()
    if arguments.bombs:
        return _bombs(arguments)
    for table in arguments.tables:
        _measure(arguments, table)


def _measure(arguments, table):
    from quorlin.data.base import DataSetBase

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "rows.csv")
        _write(path, arguments.rows, table)
        print(f"{table}: {arguments.rows:,} rows, {os.path.getsize(path) / 1e6:.0f} MB")
        if arguments.profile:
            import cProfile
            import pstats

            profile = cProfile.Profile()
            profile.enable()
            DataSetBase().load_csv(path)
            profile.disable()
            pstats.Stats(profile).sort_stats("cumulative").print_stats(25)
            return
        readers = {"read_csv": lambda: pd.read_csv(path), "load_csv": lambda: DataSetBase().load_csv(path)}
        best = dict.fromkeys(readers, float("inf"))
        for round_ in range(arguments.repeat):
            # Each goes first in turn: the second of a round finds the memory the first freed.
            for name in sorted(readers, reverse=bool(round_ % 2)):
                start = time.perf_counter()
                readers[name]()
                best[name] = min(best[name], time.perf_counter() - start)
        print(f"  read_csv {best['read_csv']:.2f} s, load_csv {best['load_csv']:.2f} s, "
              f"ratio {best['load_csv'] / best['read_csv']:.2f} (goal at most 1.15)")


def _sources():
    import collections
    import pathlib

    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "quorlin" / "data"))
    import test_csv_sources as table
    from quorlin.data.utils import _csv_source

    _csv_source.MEMORY_LIMIT = table.LOWERED_LIMIT
    counts = collections.Counter()
    with tempfile.TemporaryDirectory() as folder:
        files = table._Files(pathlib.Path(folder))
        try:
            for source in table.SOURCES:
                for format_ in table.FORMATS:
                    got, detail = table.outcome(files, source, format_)
                    said = table.expected(source, format_)
                    if got == "refused" and (said is None or said not in detail or "encoding=" in detail):
                        got = "refused in wrong words"
                    counts[got] += 1
                    if (said is None and got != "equal") or (said is not None and (
                            got != "refused" or said not in detail)):
                        print(f"  {source} x {format_}: {got}: {detail}")
        finally:
            files.close()
    print("cells:", sum(counts.values()), dict(counts))


def _damaged():
    import collections
    import pathlib

    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "quorlin" / "data"))
    import test_csv_damage as table
    from quorlin.data.base import DataSetBase

    with tempfile.TemporaryDirectory() as folder:
        for format_, (name, data) in table.COMPRESSED.items():
            counts, path = collections.Counter(), os.path.join(folder, name)
            start = time.perf_counter()
            for _, _, damaged in table._damages(data):
                with open(path, "wb") as file:
                    file.write(damaged)
                try:
                    loaded = DataSetBase()
                    loaded.load_csv(path)
                except Exception as error:  # counted by what it says
                    said = str(error)
                    counts["refused naming the file" + (", damaged" if "damaged" in said else "")
                           if said.startswith("Cannot read " + repr(path)) else "other " + type(error).__name__] += 1
                    continue
                counts["equal" if loaded.to_df().equals(table.TABLE) else "silently wrong"] += 1
            print(f"{format_}: {dict(counts)} ({time.perf_counter() - start:.2f} s)")


# bomb -> (file name, how it is written: the inflated text's bytes in pieces)
_BOMBS = ("zeros.zip", "zeros.csv.gz", "zeros.tar.gz", "lines.zip", "lines.csv.gz")


def _write_bomb(path, name, size):
    import gzip
    import tarfile
    import zipfile

    piece = (b"0\n" if name.startswith("lines") else bytes(2)) * (1 << 19)
    pieces = size // len(piece)
    if name.endswith(".zip"):
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive, archive.open("t.csv", "w") as member:
            if name.startswith("lines"):
                member.write(b"y\n")
            for _ in range(pieces):
                member.write(piece)
    elif name.endswith(".tar.gz"):
        with tarfile.open(path, "w:gz") as archive:
            info = tarfile.TarInfo("t.csv")
            info.size = pieces * len(piece)

            class _Zeros:
                left = info.size

                def read(self, count):
                    count = min(count, self.left)
                    self.left -= count
                    return bytes(count)

            archive.addfile(info, _Zeros())
    else:
        with gzip.open(path, "wb") as stream:
            if name.startswith("lines"):
                stream.write(b"y\n")
            for _ in range(pieces):
                stream.write(piece)


_CHILD = """
import resource, sys
if sys.argv[3] != "-":
    resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[3]) << 20, resource.RLIM_INFINITY))
from quorlin.data.base import DataSetBase
from quorlin.data.utils import _csv_source, _memory_room
if sys.argv[2] != "-":
    _csv_source.MEMORY_LIMIT = int(sys.argv[2]) << 20
if sys.argv[4] != "-":
    _memory_room.CGROUP_MEMBERSHIP, _memory_room.CGROUP_ROOT = sys.argv[4], sys.argv[5]
try:
    DataSetBase().load_csv(sys.argv[1])
    print("read")
except BaseException as error:
    print(type(error).__name__ + ": " + str(error)[:300])
"""


def _peak_rss(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        return None
    return None


def _bombs(arguments):
    with tempfile.TemporaryDirectory() as folder:
        for name in _BOMBS:
            path = os.path.join(folder, name)
            _write_bomb(path, name, arguments.bomb_mb << 20)
            start = time.perf_counter()
            limits = [str(arguments.memory_limit_mb or "-"), str(arguments.address_space_mb or "-")]
            cgroup = ["-", "-"]
            if arguments.cgroup_mb is not None:
                cgroup = [os.path.join(folder, "cgroup"), os.path.join(folder, "mount")]
                with open(cgroup[0], "w") as membership:
                    membership.write("0::/job\n")
                os.makedirs(os.path.join(cgroup[1], "job"), exist_ok=True)
                for file, value in (("memory.max", arguments.cgroup_mb << 20), ("memory.current", 0)):
                    with open(os.path.join(cgroup[1], "job", file), "w") as written:
                        written.write(str(value) + "\n")
            child = subprocess.Popen([sys.executable, "-c", _CHILD, path] + limits + cgroup, stdout=subprocess.PIPE,
                                     text=True)
            peak = 0.0
            while child.poll() is None:
                peak = max(peak, _peak_rss(child.pid) or 0.0)
                if time.perf_counter() - start > arguments.timeout:
                    child.kill()
                    break
                time.sleep(0.05)
            out = child.communicate()[0].strip()
            seconds = time.perf_counter() - start
            out = out or ("killed after the timeout" if child.returncode == -9 else "exit code %d" % child.returncode)
            print(f"{name}: {os.path.getsize(path) / 1e6:.2f} MB inflating to {arguments.bomb_mb} MB: "
                  f"{seconds:.1f} s, peak RSS {peak:.0f} MB: {out}")
            os.remove(path)


if __name__ == "__main__":
    main()
