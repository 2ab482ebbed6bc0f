"""How many fresh processes that read a table through the toolkit end with a status other than 0.

Each run is a fresh Python process that reads one table through one of the toolkit's roads,
writes it out and ends; ``--parallel`` of them run at a time beside ``--busy`` spinning
processes (``while 1: pass``), all pinned to the same cores (``--cores``, as ``taskset -c``
pins them), as a loaded machine or CI gives them little time. An exit that Arrow's thread pool
spoils ends with -6 (SIGABRT, "terminate called without an active exception") after the rows
were written. The roads:

- ``registered``: ``DataSet().load_registered_data(name)`` and the raw table written as CSV (the
  Parquet members of the registered archive);
- ``parquet``: the toolkit's read of one Parquet member alone (``quorlin.utils._arrow.read_parquet``;
  for a toolkit from before it, ``pandas.read_parquet`` of the member's bytes, as its archive read
  them), without the store: a light process, so many more of them exit per second;
- ``head``: the first rows of the registered data set, as the dashboard's preview reads them
  (a Parquet member read in part);
- ``csv``: ``DataSet().load_csv(path)`` of a CSV file, written out again;
- ``arrow``: a frame of pyarrow-backed columns that the user hands to ``load_dataframe``, stored
  as a registration stores it (its typed archive, read back to check it, and its CSV copy) and
  read back.

Prints, per road, the runs, how many ended with a status other than 0 (with the statuses and
the last line of standard error of the first few), how many left an Arrow pool thread behind
(threads that the process started during its reads and that Python does not know, counted in
``/proc/self/task`` before its exit), and the load average. Run it against another copy of
the toolkit with ``--pythonpath`` (a folder holding ``quorlin`` and ``lumaplot``; an editable
install's finder is set aside for it).

    python benchmarks/bench_exit_status.py
    python benchmarks/bench_exit_status.py --runs 600 --roads registered,csv --cores 8-14
"""
import argparse
import collections
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import textwrap
import time

SETUP = """
import sys
import numpy as np, pandas as pd
from quorlin import DataSet

rows = 4000
rng = np.random.default_rng(0)
frame = pd.DataFrame({
    "y": np.arange(rows) % 2,
    **{"x%d" % k: rng.normal(size=rows) for k in range(8)},
    "count": rng.integers(0, 100, rows),
    "region": pd.Series(rng.choice(["NA", "EU", "US", None], rows), dtype=object),
    "grade": pd.Categorical(rng.choice(["a", "b", "c", None], rows)),
    "nullable": pd.array(np.where(rng.random(rows) < 0.1, None, rng.integers(0, 9, rows)), dtype="Int64"),
    "text": pd.array(rng.choice(["u", "v", None], rows), dtype="string"),
    "stamp": pd.date_range("2020-01-01", periods=rows, freq="h", tz="Europe/Paris"),
})
frame.to_csv(sys.argv[1], index=False)
frame.to_parquet(sys.argv[1][:-len("csv")] + "parquet", engine="pyarrow", compression="zstd", index=None)
ds = DataSet(name="exit-probe")
ds.load_dataframe(frame)
ds.set_target("y")
ds.set_random_split(test_ratio=0.2, random_state=0)
ds.register(name="exit-probe", override=True)
"""

# Threads that the process starts during its reads and that Python does not know of: the
# pools of Arrow (and of any other native library) that stay until the exit.
THREADS = """
import os, sys, threading
def _tasks():
    return set(os.listdir("/proc/self/task"))
def _left_behind(before):
    known = {str(thread.native_id) for thread in threading.enumerate()}
    names = []
    for task in _tasks() - before - known:
        try:
            with open("/proc/self/task/%s/comm" % task) as handle:
                names.append(handle.read().strip())
        except OSError:
            pass
    return [name for name in names if name != "jemalloc_bg_thd"]
import numpy, pandas, pyarrow
from quorlin import DataSet
_before = _tasks()
"""

ROADS = {
    "registered": """
ds = DataSet()
ds.load_registered_data("exit-probe")
sys.stdout.write(ds.raw_data.to_csv(index=False))
""",
    "parquet": """
import io
import pandas as pd
try:
    from quorlin.utils._arrow import read_parquet
except ImportError:  # a toolkit from before its one Parquet read: its archive read members so
    read_parquet = lambda content: pd.read_parquet(io.BytesIO(content), engine="pyarrow")
with open(sys.argv[1][:-len("csv")] + "parquet", "rb") as stream:
    sys.stdout.write(read_parquet(stream.read()).to_csv(index=False))
""",
    "head": """
from quorlin.data._dataset.stored import registered_head
staged, _ = registered_head(DataSet(), "exit-probe", "train", 50)
sys.stdout.write(staged.data.to_csv(index=False))
""",
    "csv": """
ds = DataSet()
ds.load_csv(sys.argv[1])
sys.stdout.write(ds.raw_data.to_csv(index=False))
""",
    "arrow": """
import tempfile
import numpy as np, pandas as pd
from quorlin.data._csv_copy import write_csv
from quorlin.data._table_archive import read_archive, write_archive
rows = 4000
user = pd.DataFrame({"y": np.arange(rows) % 2, "x": np.linspace(0, 1, rows), "n": np.arange(rows),
                     "t": ["u", "v", "w", None] * (rows // 4),
                     "d": pd.date_range("2020-01-01", periods=rows, freq="h")}).convert_dtypes(dtype_backend="pyarrow")
ds = DataSet()
ds.load_dataframe(user)
ds.set_target("y")
with tempfile.TemporaryDirectory() as folder:
    record = write_archive(folder + "/tables.zip", {"raw": ds.raw_data}, sync=False)
    write_csv(ds.raw_data, folder + "/raw.csv", sync=False)
    back = read_archive(folder + "/tables.zip", record)["raw"]
sys.stdout.write(back.to_csv(index=False))
""",
}

REPORT = """
sys.stdout.flush()
sys.stderr.write("left behind: %d\\n" % len(_left_behind(_before)))
"""


def _cores(text):
    cores = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cores.update(range(int(first), int(last or first) + 1))
    return cores


def _environment(home, pythonpath):
    env = dict(os.environ, MLFLOW_HOME=home, PYTHONWARNINGS="ignore")
    if pythonpath:
        # The editable install's finder comes before the path: a sitecustomize sets it aside.
        env["PYTHONPATH"] = os.pathsep.join([os.path.join(home, "site"), pythonpath])
        os.makedirs(os.path.join(home, "site"), exist_ok=True)
        with open(os.path.join(home, "site", "sitecustomize.py"), "w") as handle:
            handle.write("import sys\nsys.meta_path[:] = [f for f in sys.meta_path "
                         "if 'editable' not in type(f).__module__]\n")
    return env


def _run(script, argument, env, cores):
    started = subprocess.run([sys.executable, "-c", script, argument], env=env, cwd=env["MLFLOW_HOME"],
                             stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             preexec_fn=lambda: os.sched_setaffinity(0, cores), timeout=600)
    lines = started.stderr.decode("utf-8", "replace").strip().splitlines()
    left = next((int(line.split(":")[1]) for line in reversed(lines) if line.startswith("left behind:")), None)
    return started.returncode, len(started.stdout), left, (lines[-1] if lines else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=600, help="fresh processes per road")
    parser.add_argument("--parallel", type=int, default=7, help="processes at a time")
    parser.add_argument("--busy", type=int, default=7, help="spinning processes beside them")
    parser.add_argument("--cores", default=None, help="cores for all of them (default: the last 7 of this process's)")
    parser.add_argument("--roads", default=",".join(ROADS), help="comma-separated: " + ", ".join(ROADS))
    parser.add_argument("--pythonpath", default=None, help="read through the toolkit in this folder instead")
    args = parser.parse_args()
    cores = _cores(args.cores) if args.cores else set(sorted(os.sched_getaffinity(0))[-7:])
    with tempfile.TemporaryDirectory() as home:
        env = _environment(home, args.pythonpath)
        csv_path = os.path.join(home, "table.csv")
        # From the temporary folder: ``python -c`` looks for modules in its working folder first.
        subprocess.run([sys.executable, "-c", SETUP, csv_path], env=env, cwd=home, check=True,
                       stdout=subprocess.DEVNULL)
        busy = [subprocess.Popen([sys.executable, "-c", "while 1: pass"],
                                 preexec_fn=lambda: os.sched_setaffinity(0, cores)) for _ in range(args.busy)]
        try:
            print("cores %s, %d at a time beside %d spinning; toolkit: %s"
                  % (",".join(map(str, sorted(cores))), args.parallel, args.busy, args.pythonpath or "installed"))
            for road in args.roads.split(","):
                script = THREADS + textwrap.dedent(ROADS[road]) + REPORT
                start = time.perf_counter()
                with concurrent.futures.ThreadPoolExecutor(args.parallel) as pool:
                    results = list(pool.map(lambda _: _run(script, csv_path, env, cores), range(args.runs)))
                failed = [(status, line) for status, _, _, line in results if status != 0]
                left = sum(1 for _, _, count, _ in results if count)
                empty = sum(1 for _, size, _, _ in results if size == 0)
                print("%-10s %d runs in %.0f s: %d ended with a status other than 0 %s, %d left an Arrow pool "
                      "thread behind, %d wrote nothing; load average %.1f"
                      % (road, args.runs, time.perf_counter() - start, len(failed),
                         dict(collections.Counter(status for status, _ in failed)), left, empty,
                         os.getloadavg()[0]))
                for status, line in failed[:3]:
                    print("    status %d: %s" % (status, line[-200:]))
        finally:
            for process in busy:
                process.kill()
                process.wait()


if __name__ == "__main__":
    main()
