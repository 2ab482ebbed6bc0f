"""What the registration guard costs: a model registered for an experiment whose data set has
300,000 rows, against the same registration without the guard.

The table is that of ``bench_register.py`` (20 numerical features with 2% missing values, three
text columns encoded as the README shows, a 0/1 target), split and given to
``exp.data_load``.  A small decision tree is trained on it in a model zoo; each repeat registers
a new model of the zoo three ways, in a fresh tracking home under a temporary folder:

- plain: the zoo's registration proper (``_register_model``), which checks nothing;
- ``exp.register_model``: the experiment's registration, guard included;
- ``zoo.register``: the zoo's public registration (guarded where the toolkit checks it there).

The first guarded registration is the first on the registered version and reads it whole; where the
toolkit keeps what it read (in memory, and beside the store for other processes), the later ones do
not, and a run with nothing in memory shows what another process pays.  It also times the digest
of the train rows that a fit records, where the toolkit takes one.
Prints the worst time of each over the repeats (with the median and every run) and the guard's
cost (a guarded registration less the plain one, worst against worst).  The machine may be
shared: each figure comes with the load average it was measured at.

Two figures follow, each with its goal:

- a data set's registration (``ds.register``), which keeps the split rows' digests beside the
  store, against the same registration without them, repeats taken in turn after one of each
  that no figure counts (first-use costs), on the table of the digests below (``--rows`` rows:
  11 numbers with 2% of their values missing, a text column of 500 levels, a 0/1 target) and on
  the table above (goal: at most 1.3 times, worst against worst);
- the row digests of a table of ``--digest-rows`` rows and 12 columns (11 numbers with 2% of
  their values missing and a text column of 500 levels) with a 0/1 target, against pandas'
  ``hash_pandas_object`` of the same frame: seconds, and the rise of the resident memory above
  what the process held before, in a fresh child process per repeat, against the table's own
  memory (goals: at most 1.5 times the hash, and 0.2 times the table).

    OMP_NUM_THREADS=1 QUORLIN_NUM_THREADS=1 python benchmarks/bench_register_guard.py
    python benchmarks/bench_register_guard.py --rows 300000 --repeats 5 --digest-rows 1000000
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bench_register import table  # the same table as the plain registration's benchmark
from bench_scale import PeakMemory  # the main road's memory mark


def worst(times):
    return "worst %6.3f s (median %.3f s; all: %s)" % (max(times), statistics.median(times),
                                                      ", ".join("%.3f" % t for t in times))


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def run(n_rows, repeats):
    home = tempfile.mkdtemp(prefix="bench-register-guard-")
    os.environ["MLFLOW_HOME"] = home
    try:
        from quorlin import DataSet
        from quorlin.dashboard.experiment import Experiment
        from quorlin.models import QoDecisionTreeClassifier
        from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo

        ds = DataSet(name="bench")
        ds.load_dataframe(table(n_rows))
        ds.set_target("y")
        ds.set_random_split(test_ratio=0.2, random_state=0)
        ds.encode_categorical()
        ds.preprocess()
        experiment = Experiment("bench-guard")
        experiment.data_load(ds, register_name="bench-data")
        zoo = ModelZoo(ds)
        zoo.add_model(QoDecisionTreeClassifier(max_depth=3, random_state=0), name="tree")
        fit_times = [timed(lambda: zoo.train("tree")) for _ in range(repeats)]
        model = zoo.get_model("tree")
        plain, guarded, through_zoo = [], [], []
        for repeat in range(repeats):
            name = "tree%d" % repeat
            zoo.add_model(model, name=name)
            plain.append(timed(lambda: zoo._register_model(
                name, model, register_name="plain-" + name, experiment_id=zoo.experiment_id)))
            guarded.append(timed(lambda: experiment.register_model(name, zoo)))
            through_zoo.append(timed(lambda: zoo.register(name, register_name="zoo-" + name)))
        print("%d rows, %d of them train rows, %d active features" % (ds.shape[0], len(ds.train_idx),
                                                                      len(ds.feature_names)))
        print("  plain registration    " + worst(plain))
        print("  exp.register_model    " + worst(guarded) + "  guard %.3f s (%.1fx plain)"
              % (max(guarded) - max(plain), max(guarded) / max(plain)))
        print("  zoo.register          " + worst(through_zoo) + "  guard %.3f s (%.1fx plain)"
              % (max(through_zoo) - max(plain), max(through_zoo) / max(plain)))
        print("  zoo.train (tree)      " + worst(fit_times))
        print("  (the first exp.register_model is the first guard on this registered version)")
        try:
            from quorlin.utils import _fit_rows
            from quorlin.utils._fit_rows import row_digests
        except ImportError:
            return
        # Another process (a second notebook, a restarted kernel): nothing of the version in memory.
        fresh = []
        for repeat in range(repeats):
            _fit_rows._cache.clear()
            name = "fresh%d" % repeat
            zoo.add_model(model, name=name)
            fresh.append(timed(lambda: experiment.register_model(name, zoo)))
        print("  exp.register_model, nothing in memory  " + worst(fresh) + "  guard %.3f s"
              % (max(fresh) - max(plain)))
        kept = os.path.join(home, "kept-split-rows.npz")
        keep_times = [timed(lambda: _fit_rows.split_rows_of(ds).save(kept, "0" * 32, ds.name, 1))
                      for _ in range(repeats)]
        print("  split rows kept at the data set's registration  " + worst(keep_times)
              + "  (part of each data set registration)")
        X, y, _ = ds.get_X_y_data(dataset="train")
        digest_times = [timed(lambda: row_digests(X, y)) for _ in range(repeats)]
        print("  digest of train rows  " + worst(digest_times) + "  (part of each fit)")
        print("  (%s)" % load())
        register_data_with_and_without_digests(ds, _fit_rows, repeats, "the table above")
        frame, y = digest_table(n_rows)
        twelve = DataSet(name="bench12")
        twelve.load_dataframe(frame.assign(y=y))
        twelve.set_target("y")
        twelve.set_random_split(test_ratio=0.2, random_state=0)
        register_data_with_and_without_digests(twelve, _fit_rows, repeats, "%d rows x 12 columns and a target"
                                               % n_rows)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def register_data_with_and_without_digests(ds, fit_rows, repeats, what):
    """A data set's registration as it is, and with the split rows' digests left out, in turn;
    the first of each is not counted."""
    kept = fit_rows.remember_split_rows
    with_digests, without = [], []
    names = ("with-" + ds.name, "without-" + ds.name)
    for repeat in range(repeats + 1):
        taken = timed(lambda: ds.register(name=names[0], override=repeat > 0))
        fit_rows.remember_split_rows = lambda *args: None
        try:
            left_out = timed(lambda: ds.register(name=names[1], override=repeat > 0))
        finally:
            fit_rows.remember_split_rows = kept
        if repeat:
            with_digests.append(taken)
            without.append(left_out)
    print("  ds.register, %s (%s)" % (what, load()))
    print("    with the split rows' digests   " + worst(with_digests))
    print("    without them                   " + worst(without) + "  -> %.2fx worst, %.2fx median (goal: at most "
          "1.3x)" % (max(with_digests) / max(without), statistics.median(with_digests) / statistics.median(without)))


# ---------------------------------------------------------------------- digests beside a hash

def digest_table(n_rows, seed=0):
    import numpy as np
    import pandas as pd

    rng = np.random.RandomState(seed)
    values = rng.normal(size=(n_rows, 11))
    values[rng.rand(n_rows, 11) < 0.02] = np.nan
    frame = pd.DataFrame(values, columns=["x%d" % i for i in range(11)])
    labels = np.array(["level-%d" % i for i in range(500)], dtype=object)
    frame["text"] = labels[rng.randint(0, 500, size=n_rows)]
    return frame, pd.Series((rng.rand(n_rows) < 0.3).astype(np.int64), name="y")


def measure_one(what, n_rows):
    """In this (fresh) process: seconds and memory rise of one digest or hash of the table."""
    import pandas as pd

    from quorlin.utils._fit_rows import row_digests

    frame, y = digest_table(n_rows)
    whole = pd.concat([frame, y], axis=1)
    call = (lambda: row_digests(frame, y)) if what == "digests" else \
        (lambda: pd.util.hash_pandas_object(whole, index=False))
    pd.util.hash_pandas_object(whole.head(10), index=False)  # first-use costs (imports) fall on no figure
    row_digests(frame.head(10), y.head(10))
    memory = PeakMemory()
    memory.reset()
    before = memory.current()
    start = time.perf_counter()
    call()
    seconds = time.perf_counter() - start
    print(json.dumps({"seconds": seconds, "rise": memory.peak() - before,
                      "table": int(frame.memory_usage(deep=True).sum() + y.memory_usage(deep=True))}))


def digests_beside_hash(n_rows, repeats):
    figures = {"digests": [], "hash": []}
    for _ in range(repeats):
        for what in figures:
            out = subprocess.run([sys.executable, os.path.abspath(__file__), "--measure", what,
                                  "--digest-rows", str(n_rows)], check=True, capture_output=True, text=True)
            figures[what].append(json.loads(out.stdout.strip().splitlines()[-1]))
    table = figures["digests"][0]["table"]
    print("%d rows x 12 columns and a target, %.1f MB as held (%s)" % (n_rows, table / 1e6, load()))
    for what, label in (("digests", "row_digests"), ("hash", "hash_pandas_object")):
        seconds = [f["seconds"] for f in figures[what]]
        rises = [f["rise"] for f in figures[what]]
        print("  %-20s %s   memory rise worst %.1f MB (%.2fx the table)"
              % (label, worst(seconds), max(rises) / 1e6, max(rises) / table))
    seconds = {what: [f["seconds"] for f in runs] for what, runs in figures.items()}
    worst_ratio = max(seconds["digests"]) / max(seconds["hash"])
    median_ratio = statistics.median(seconds["digests"]) / statistics.median(seconds["hash"])
    print("  digests / hash %.2fx worst, %.2fx median (goal: at most 1.5x); digests' memory rise %.2fx the table "
          "(goal: at most 0.2x)" % (worst_ratio, median_ratio, max(f["rise"] for f in figures["digests"]) / table))


def load():
    try:
        return "load average %.1f %.1f %.1f over %d cores" % (os.getloadavg() + (os.cpu_count(),))
    except OSError:
        return "load unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[300_000])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--digest-rows", type=int, default=1_000_000, help="0 leaves the digests beside the hash out")
    parser.add_argument("--measure", choices=["digests", "hash"], help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.measure:
        measure_one(args.measure, args.digest_rows)
        return
    print("threads: QUORLIN_NUM_THREADS=%s OMP_NUM_THREADS=%s"
          % (os.environ.get("QUORLIN_NUM_THREADS", "(every core)"), os.environ.get("OMP_NUM_THREADS", "(unset)")))
    for n_rows in args.rows:
        run(n_rows, args.repeats)
    if args.digest_rows:
        digests_beside_hash(args.digest_rows, args.repeats)


if __name__ == "__main__":
    main()
