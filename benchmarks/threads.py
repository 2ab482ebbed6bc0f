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

    /root/.quorlin-venv/bin/python benchmarks/threads.py
"""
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
    while True:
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
    print("  %-32s %-14s %14s %14s" % ("fit", "machine", "bounded", "unbounded"))
    for name, setup in INTERNAL_FITS.items():
        bounded = run_case(setup)
        unbounded = run_case(setup, _UNBOUNDED)
        print("  %-32s %-14s %14s %14s" % (name, "as found", show(bounded), show(unbounded)))
        with BackgroundLoad():
            bounded = run_case(setup, repeats=1)
            unbounded = run_case(setup, _UNBOUNDED, repeats=1)
        print("  %-32s %-14s %14s %14s" % (name, "+ load", show(bounded), show(unbounded)))


def main():
    user_fits()
    internal_fits()


if __name__ == "__main__":
    main()
