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
Prints the best time of each over the repeats and the guard's cost (a guarded registration
less the plain one).  The machine may be shared: the best of the repeats is the figure to read.

    OMP_NUM_THREADS=1 QUORLIN_NUM_THREADS=1 python benchmarks/bench_register_guard.py
    python benchmarks/bench_register_guard.py --rows 300000 --repeats 5
"""
import argparse
import os
import shutil
import tempfile
import time

from bench_register import table  # the same table as the plain registration's benchmark


def best(times):
    return "best %6.3f s (all: %s)" % (min(times), ", ".join("%.3f" % t for t in times))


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
        print("  plain registration    " + best(plain))
        print("  exp.register_model    " + best(guarded) + "  guard %.3f s (%.1fx plain)"
              % (min(guarded) - min(plain), min(guarded) / min(plain)))
        print("  zoo.register          " + best(through_zoo) + "  guard %.3f s (%.1fx plain)"
              % (min(through_zoo) - min(plain), min(through_zoo) / min(plain)))
        print("  zoo.train (tree)      " + best(fit_times))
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
        print("  exp.register_model, nothing in memory  " + best(fresh) + "  guard %.3f s"
              % (min(fresh) - min(plain)))
        kept = os.path.join(home, "kept-split-rows.npz")
        keep_times = [timed(lambda: _fit_rows.split_rows_of(ds).save(kept, "0" * 32, ds.name, 1))
                      for _ in range(repeats)]
        print("  split rows kept at the data set's registration  " + best(keep_times)
              + "  (part of each data set registration)")
        X, y, _ = ds.get_X_y_data(dataset="train")
        digest_times = [timed(lambda: row_digests(X, y)) for _ in range(repeats)]
        print("  digest of train rows  " + best(digest_times) + "  (part of each fit)")
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[300_000])
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    print("threads: QUORLIN_NUM_THREADS=%s OMP_NUM_THREADS=%s"
          % (os.environ.get("QUORLIN_NUM_THREADS", "(every core)"), os.environ.get("OMP_NUM_THREADS", "(unset)")))
    for n_rows in args.rows:
        run(n_rows, args.repeats)


if __name__ == "__main__":
    main()
