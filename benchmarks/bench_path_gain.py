"""Information scorer on 100,000 rows: the native path-gain walk against decision_path.

Runs the regression information scorer once (5 folds, each fold's forest fitted on
80,000 rows) and, for every fold, scores the held-out rows twice: with the native
walk over the trees' node arrays that the scorer uses, and with the reference that
builds each tree's decision-path matrix and multiplies it by the node gains. Both
must agree exactly. Prints the time of the whole scorer run, of both path-gain
steps and their ratio; the aim is at least 10x on the path-gain step.

    /root/.quorlin-venv/bin/python benchmarks/bench_path_gain.py [--rows 100000] [--trees 60]
"""
import argparse
import time

import numpy as np

from quorlin import _native
from quorlin.testsuite.utils.amif import rf_mi


def decision_path_sums(trees, gains, X):
    total = np.zeros(len(X))
    for tree, gain in zip(trees, gains):
        total += tree.decision_path(X) @ gain
    return total


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--trees", type=int, default=60)
    args = parser.parse_args()

    rng = np.random.default_rng(0)
    X = rng.normal(size=(args.rows, 8))
    y = np.sin(X[:, 0]) * 2 + X[:, 1] * X[:, 2] + np.abs(X[:, 3]) + rng.normal(scale=0.3, size=args.rows)

    timings = {"native": 0.0, "reference": 0.0}
    native_walk = rf_mi._path_gain_sums

    def timed_step(trees, gains, X_hold):
        start = time.perf_counter()
        got = native_walk(trees, gains, X_hold)
        timings["native"] += time.perf_counter() - start
        start = time.perf_counter()
        expected = decision_path_sums(trees, gains, X_hold)
        timings["reference"] += time.perf_counter() - start
        assert np.array_equal(got, expected), "native walk and decision_path disagree"
        return got

    print(f"{args.rows} rows x 8 features, 5 folds, {args.trees} trees per fold, "
          f"native threads {_native.max_threads()}")
    rf_mi._path_gain_sums = timed_step
    try:
        start = time.perf_counter()
        rf_mi.RFMIRegressor(n_estimators=args.trees).fit_scores(X, y)
        total = time.perf_counter() - start
    finally:
        rf_mi._path_gain_sums = native_walk
    run = total - timings["reference"]
    print(f"scorer run (native path gains)  {run:8.2f} s")
    print(f"path-gain step, native walk     {timings['native']:8.3f} s")
    print(f"path-gain step, decision_path   {timings['reference']:8.3f} s   "
          f"ratio {timings['reference'] / timings['native']:6.1f}x")
    print(f"scorer run with decision_path   {run - timings['native'] + timings['reference']:8.2f} s")


if __name__ == "__main__":
    main()
