"""The input checks of the model base on the main road: ``predict_proba`` of a wrapped
XGBoost classifier against the bare XGBoost estimator it wraps, on the same rows, in one
run.

The wrapper compares the columns with those seen at fit and looks at the values (the
largest and the smallest value of the float columns; the columns with a missing value are
looked at more closely) before the estimator predicts. The two are timed in pairs, one right after the other and
in alternating order, so that a busy spell of a shared machine slows both; the ratio is
the median over the pairs of wrapped time over bare time (processor time of the process,
which with one thread is the work done). The goal is a ratio of at most 1.05. The best
times, and the time of the checks alone, are printed beside it.

Run: python benchmarks/bench_validation.py [--rows N] [--features P] [--trees T]
     [--repeat R] [--threads K]
"""
import argparse
import time

import numpy as np
import pandas as pd

GOAL = 1.05


def make_case(rows, n_features, trees, threads, seed=0):
    from quorlin.models import QoXGBClassifier

    rng = np.random.default_rng(seed)
    X = rng.normal(size=(rows, n_features))
    y = (X[:, 0] + np.sin(X[:, 1]) + X[:, 2] * X[:, 3] + rng.normal(scale=0.5, size=rows) > 0)
    frame = pd.DataFrame(X, columns=["x%d" % j for j in range(n_features)])
    holed = frame.copy()
    # Missing values in a third of the columns, as the built-in tables have them.
    for j in range(0, n_features, 3):
        holed.iloc[rng.choice(rows, size=rows // 20, replace=False), j] = np.nan
    model = QoXGBClassifier(n_estimators=trees, max_depth=4, random_state=0, n_jobs=threads)
    model.fit(frame, y.astype(int))
    return model, {
        "data frame": frame,
        "array": frame.to_numpy(),
        "data frame with missing values": holed,
        "array with missing values": holed.to_numpy(),
    }


def paired_times(bare, wrapped, repeat):
    """Processor times of ``repeat`` pairs of calls, the order alternating between pairs."""
    times = np.empty((repeat, 2))
    for r in range(repeat):
        order = (0, 1) if r % 2 == 0 else (1, 0)
        for i in order:
            call = bare if i == 0 else wrapped
            start = time.process_time()
            call()
            times[r, i] = time.process_time() - start
    return times


def check_time(model, X, repeat):
    """Best processor time of the wrapper's input checks alone."""
    best = np.inf
    for _ in range(repeat):
        start = time.process_time()
        model._check_predict_data(X)
        best = min(best, time.process_time() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--features", type=int, default=10)
    parser.add_argument("--trees", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=31)
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()

    model, inputs = make_case(args.rows, args.features, args.trees, args.threads)
    bare = model.estimator
    print("predict_proba on %d rows, %d features, %d trees, %d thread(s); %d pairs of runs"
          % (args.rows, args.features, args.trees, args.threads, args.repeat))
    print("%-32s %10s %13s %11s %8s %12s" % ("input", "bare (ms)", "wrapped (ms)", "checks (ms)",
                                           "ratio", "best ratio"))
    worst = 0.0
    for label, X in inputs.items():
        np.testing.assert_array_equal(model.predict_proba(X), bare.predict_proba(X))
        times = paired_times(lambda: bare.predict_proba(X), lambda: model.predict_proba(X),
                             args.repeat)
        ratio = float(np.median(times[:, 1] / times[:, 0]))
        best = times.min(axis=0)
        worst = max(worst, ratio)
        print("%-32s %10.2f %13.2f %11.3f %8.3f %12.3f"
              % (label, 1e3 * best[0], 1e3 * best[1], 1e3 * check_time(model, X, args.repeat),
                 ratio, best[1] / best[0]))
    print("worst ratio %.3f (goal: at most %.2f) -> %s"
          % (worst, GOAL, "met" if worst <= GOAL else "NOT met"))


if __name__ == "__main__":
    main()
