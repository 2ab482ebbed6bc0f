"""Fits at full threads against one thread, with and without ``import quorlin``.

Every case runs in a fresh process, since OpenMP and BLAS read their thread
settings once:

1. The user's own fits: scikit-learn's ``LogisticRegression(max_iter=5000)`` on
   the breast-cancer table and an XGBoost classifier on 20,000 rows, each at
   the default (one thread per core) and with ``OMP_NUM_THREADS``,
   ``OPENBLAS_NUM_THREADS`` and ``MKL_NUM_THREADS`` at 1, each with and without
   ``import quorlin`` first; and at full threads with ``OMP_WAIT_POLICY=PASSIVE``,
   which keeps waiting OpenMP threads from spinning on a busy machine. The aim:
   full threads no slower than one thread, and importing quorlin changes neither.
2. The toolkit's own small fits: ``calibrate_interval`` of a regressor on 130
   rows (two quantile boosting models on 65 rows) and ``calibrate_proba`` of a
   classifier on 130 rows, as shipped (threads bounded by the rows) and with
   the bound lifted, on the machine as found and under a background load of one
   busy process per core. The load average at the start is printed: on a shared
   machine "as found" is not idle. A grid search of a LightGBM classifier (two
   candidates, three folds, 1,500 train rows) runs the same way: lifting the
   bound gives its candidates one thread per core, as LightGBM's own default does.
3. The native kernels at 1, 2, 4, 8 and all threads (``QUORLIN_NUM_THREADS``, which every
   kernel call reads afresh, so one process serves every count): tree unwrapping, the DirectRS
   backfit, the slicing core and the whole slicing test, the GLM-tree fit (its split search),
   and the leaf kernels (proximity, co-occurrence top-k, Hamming distances, co-membership).
   The counts take turns (medians of interleaved repeats), on the machine as found and under a
   background load of one busy process per core; the aim: no count slower than one thread.

    $QUORLIN_VENV/bin/python benchmarks/threads.py [--part user|internal|native] [--no-load]
"""
import argparse
import multiprocessing
import os
import statistics
import subprocess
import sys
import textwrap

REPEATS = 3
TIMEOUT = 60  # seconds per case; a collapsed case is reported as beyond it
ONE_THREAD = {"OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"}
# OpenMP threads that sleep at once when they wait, instead of spinning first.
PASSIVE = {"OMP_WAIT_POLICY": "PASSIVE"}

USER_FITS = {
    "LogisticRegression, breast cancer": """
        from sklearn.datasets import load_breast_cancer
        from sklearn.linear_model import LogisticRegression
        X, y = load_breast_cancer(return_X_y=True)
        def fit():
            LogisticRegression(max_iter=5000).fit(X, y)
    """,
    "XGBClassifier, 20,000 x 20": """
        from sklearn.datasets import make_classification
        from xgboost import XGBClassifier
        X, y = make_classification(n_samples=20000, n_features=20, random_state=0)
        def fit():
            XGBClassifier(n_estimators=100, max_depth=4, random_state=0).fit(X, y)
    """,
}

INTERNAL_FITS = {
    "calibrate_interval, 130 rows": """
        from sklearn.datasets import make_regression
        from quorlin.models import QoXGBRegressor
        X, y = make_regression(n_samples=430, n_features=8, noise=5.0, random_state=0)
        model = QoXGBRegressor(n_estimators=20, max_depth=2, n_jobs=1).fit(X[:300], y[:300])
        def fit():
            model.calibrate_interval(X[300:], y[300:], alpha=0.1)
    """,
    "calibrate_proba, 130 rows": """
        from sklearn.datasets import make_classification
        from quorlin.models import QoXGBClassifier
        X, y = make_classification(n_samples=430, n_features=8, random_state=0)
        model = QoXGBClassifier(n_estimators=20, max_depth=2, n_jobs=1).fit(X[:300], y[:300])
        def fit():
            model.calibrate_proba(X[300:], y[300:])
    """,
    "grid search of LightGBM, 1,500 rows": """
        import os, tempfile
        store = tempfile.TemporaryDirectory()
        os.environ["MLFLOW_HOME"] = store.name
        import pandas as pd
        from sklearn.datasets import make_classification
        from quorlin import DataSet
        from quorlin.models import ModelTuneGridSearch, QoLGBMClassifier
        X, y = make_classification(n_samples=2000, n_features=10, random_state=0)
        frame = pd.DataFrame(X, columns=["x%d" % i for i in range(10)]).assign(y=y)
        ds = DataSet(name="threads")
        ds.load_dataframe(frame)
        ds.set_random_split(test_ratio=0.25, random_state=0)
        ds.set_target("y")
        tuner = ModelTuneGridSearch(ds, QoLGBMClassifier(n_estimators=50, verbose=-1))
        def fit():
            tuner.run({"num_leaves": [7, 15]}, cv=3)
    """,
}

_RUNNER = """
import time
{prelude}
{setup}
times = []
for _ in range({repeats}):
    start = time.perf_counter()
    fit()
    times.append(time.perf_counter() - start)
print(" ".join(repr(t) for t in times))
"""

# Lifts the bound of the internal fits: every row count asks for every core.
_UNBOUNDED = "import quorlin.utils._threads as _t; _t.ROWS_PER_THREAD = 1"


def run_case(setup, prelude="", env_extra=None, repeats=REPEATS):
    """Median seconds of ``fit()`` in a fresh process, or None beyond the time-out."""
    code = _RUNNER.format(prelude=prelude, setup=textwrap.dedent(setup), repeats=repeats)
    env = {k: v for k, v in os.environ.items() if k not in ONE_THREAD}
    env.update(env_extra or {})
    try:
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                              env=env, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None
    if done.returncode != 0:
        raise RuntimeError(done.stderr)
    return statistics.median(float(t) for t in done.stdout.split())


def show(seconds):
    return "> %d s" % TIMEOUT if seconds is None else "%.3f s" % seconds


def _spin():
    parent = os.getppid()
    while os.getppid() == parent:  # ends with its parent, however that ends
        for _ in range(1_000_000):
            pass


class BackgroundLoad:
    """One busy process per core for the duration of a ``with`` block."""

    def __enter__(self):
        self.workers = [multiprocessing.Process(target=_spin, daemon=True)
                        for _ in range(os.cpu_count() or 1)]
        for worker in self.workers:
            worker.start()
        return self

    def __exit__(self, *exc):
        for worker in self.workers:
            worker.terminate()
        for worker in self.workers:
            worker.join()


def user_fits():
    print("User fits (median of %d, fresh process per case, %d cores, load average %.1f)"
          % (REPEATS, os.cpu_count(), os.getloadavg()[0]))
    print("  %-34s %-8s %12s %12s %8s %14s" % ("fit", "quorlin", "full threads", "one thread",
                                               "ratio", "full, passive"))
    for name, setup in USER_FITS.items():
        for prelude, label in (("", "no"), ("import quorlin", "yes")):
            full = run_case(setup, prelude)
            one = run_case(setup, prelude, ONE_THREAD)
            passive = run_case(setup, prelude, PASSIVE)
            ratio = "-" if None in (full, one) else "%.2f" % (full / one)
            print("  %-34s %-8s %12s %12s %8s %14s"
                  % (name, label, show(full), show(one), ratio, show(passive)))


def internal_fits():
    print("\nInternal fits (median of %d; under the added load: one run; load average %.1f)"
          % (REPEATS, os.getloadavg()[0]))
    print("  %-32s %-14s %14s %14s %10s" % ("fit", "machine", "bounded", "unbounded", "speed-up"))

    def speed_up(bounded, unbounded):
        # A run that timed out (None) is at least as slow as the time-out.
        return "-" if bounded is None else ">%.1f" % (TIMEOUT / bounded) if unbounded is None else \
            "%.1f" % (unbounded / bounded)

    for name, setup in INTERNAL_FITS.items():
        bounded = run_case(setup)
        unbounded = run_case(setup, _UNBOUNDED)
        print("  %-32s %-14s %14s %14s %10s" % (name, "as found", show(bounded), show(unbounded),
                                               speed_up(bounded, unbounded)))
        with BackgroundLoad():
            bounded = run_case(setup, repeats=1)
            unbounded = run_case(setup, _UNBOUNDED, repeats=1)
        print("  %-32s %-14s %14s %14s %10s" % (name, "+ load", show(bounded), show(unbounded),
                                               speed_up(bounded, unbounded)))


# --- native kernels ----------------------------------------------------------------------

NATIVE_REPEATS = 3


def _leaf_matrix(rows, trees, depth, seed=0):
    """Leaf indices (int32, rows x trees) of an XGBoost model on a synthetic table."""
    import numpy as np
    import xgboost

    rng = np.random.RandomState(seed)
    X = rng.normal(size=(rows, 10))
    y = np.sin(X[:, 0]) * X[:, 1] + np.abs(X[:, 2]) + 0.3 * rng.normal(size=rows)
    model = xgboost.XGBRegressor(n_estimators=trees, max_depth=depth, learning_rate=0.05, random_state=seed,
                                 n_jobs=os.cpu_count())
    model.fit(X, y)
    return np.ascontiguousarray(model.apply(X).astype(np.int32))


def _native_cases():
    """(name, callable) of every threaded kernel call measured; the set-up is done here, once."""
    import numpy as np
    import pandas as pd

    from lumaplot._threads import native_threads
    from quorlin import _native
    from quorlin.data.base import DataSetBase
    from quorlin.models import QoGLMTreeRegressor, QoXGBRegressor
    from quorlin.models.directrs.core import DirectRSCore
    from quorlin.models.fusekernel._impl.trees import _LeafVocab
    from quorlin.testsuite.diagnose.slicing_accuracy import SlicingAccuracy
    from quorlin.testsuite.interpret.fanova.tree_ensemble import InterpretEnsembleTree
    from quorlin.testsuite.utils import slicing_utils as su

    rng = np.random.RandomState(0)
    cases = []

    # Tree unwrapping: 500 trees of depth 2 on 10,000 x 20.
    X = rng.normal(size=(10_000, 20))
    y = X[:, 0] * X[:, 1] + np.sin(2 * X[:, 2]) + 0.2 * rng.normal(size=len(X))
    names = ["x%d" % j for j in range(X.shape[1])]
    booster = QoXGBRegressor(n_estimators=500, max_depth=2, random_state=0, n_jobs=os.cpu_count()).fit(X, y)
    cases.append(("tree unwrapping, 500 trees", lambda: InterpretEnsembleTree(
        booster, feature_names=names, feature_types=["numerical"] * len(names)).fit(X)))

    # DirectRS backfit: 100 trees of depth 6 on 30,000 x 20.
    Xd = rng.normal(size=(30_000, 20))
    yd = Xd[:, 0] * Xd[:, 1] + np.sin(2 * Xd[:, 2]) + Xd[:, 3:8].sum(axis=1) + 0.3 * rng.normal(size=len(Xd))
    base = QoXGBRegressor(n_estimators=100, max_depth=6, random_state=0, n_jobs=os.cpu_count()).fit(Xd, yd)
    cases.append(("DirectRS fit, 30,000 rows", lambda: DirectRSCore(base).fit(Xd, yd)))

    # Slicing: the segment pass of 20 features with AUC, and the whole test over them.
    n = 100_000
    Xs = rng.normal(size=(n, 20))
    coef = rng.normal(scale=0.5, size=20)
    proba = 1 / (1 + np.exp(-Xs @ coef))
    ys = (rng.rand(n) < proba).astype(float)
    columns = np.ascontiguousarray(Xs.T)
    edges = [np.linspace(c.min(), c.max(), 11) for c in columns]
    targets = (ys, proba, None, False, np.argsort(proba))
    cases.append(("slicing pass, 20 x 100,000", lambda: su._bin_segments(columns, edges, False, targets=targets,
                                                                          return_codes=False)))

    class Logistic:
        name = "logistic"

        def predict_proba(self, data):
            p = 1 / (1 + np.exp(-np.asarray(data, dtype=float) @ coef))
            return np.column_stack([1 - p, p])

        def predict(self, data):
            return (self.predict_proba(data)[:, 1] > 0.5).astype(float)

    frame = pd.DataFrame(Xs, columns=["X%d" % j for j in range(20)])
    frame["y"] = ys.astype(int)
    ds = DataSetBase()
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_task_type("Classification")
    ds.set_test_idx(np.arange(n))
    ds.set_train_idx(np.arange(0))
    cases.append(("slicing test, 20 features", lambda: SlicingAccuracy(ds, Logistic()).run(metric="AUC")))
    cases.append(("slicing test, one pair", lambda: SlicingAccuracy(ds, Logistic()).run(features=("X0", "X1"),
                                                                                         metric="AUC")))

    # GLM tree: the default regressor on 5,000 x 10.
    Xg = rng.uniform(-2, 2, size=(5_000, 10))
    yg = np.where(Xg[:, 0] > 0, 2 * Xg[:, 1], -Xg[:, 2]) + Xg[:, 3] + 0.1 * rng.normal(size=len(Xg))
    cases.append(("GLM-tree fit, 5,000 rows", lambda: QoGLMTreeRegressor().fit(Xg, yg)))

    # Leaf kernels on the leaves of 300 trees of depth 6.
    leaves = _leaf_matrix(6_000, 300, 6)
    queries, train = leaves[:3_000], leaves[3_000:]
    cases.append(("leaf proximity, 3,000 x 3,000", lambda: _native.leaf_proximity(
        queries, train, n_threads=native_threads())))
    cases.append(("leaf co-occurrence top-20", lambda: _native.leaf_cooccurrence_topk(
        queries, train, 20, n_threads=native_threads())))
    cases.append(("leaf Hamming, 3,000 x 3,000", lambda: _native.leaf_hamming(
        queries, train, n_threads=native_threads())))
    wide = leaves.astype(np.int64)
    vocab = _LeafVocab(wide)
    Z = vocab.transform(wide)
    ptr = np.ascontiguousarray(Z.indptr, dtype=np.int64)
    idx = np.ascontiguousarray(Z.indices, dtype=np.int64)
    blocks = np.ascontiguousarray(vocab._off, dtype=np.int64)  # the tree blocks, as the model passes them
    cases.append(("co-membership, 6,000 x 6,000", lambda: _native.comembership(
        ptr, idx, ptr, idx, int(Z.shape[1]), float(leaves.shape[1]), blocks, n_threads=native_threads())))
    return cases


def _thread_counts():
    cores = os.cpu_count() or 1
    return sorted({count for count in (1, 2, 4, 8, cores) if count <= cores})


def _time_counts(func, counts, repeats):
    """Median seconds of ``func`` at every thread count, the counts taking turns.

    The garbage of earlier calls is collected before each timed call: a full collection
    otherwise falls on the same counts turn after turn.
    """
    import gc
    import time

    times = {count: [] for count in counts}
    saved = os.environ.get("QUORLIN_NUM_THREADS")
    try:
        for _ in range(repeats):
            for count in counts:
                os.environ["QUORLIN_NUM_THREADS"] = str(count)
                gc.collect()
                start = time.perf_counter()
                func()
                times[count].append(time.perf_counter() - start)
    finally:
        if saved is None:
            os.environ.pop("QUORLIN_NUM_THREADS", None)
        else:
            os.environ["QUORLIN_NUM_THREADS"] = saved
    return {count: statistics.median(values) for count, values in times.items()}


def native_kernels(with_load=True):
    from threadpoolctl import threadpool_limits

    counts = _thread_counts()
    cases = _native_cases()
    header = "  %-32s" % "kernel" + "".join("%9s" % ("%d thr" % c) for c in counts) + "   slowest/1"
    for label, load in (("as found", False), ("under one busy process per core", True)):
        if load and not with_load:
            continue
        repeats = NATIVE_REPEATS
        print("\nNative kernels, %s (median of %d, seconds; load average %.1f)"
              % (label, repeats, os.getloadavg()[0]))
        print(header)
        context = BackgroundLoad() if load else None
        if context:
            context.__enter__()
        try:
            # The native kernels take the counts; BLAS stays at one thread throughout.
            with threadpool_limits(limits=1):
                for name, func in cases:
                    func()  # warm-up: imports, page-ins, thread pools
                    medians = _time_counts(func, counts, repeats)
                    one = medians[counts[0]]
                    slowest = max(medians[c] / one for c in counts)
                    print("  %-32s" % name + "".join("%9.3f" % medians[c] for c in counts) + "%11.2f" % slowest)
        finally:
            if context:
                context.__exit__(None, None, None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--part", choices=["user", "internal", "native"], default=None)
    parser.add_argument("--no-load", action="store_true", help="skip the runs under a background load")
    args = parser.parse_args()
    if args.part in (None, "user"):
        user_fits()
    if args.part in (None, "internal"):
        internal_fits()
    if args.part in (None, "native"):
        native_kernels(with_load=not args.no_load)


if __name__ == "__main__":
    main()
