"""Accuracy table and model-zoo training and leaderboard on a 100,000-row table, before and after.

"after" is the code as it stands: each split's predictions are asked of the model once per
call and kept for every metric and chart, and the active rows of a split are kept until the
split changes. "before" runs the same code with both switched off, which is the earlier path:
every metric asks the model again and every access rebuilds the split's rows. Both run in
this one process on the same fitted models; the script prints the time of each side, their
ratio and how often the models were asked for predictions (for the zoo, the time of training
less the fits that each log's "Duration" records, so that the scoring is what is compared).

    OMP_NUM_THREADS=2 $QUORLIN_VENV/bin/python benchmarks/bench_accuracy_zoo.py
"""
import contextlib
import os
import tempfile
import time
from collections import Counter

import numpy as np
import pandas as pd

N_ROWS, N_FEATURES, REPEATS = 100_000, 10, 2


@contextlib.contextmanager
def earlier_path():
    """Switch the prediction store and the kept split rows off for the duration."""
    from quorlin.data import base
    from quorlin.testsuite.utils._prediction_cache import SplitPredictions

    keep_on, keep_rows = SplitPredictions.on, base._ActiveRows.rows
    SplitPredictions.on = lambda self, split, X: self.model
    base._ActiveRows.rows = lambda self, raw, inactive: base._ActiveRows._ActiveRows__compute(raw, inactive)
    try:
        yield
    finally:
        SplitPredictions.on, base._ActiveRows.rows = keep_on, keep_rows


@contextlib.contextmanager
def counted(model_classes):
    """Count the outside calls of ``predict`` and ``predict_proba`` on the given classes."""
    calls = Counter()
    depth = [0]
    originals = {}

    def wrap(cls, name):
        original = cls.__dict__[name]

        def method(self, *args, **kwargs):
            if depth[0] == 0:
                calls[name] += 1
            depth[0] += 1
            try:
                return original(self, *args, **kwargs)
            finally:
                depth[0] -= 1

        originals[(cls, name)] = original
        setattr(cls, name, method)

    for cls in model_classes:
        for name in ("predict", "predict_proba"):
            if name in cls.__dict__:
                wrap(cls, name)
    try:
        yield calls
    finally:
        for (cls, name), original in originals.items():
            setattr(cls, name, original)


def best_of(func, repeats=REPEATS):
    best = np.inf
    for _ in range(repeats):
        start = time.perf_counter()
        func()
        best = min(best, time.perf_counter() - start)
    return best


def make_dataset(classification):
    from quorlin import DataSet

    rng = np.random.RandomState(0)
    X = rng.normal(size=(N_ROWS, N_FEATURES))
    signal = X[:, 0] + 0.5 * X[:, 1] - 0.3 * X[:, 2] * X[:, 3]
    frame = pd.DataFrame(X, columns=["x%d" % j for j in range(N_FEATURES)])
    if classification:
        frame["y"] = (signal + rng.normal(scale=0.5, size=N_ROWS) > 0).astype(int)
    else:
        frame["y"] = signal + rng.normal(scale=0.3, size=N_ROWS)
    ds = DataSet(name="bench-" + ("clf" if classification else "reg"))
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.2, random_state=0)
    return ds


def models(classification):
    from quorlin.models import (QoLGBMClassifier, QoLGBMRegressor, QoRandomForestClassifier,
                                QoRandomForestRegressor, QoXGBClassifier, QoXGBRegressor)

    if classification:
        return {
            "xgb": QoXGBClassifier(n_estimators=100, max_depth=4, random_state=0, n_jobs=2),
            "lgbm": QoLGBMClassifier(n_estimators=100, max_depth=4, random_state=0, verbose=-1, n_jobs=2),
            "rf": QoRandomForestClassifier(n_estimators=20, max_depth=8, random_state=0, n_jobs=2),
        }
    return {
        "xgb": QoXGBRegressor(n_estimators=100, max_depth=4, random_state=0, n_jobs=2),
        "lgbm": QoLGBMRegressor(n_estimators=100, max_depth=4, random_state=0, verbose=-1, n_jobs=2),
        "rf": QoRandomForestRegressor(n_estimators=20, max_depth=8, random_state=0, n_jobs=2),
    }


def model_classes(zoo_models):
    return {cls for model in zoo_models.values() for cls in type(model).__mro__}


def report(label, before, after, calls_before, calls_after):
    print("%-46s before %7.3f s   after %7.3f s   x%5.1f   calls %s -> %s"
          % (label, before, after, before / after, dict(calls_before), dict(calls_after)))


def bench_accuracy(classification):
    from quorlin.testsuite.diagnose.accuracy import AccuracyTable

    ds = make_dataset(classification)
    fitted = models(classification)
    for model in fitted.values():
        model.fit(ds.train_x, ds.train_y)
    task = "classification" if classification else "regression"
    for name, model in fitted.items():
        def run():
            return AccuracyTable(dataset=ds, model=model).run()

        with earlier_path():
            before = best_of(run)
            with counted(model_classes({name: model})) as calls_before:
                old = run()
        after = best_of(run)
        with counted(model_classes({name: model})) as calls_after:
            new = run()
        # Equal up to the rounding of threaded tree sums.
        pd.testing.assert_frame_equal(old.table, new.table, rtol=1e-9)
        report("accuracy table, %s, %s" % (task, name), before, after, calls_before, calls_after)


def bench_zoo(classification):
    from quorlin.models.local_model_zoo import LocalModelZoo

    ds = make_dataset(classification)
    task = "classification" if classification else "regression"

    def train_and_board():
        zoo = LocalModelZoo(ds, models=models(classification), experiment_name="bench-zoo")
        start = time.perf_counter()
        zoo.train_all(silent=True)
        board = zoo.leaderboard()
        total = time.perf_counter() - start
        # Each log's "Duration" is the fit alone; the rest of training is scoring.
        fitting = sum(log["Duration"] for log in zoo.run_logs.values())
        return board, total - fitting

    zoo_classes = model_classes(models(classification))
    with earlier_path():
        with counted(zoo_classes) as calls_before:
            old, before = train_and_board()
    with counted(zoo_classes) as calls_after:
        new, after = train_and_board()
    scores = [c for c in new.columns if c.startswith(("train ", "test "))]
    pd.testing.assert_frame_equal(old[scores].astype(float), new[scores].astype(float), rtol=1e-9)
    report("zoo scoring + leaderboard, %s, 3 models" % task, before, after, calls_before, calls_after)


def main():
    os.environ["MLFLOW_HOME"] = tempfile.mkdtemp(prefix="bench-accuracy-zoo-")
    print("%d rows, %d features, 80/20 split; accuracy table best of %d runs; zoo one run, its"
          " time without the fits" % (N_ROWS, N_FEATURES, REPEATS))
    for classification in (True, False):
        bench_accuracy(classification)
    for classification in (True, False):
        bench_zoo(classification)


if __name__ == "__main__":
    main()
