"""The main road at growing row counts: time, peak memory and growth exponent of each step.

A synthetic binary-classification table of 20 numerical features (2% of their values
missing) and three text columns of 5, 50 and 500 levels is written to a CSV file; then, on
that table, as a user would walk it: load the file, summarise it (pandas' own description of
the table beside it), encode the text columns (ordinal, as the README's preprocessing does),
split, fit XGBoost (100 trees of depth 2), run the accuracy table, the residual analysis,
slicing, robustness, reliability and the weakness region, interpret the model, register the
data set and register each result.

Each row count runs in a child process of its own (fresh memory and a fresh tracking store
in a temporary folder), which first walks the road on 2,000 rows unmeasured, so that first-use
costs (imports, the store's creation) fall on no step. Peak memory of a step is the highest resident memory of that process
while the step runs, above what it held when the step began (the kernel's high-water mark,
reset before each step; processes a step starts are not counted). Printed per step: seconds
and peak MB at each size, the size of each registered result, and the growth exponents
log(t2 / t1) / log(n2 / n1) between consecutive sizes; an exponent above 1.15 of a step that
takes a second or more is marked "superlinear". Last, the weakness region's seconds and
memory rise against the table's own memory as loaded (its frame, strings included), with its
goals at a million rows: at most 150 s on 8 free cores and a rise of at most 4x the table.

    python benchmarks/bench_scale.py [--rows 10000 100000 1000000] [--threads 8]
                                     [--skip weakness ...] [--keep FOLDER]

Steps: load, summary, pandas describe, encode, split, fit, accuracy, residual, slicing,
robustness, reliability, weakness, interpret, register data, and "register <result>" for each
result. Last, the whole road's peak resident memory (the process's own, not a rise) per size.
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import threading
import time

TESTS = [
    ("accuracy", lambda ts: ts.diagnose_accuracy_table()),
    ("residual", lambda ts: ts.diagnose_residual_analysis(features="x00")),
    ("slicing", lambda ts: ts.diagnose_slicing_accuracy(features="x00")),
    ("robustness", lambda ts: ts.diagnose_robustness()),
    ("reliability", lambda ts: ts.diagnose_reliability()),
    ("weakness", lambda ts: ts.diagnose_weakness_region()),
    ("interpret", lambda ts: ts.interpret_fi()),
]
# Above this exponent a step that takes a second or more is reported as superlinear.
LINEAR = 1.15
# The weakness region's goals at a million rows: seconds on 8 free cores, and the rise of the
# memory as a multiple of the table as loaded.
WEAKNESS_SECONDS, WEAKNESS_MEMORY = 150, 4


def write_table(n_rows, path, seed=0):
    """The synthetic table as a CSV file (pyarrow's writer: its cost is not the road's)."""
    import numpy as np
    import pandas as pd
    import pyarrow as pa
    import pyarrow.csv as pacsv

    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n_rows, 20))
    logit = X[:, 0] + np.sin(2 * X[:, 1]) + X[:, 2] * X[:, 3] - 0.5 * X[:, 4] ** 2
    X[rng.random(X.shape) < 0.02] = np.nan
    frame = pd.DataFrame(X, columns=["x%02d" % j for j in range(20)])
    for levels in (5, 50, 500):
        codes = rng.integers(0, levels, size=n_rows)
        logit += 0.1 * (codes % 7 - 3)
        names = np.array(["level%d_%d" % (levels, k) for k in range(levels)], dtype=object)
        frame["text%d" % levels] = names[codes]
    frame["y"] = (logit + rng.logistic(size=n_rows) > 0).astype(np.int64)
    pacsv.write_csv(pa.Table.from_pandas(frame, preserve_index=False), path)


class PeakMemory:
    """Resident memory of this process: the high-water mark since ``reset``.

    Uses the kernel's own mark (/proc/self/clear_refs, then VmHWM); where that cannot be
    reset, a thread samples the resident size every few milliseconds instead.
    """

    def __init__(self):
        self._sampled = None
        try:
            with open("/proc/self/clear_refs", "w") as handle:
                handle.write("5")
        except OSError:
            self._sampled = 0
            threading.Thread(target=self._sample, daemon=True).start()

    @staticmethod
    def _status(key):
        with open("/proc/self/status") as handle:
            for line in handle:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) * 1024
        return 0

    def _sample(self):
        while True:
            self._sampled = max(self._sampled, self._status("VmRSS"))
            time.sleep(0.005)

    def current(self):
        return self._status("VmRSS")

    def reset(self):
        if self._sampled is None:
            with open("/proc/self/clear_refs", "w") as handle:
                handle.write("5")
        else:
            self._sampled = self.current()

    def peak(self):
        return self._status("VmHWM") if self._sampled is None else max(self._sampled, self.current())


def _table_of(ds):
    # The stored table (a data set of before the private reader hands out the table itself).
    return ds._stored("data") if hasattr(ds, "_stored") else ds.data


def walk(path, threads, skip, step, tag, info=None):
    """The road on the table at ``path``; ``step(name, work)`` runs and measures each step.
    Registrations are named after ``tag``. ``info``, when given, gets "table_bytes": the memory
    of the table as loaded (its frame, strings included), measured outside every step."""
    from quorlin import DataSet, TestSuite
    from quorlin.models import QoXGBClassifier

    state, results = {}, {}

    def load():
        ds = DataSet(name=tag)
        ds.load_csv(path)
        ds.set_target("y")
        state["ds"] = ds

    def encode():
        state["ds"].encode_categorical(features=["text5", "text50", "text500"], method="ordinal")
        state["ds"].preprocess()

    def fit():
        ds = state["ds"]
        model = QoXGBClassifier(n_estimators=100, max_depth=2, random_state=0, n_jobs=threads)
        model.fit(ds.train_x, ds.train_y)
        state["suite"] = TestSuite(ds, model, name=tag)

    step("load", load)
    if info is not None and "ds" in state:
        ds = state["ds"]
        table = _table_of(ds)
        info["table_bytes"] = int(table.memory_usage(deep=True).sum())
        del ds, table
    step("summary", lambda: state["ds"].summary())
    # pandas' own description of the same table, beside the summary.
    step("pandas describe", lambda: _table_of(state["ds"]).describe(include="all"))
    step("encode", encode)
    step("split", lambda: state["ds"].set_random_split(test_ratio=0.2, random_state=0))
    step("fit", fit)
    for name, test in TESTS:
        if name not in skip:
            step(name, lambda test=test, name=name: results.__setitem__(name, test(state["suite"])))
    step("register data", lambda: state["ds"].register(name=tag))
    for name, result in results.items():
        step("register " + name, lambda name=name, result=result: state["suite"].register(tag + "-" + name, result))
    return results


def run_child(n_rows, threads, skip, home):
    """Walk the road once on ``n_rows`` rows, after a walk on a small table that pays every
    first-use cost (imports, the new store); print one JSON line of results."""
    os.environ["MLFLOW_HOME"] = home
    import warnings

    warnings.simplefilter("ignore")
    small, path = os.path.join(home, "warm-up.csv"), os.path.join(home, "table.csv")
    write_table(2_000, small, seed=1)
    write_table(n_rows, path)

    def unmeasured(name, work):
        if name not in skip:
            work()

    walk(small, threads, skip, unmeasured, "warm-up")

    memory = PeakMemory()
    steps = []
    road_peak = [0]

    def measured(name, work):
        if name in skip:
            return
        memory.reset()
        start_memory = memory.current()
        start = time.perf_counter()
        error = None
        try:
            work()
        except Exception as failure:  # a failed step is reported, the road goes on
            error = type(failure).__name__ + ": " + str(failure)[:200]
        seconds = time.perf_counter() - start
        peak = memory.peak()
        road_peak[0] = max(road_peak[0], peak)
        steps.append({"step": name, "seconds": seconds, "peak_mb": (peak - start_memory) / 1e6,
                      "error": error})
        print("  %-22s %8.2f s %9.0f MB%s" % (name, seconds, steps[-1]["peak_mb"], "  " + error if error else ""),
              file=sys.stderr, flush=True)

    info = {}
    results = walk(path, threads, skip, measured, "scale", info)
    sizes = {name: sum(os.path.getsize(os.path.join(folder, file))
                       for folder, _, files in os.walk(os.path.join(home, "mlruns"))
                       for file in files if file == "scale-" + name + ".json")
             for name in results}
    print(json.dumps({"rows": n_rows, "steps": steps, "result_bytes": sizes, "table_bytes": info.get("table_bytes"),
                      "threads": threads, "road_peak_mb": road_peak[0] / 1e6}))


def exponent(n1, t1, n2, t2):
    if t1 <= 0 or t2 <= 0:
        return None
    return math.log(t2 / t1) / math.log(n2 / n1)


def report(runs):
    sizes = [run["rows"] for run in runs]
    names = list(dict.fromkeys(s["step"] for run in runs for s in run["steps"]))
    by = {(run["rows"], s["step"]): s for run in runs for s in run["steps"]}
    head = "%-20s" % "step" + "".join("%12s" % ("%dk s" % (n // 1000)) for n in sizes)
    head += "".join("%12s" % ("%dk MB" % (n // 1000)) for n in sizes)
    head += "".join("%12s" % ("exp %dk" % (n // 1000)) for n in sizes[1:]) + ("  memory exponents" if sizes[1:] else "")
    print(head)
    for name in names:
        cells = [by.get((n, name)) for n in sizes]
        line = "%-20s" % name
        line += "".join("%12s" % ("-" if c is None else "failed" if c["error"] else "%.2f" % c["seconds"])
                        for c in cells)
        line += "".join("%12s" % ("-" if c is None else "%.0f" % c["peak_mb"]) for c in cells)
        flag, memory = "", []
        for (n1, a), (n2, b) in zip(zip(sizes, cells), list(zip(sizes, cells))[1:]):
            e = None if a is None or b is None or a["error"] or b["error"] else exponent(n1, a["seconds"], n2, b["seconds"])
            line += "%12s" % ("-" if e is None else "%.2f" % e)
            if e is not None and e > LINEAR and b["seconds"] >= 1.0:
                flag = "  superlinear"
            m = None if a is None or b is None else exponent(n1, max(a["peak_mb"], 1.0), n2, max(b["peak_mb"], 1.0))
            memory.append("-" if m is None else "%.2f" % m)
        print(line + "  " + " ".join(memory) + flag)
    print()
    print("registered result (MB)" + "".join("%12s" % ("%dk" % (n // 1000)) for n in sizes))
    results = list(dict.fromkeys(name for run in runs for name in run["result_bytes"]))
    for name in results:
        print("%-22s" % name + "".join("%12s" % ("%.2f" % (run["result_bytes"][name] / 1e6)
                                                  if name in run["result_bytes"] else "-") for run in runs))
    print()
    print("weakness region, against its goals at a million rows (8 free cores): at most %d s, and a"
          " memory rise of at most %dx the table as loaded" % (WEAKNESS_SECONDS, WEAKNESS_MEMORY))
    for run in runs:
        weak = next((s for s in run["steps"] if s["step"] == "weakness" and not s["error"]), None)
        table = run.get("table_bytes")
        if weak is None or not table:
            continue
        ratio = weak["peak_mb"] * 1e6 / table
        print("  %8d rows, %d threads: %8.1f s, +%.0f MB = %.1fx the table (%.0f MB)%s"
              % (run["rows"], run.get("threads", 0), weak["seconds"], weak["peak_mb"], ratio, table / 1e6,
                 "" if run["rows"] < 1_000_000 else "  time %s, memory %s" % (
                     "within" if weak["seconds"] <= WEAKNESS_SECONDS else "over",
                     "within" if ratio <= WEAKNESS_MEMORY else "over")))
    print()
    for run in runs:
        print("whole road, %8d rows, %d threads: peak resident memory %.0f MB"
              % (run["rows"], run.get("threads", 0), run.get("road_peak_mb", 0)))
    for run in runs:
        for s in run["steps"]:
            if s["error"]:
                print("%dk rows, %s: %s" % (run["rows"] // 1000, s["step"], s["error"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--threads", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--skip", nargs="*", default=[], help="tests (and their registrations) or other steps "
                        "to leave out, e.g. weakness")
    parser.add_argument("--keep", help="keep each size's table and store in FOLDER/rows-N")
    parser.add_argument("--child", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--home", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child is not None:
        run_child(args.child, args.threads, set(args.skip), args.home)
        return

    print("main road on %s rows, %d threads, %d cores, load average %.1f"
          % (", ".join(str(n) for n in args.rows), args.threads, os.cpu_count(), os.getloadavg()[0]))
    env = dict(os.environ, QUORLIN_NUM_THREADS=str(args.threads), OMP_NUM_THREADS=str(args.threads), TQDM_DISABLE="1")
    runs = []
    for n_rows in sorted(args.rows):
        if args.keep:
            home = os.path.join(os.path.abspath(args.keep), "rows-%d" % n_rows)
            os.makedirs(home, exist_ok=True)
        else:
            home = tempfile.mkdtemp(prefix="bench-scale-")
        print("%d rows:" % n_rows, file=sys.stderr, flush=True)
        child = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", str(n_rows),
                                "--threads", str(args.threads), "--home", home, "--skip", *args.skip],
                               env=env, stdout=subprocess.PIPE, text=True)
        lines = [line for line in child.stdout.splitlines() if line.startswith("{")]
        if child.returncode != 0 or not lines:
            print("%d rows: the run stopped (exit status %d)" % (n_rows, child.returncode))
            continue
        runs.append(json.loads(lines[-1]))
        if not args.keep:
            import shutil

            shutil.rmtree(home, ignore_errors=True)
    if runs:
        report(runs)


if __name__ == "__main__":
    main()
