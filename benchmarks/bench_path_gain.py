"""Information scorer on 100,000 rows: path gains taken as the forests grow, against decision_path.

Runs the regression information scorer of the weakness region once (5 folds, each fold's forest
fitted on 80,000 rows and scoring the 20,000 held-out rows), the road it takes: each fold's
native forest adds every tree's path gains on the held-out rows as the tree is grown, and is
never held whole. Each fold's step is then timed again at 1, 2 and all threads (best of
--repeats). The reference road fits the same forest and keeps it whole (all threads), then
multiplies each tree's decision-path matrix by its node gains (single-threaded, as scikit-learn
runs it); both must agree exactly. Scoring is a small part of the road's step, too small to
time apart from the fit, so the walk it makes (the native walk of the held-out rows through
each tree, ``apply_trees``) is timed on the kept trees at 1, 2 and all threads against the
decision paths. Prints the scorer's time, the step's times, the reference's, and the ratios;
the aim is a road faster than the reference at all threads, and a walk at least 10x faster
than the decision paths.

    $QUORLIN_VENV/bin/python benchmarks/bench_path_gain.py [--rows 100000] [--trees 60] [--repeats 3]
"""
import argparse
import os
import time

import numpy as np

from lumaplot._threads import THREADS_VARIABLE, native_threads
from quorlin.testsuite.utils.amif import rf_mi
from quorlin.testsuite.utils.amif._forest import NativeForest, apply_trees


def decision_path_sums(trees, X):
    total = np.zeros(len(X))
    for tree in trees:
        total += tree.decision_path(X) @ rf_mi._node_gains(tree)[0]
    return total


def best_of(func, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = func()
        times.append(time.perf_counter() - start)
    return result, min(times)


class _RecordingForest(NativeForest):
    """The scorer's forest, keeping each fold's settings and rows as the scorer hands them over."""

    folds = []

    def fit_path_gains(self, X, y, X_score):
        _RecordingForest.folds.append((self.get_params(), X, y, X_score))
        return super().fit_path_gains(X, y, X_score)


def at_threads(count, func):
    setting = os.environ.get(THREADS_VARIABLE)
    os.environ[THREADS_VARIABLE] = str(count)  # read afresh at every kernel call
    try:
        return func()
    finally:
        if setting is None:
            os.environ.pop(THREADS_VARIABLE)
        else:
            os.environ[THREADS_VARIABLE] = setting


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--trees", type=int, default=60)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()

    rng = np.random.default_rng(0)
    X = rng.normal(size=(args.rows, 8))
    y = np.sin(X[:, 0]) * 2 + X[:, 1] * X[:, 2] + np.abs(X[:, 3]) + rng.normal(scale=0.3, size=args.rows)
    threads = native_threads()
    print(f"{args.rows} rows x 8 features, 5 folds, {args.trees} trees per fold, {threads} threads")

    rf_mi.NativeForest = _RecordingForest
    try:
        start = time.perf_counter()
        rf_mi.RFMIRegressor(n_estimators=args.trees).fit_scores(X, y)
        run = time.perf_counter() - start
    finally:
        rf_mi.NativeForest = NativeForest
    folds = _RecordingForest.folds
    assert len(folds) == 5, "the scorer fitted no forest per fold"
    print(f"scorer run (path gains as the forests grow)   {run:8.2f} s")

    counts = sorted({1, min(2, threads), threads})
    road, walk = dict.fromkeys(counts, 0.0), dict.fromkeys(counts, 0.0)
    kept_fit = reference = 0.0
    for settings, X_fit, y_fit, X_hold in folds:
        for count in counts:
            (got, _), seconds = best_of(
                lambda: at_threads(count, lambda: NativeForest(**settings).fit_path_gains(X_fit, y_fit, X_hold)),
                args.repeats)
            road[count] += seconds
        kept, seconds = best_of(lambda: NativeForest(**settings).fit(X_fit, y_fit), 1)
        kept_fit += seconds
        for count in counts:
            _, seconds = best_of(lambda: at_threads(count, lambda: apply_trees(kept.estimators_, X_hold)), args.repeats)
            walk[count] += seconds
        start = time.perf_counter()
        expected = decision_path_sums(kept.estimators_, X_hold)
        reference += time.perf_counter() - start
        assert np.array_equal(got, expected), "path gains as the trees grow and decision_path disagree"
    for count, seconds in road.items():
        print(f"fit and path gains as trees grow, {count:2d} thr.  {seconds:8.3f} s")
    print(f"reference: forest kept whole, {threads:2d} thr.        {kept_fit:8.3f} s")
    print(f"reference: decision_path scoring, 1 thr.     {reference:8.3f} s")
    whole = kept_fit + reference
    print(f"reference road, both                         {whole:8.3f} s   ratio {whole / road[threads]:6.1f}x "
          f"to the road at {threads} thr.")
    for count, seconds in walk.items():
        ratio = reference / seconds
        print(f"the road's walk of the rows, {count:2d} thr.       {seconds:8.3f} s   ratio {ratio:6.1f}x to decision_path")

if __name__ == "__main__":
    main()
