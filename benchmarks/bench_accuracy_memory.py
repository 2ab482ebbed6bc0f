"""The accuracy table of an XGBoost wrapper on a million rows: seconds and memory rise.

The table is that of ``bench_scale.py`` (20 numerical features with 2% of their values missing,
three text columns of 5, 50 and 500 levels encoded as ordinals, a 0/1 target), written to a CSV
file and loaded, encoded and split as the main road does; a ``QoXGBClassifier`` (100 trees of
depth 2) is fitted on the train split, with a thread count set (``--threads``) and without one
(the booster then takes the cores other processes leave free), and ``diagnose_accuracy_table()``
runs alone after the fit.

Each repeat of each case runs in a child process of its own, which first walks the same steps
on 2,000 rows unmeasured (imports and first-use costs fall on no figure). The memory rise of a
step is the highest resident memory of the process while it runs above what the process held
when it began (the kernel's high-water mark, reset before the step). Printed per case: the
medians over the repeats of the fit's and the accuracy table's seconds and memory rise, and the
rise against the memory of the data set's table once encoded (``ds.data``). The machine may be
shared: the line "load" says how busy it was.

Garbage is collected before each step. XGBoost's fit leaves its training rows in a reference
cycle of its data iterator, freed by Python's next full collection: when that collection fell
inside the accuracy table (as the timing of the process's allocations decides), the figure was
the table's own peak less those rows (213 MB instead of 368 MB at a million rows, mmap threshold
fixed, in two runs of one code that differed only in a call before the fit). Measured so, the
accuracy table rose by 359 MB (mmap threshold fixed) and 160 MB (the allocator as it is) while a
split's array was taken through a frame of its rows, and by 277 MB and 90 MB once taken column by
column into the array itself.

Memory that the fit freed but the allocator kept (its threads' arenas, blocks below the
allocator's moving mmap threshold) is reused by the accuracy table without a rise, so that the
table's figure swings by 150 MB from run to run with what the fit left behind (255 MB and
405 MB in two runs of one code). Each case therefore runs twice: as a user's process does, and
with the allocator's mmap threshold fixed at 128 kB (``MALLOC_MMAP_THRESHOLD_``), so that large
blocks go back to the system when freed and the figure is the step's own peak.

    python benchmarks/bench_accuracy_memory.py [--rows 1000000] [--repeats 2] [--threads 8]
"""
import argparse
import gc
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bench_scale import PeakMemory, write_table  # the main road's table and memory mark


def child(n_rows, threads, home):
    os.environ["MLFLOW_HOME"] = home
    import warnings

    warnings.simplefilter("ignore")
    from quorlin import DataSet, TestSuite
    from quorlin.models import QoXGBClassifier

    def suite(path, tag):
        ds = DataSet(name=tag)
        ds.load_csv(path)
        ds.set_target("y")
        ds.encode_categorical(features=["text5", "text50", "text500"], method="ordinal")
        ds.preprocess()
        ds.set_random_split(test_ratio=0.2, random_state=0)
        settings = dict(n_estimators=100, max_depth=2, random_state=0)
        if threads:
            settings["n_jobs"] = threads
        model = QoXGBClassifier(**settings)
        return ds, model, lambda: TestSuite(ds, model, name=tag)

    small, path = os.path.join(home, "warm-up.csv"), os.path.join(home, "table.csv")
    write_table(2_000, small, seed=1)
    write_table(n_rows, path)
    ds, model, make = suite(small, "warm-up")
    model.fit(ds.train_x, ds.train_y)
    make().diagnose_accuracy_table()

    memory = PeakMemory()
    ds, model, make = suite(path, "measured")
    # The stored table (a data set of before the private reader hands out the table itself).
    stored = ds._stored("data") if hasattr(ds, "_stored") else ds.data
    figures = {"table_bytes": int(stored.memory_usage(deep=True).sum())}
    del stored
    train_x, train_y = ds.train_x, ds.train_y

    def measured(name, work):
        # What an earlier step left for the collector (XGBoost's fit keeps its training rows in
        # a cycle of its data iterator) is freed first: freed during the step, it would be
        # taken off the step's own peak, by as much as the collector happens to free by then.
        gc.collect()
        memory.reset()
        start_memory = memory.current()
        start = time.perf_counter()
        work()
        figures[name] = {"seconds": time.perf_counter() - start, "rise": memory.peak() - start_memory}

    measured("fit", lambda: model.fit(train_x, train_y))
    del train_x, train_y
    ts = make()
    measured("accuracy", ts.diagnose_accuracy_table)
    print(json.dumps(figures))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=2)
    parser.add_argument("--threads", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--child", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--home", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child is not None:
        child(args.rows, args.child, args.home)
        return
    print("accuracy table of QoXGBClassifier on %d rows, %d repeats; %d cores, load average %.1f %.1f %.1f"
          % ((args.rows, args.repeats, os.cpu_count()) + os.getloadavg()))
    cases = [(threads, fixed) for fixed in (False, True) for threads in (args.threads, 0)]
    for threads, fixed in cases:
        label = ("n_jobs=%d" % threads if threads else "no thread count set") + \
            (", mmap threshold fixed" if fixed else ", the allocator as it is")
        env = dict(os.environ, TQDM_DISABLE="1")
        if fixed:
            env["MALLOC_MMAP_THRESHOLD_"] = str(128 * 1024)
        runs = []
        for _ in range(args.repeats):
            home = tempfile.mkdtemp(prefix="bench-accuracy-memory-")
            try:
                out = subprocess.run([sys.executable, os.path.abspath(__file__), "--rows", str(args.rows),
                                      "--child", str(threads), "--home", home],
                                     env=env, check=True, capture_output=True, text=True)
            finally:
                shutil.rmtree(home, ignore_errors=True)
            runs.append(json.loads(out.stdout.strip().splitlines()[-1]))
        table = runs[0]["table_bytes"]
        print("%s (the encoded table: %.0f MB)" % (label, table / 1e6))
        for step in ("fit", "accuracy"):
            seconds = [run[step]["seconds"] for run in runs]
            rises = [run[step]["rise"] / 1e6 for run in runs]
            print("  %-9s median %6.2f s, memory rise median %6.0f MB = %.2fx the table (all: %s MB)"
                  % (step, statistics.median(seconds), statistics.median(rises), statistics.median(rises) * 1e6 / table,
                     ", ".join("%.0f" % rise for rise in rises)))
    print("load average after: %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()
