"""The input checks of the model base on the main road: ``predict_proba`` of a wrapped
XGBoost classifier against the bare XGBoost estimator it wraps, on the same rows, in one
run.

The wrapper compares the columns with those seen at fit and looks at the values (one sum
over the float columns; the columns with a missing value are looked at more closely)
before the estimator predicts. The two are timed alternately, each case several times,
and the best times are compared; the goal is a ratio of at most 1.05. Processor time of
the process is the measure (with one thread it is the work done, which other programs on
a shared machine disturb far less than wall time); wall time is printed beside it.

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


def best_times(calls, repeat):
    """Best processor and wall time of each call over ``repeat`` rounds, the calls
    alternating."""
    cpu = [np.inf] * len(calls)
    wall = [np.inf] * len(calls)
    for _ in range(repeat):
        for i, call in enumerate(calls):
            start_cpu, start_wall = time.process_time(), time.perf_counter()
            call()
            cpu[i] = min(cpu[i], time.process_time() - start_cpu)
            wall[i] = min(wall[i], time.perf_counter() - start_wall)
    return cpu, wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--features", type=int, default=10)
    parser.add_argument("--trees", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=25)
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()

    model, inputs = make_case(args.rows, args.features, args.trees, args.threads)
    bare = model.estimator
    print("predict_proba on %d rows, %d features, %d trees, %d thread(s); best of %d runs"
          % (args.rows, args.features, args.trees, args.threads, args.repeat))
    print("%-32s %21s %21s %8s %11s" % ("input", "bare cpu/wall (ms)", "wrapped cpu/wall (ms)",
                                         "ratio", "wall ratio"))
    worst = 0.0
    for label, X in inputs.items():
        np.testing.assert_array_equal(model.predict_proba(X), bare.predict_proba(X))
        cpu, wall = best_times(
            [lambda: bare.predict_proba(X), lambda: model.predict_proba(X)], args.repeat)
        ratio = cpu[1] / cpu[0]
        worst = max(worst, ratio)
        print("%-32s %10.2f/%10.2f %10.2f/%10.2f %8.3f %11.3f"
              % (label, 1e3 * cpu[0], 1e3 * wall[0], 1e3 * cpu[1], 1e3 * wall[1], ratio,
                 wall[1] / wall[0]))
    print("worst ratio %.3f (goal: at most %.2f) -> %s"
          % (worst, GOAL, "met" if worst <= GOAL else "NOT met"))


if __name__ == "__main__":
    main()
