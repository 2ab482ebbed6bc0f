"""Information scorer on 100,000 rows: the native path-gain walk against decision_path.

Runs the regression information scorer once (5 folds, each fold's forest fitted on
80,000 rows and scoring the 20,000 held-out rows) with the native walk over the
trees' node arrays that it uses. The path-gain step of every fold is then timed again
with the native walk at 1, 2 and all threads (best of three) and with the reference
that builds each tree's decision-path matrix and multiplies it by the node gains
(single-threaded, as scikit-learn runs it); both must agree exactly. Prints the
scorer's time, the step's times and the ratios; the aim is at least 10x.

    /root/.quorlin-venv/bin/python benchmarks/bench_path_gain.py [--rows 100000] [--trees 60]
"""
import argparse
import os
import time

import numpy as np

from lumaplot._threads import THREADS_VARIABLE, native_threads
from quorlin.testsuite.utils.amif import rf_mi


def decision_path_sums(trees, gains, X):
    total = np.zeros(len(X))
    for tree, gain in zip(trees, gains):
        total += tree.decision_path(X) @ gain
    return total


def best_of(func, repeats=3):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = func()
        times.append(time.perf_counter() - start)
    return result, min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--trees", type=int, default=60)
    args = parser.parse_args()

    rng = np.random.default_rng(0)
    X = rng.normal(size=(args.rows, 8))
    y = np.sin(X[:, 0]) * 2 + X[:, 1] * X[:, 2] + np.abs(X[:, 3]) + rng.normal(scale=0.3, size=args.rows)
    threads = native_threads()
    print(f"{args.rows} rows x 8 features, 5 folds, {args.trees} trees per fold, {threads} threads")

    # Keep each fold's trees, gains and held-out rows as the scorer hands them to the walk.
    folds = []
    native_walk = rf_mi._path_gain_sums

    def recording_walk(trees, gains, X_hold):
        folds.append((list(trees), list(gains), X_hold))
        return native_walk(trees, gains, X_hold)

    rf_mi._path_gain_sums = recording_walk
    try:
        start = time.perf_counter()
        rf_mi.RFMIRegressor(n_estimators=args.trees).fit_scores(X, y)
        run = time.perf_counter() - start
    finally:
        rf_mi._path_gain_sums = native_walk
    print(f"scorer run (native path gains)   {run:8.2f} s")

    native = {count: 0.0 for count in sorted({1, min(2, threads), threads})}
    reference = 0.0
    setting = os.environ.get(THREADS_VARIABLE)
    for trees, gains, X_hold in folds:
        for count in native:
            os.environ[THREADS_VARIABLE] = str(count)  # read afresh at every kernel call
            got, seconds = best_of(lambda: native_walk(trees, gains, X_hold))
            native[count] += seconds
        if setting is None:
            os.environ.pop(THREADS_VARIABLE)
        else:
            os.environ[THREADS_VARIABLE] = setting
        start = time.perf_counter()
        expected = decision_path_sums(trees, gains, X_hold)
        reference += time.perf_counter() - start
        assert np.array_equal(got, expected), "native walk and decision_path disagree"
    print(f"path-gain step, decision_path    {reference:8.3f} s")
    for count, seconds in native.items():
        print(f"path-gain step, native {count:2d} thr.   {seconds:8.3f} s   ratio {reference / seconds:6.1f}x")


if __name__ == "__main__":
    main()
