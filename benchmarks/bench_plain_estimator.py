"""A plain scikit-learn estimator handed to the test suite, as a user hands one: the time of the
accuracy table and of permutation importance on a 100,000-row table, and of the estimator's own
predict_proba on the test rows, beside them.

The suite tests a plain estimator in the wrapper of its kind, whose checks (columns as at fit,
probabilities in [0, 1]) run before every score. Run this script on a checkout before and after a
change of that door and compare the times (the goal: at most 1.05 times those before). Each time
is the best of ``--repeat`` runs of a new suite (its answers are kept per suite).

Run: OMP_NUM_THREADS=1 python benchmarks/bench_plain_estimator.py [--rows N] [--repeat R]
"""
import argparse
import os
import tempfile
import time
import warnings

import numpy as np
import pandas as pd


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    os.environ.setdefault("MLFLOW_HOME", tempfile.mkdtemp(prefix="bench-plain-"))

    from sklearn.linear_model import LogisticRegression

    from quorlin import DataSet, TestSuite

    rng = np.random.default_rng(0)
    frame = pd.DataFrame(rng.normal(size=(args.rows, 8)), columns=["x%d" % j for j in range(8)])
    frame["y"] = (frame["x0"] - frame["x1"] + rng.normal(size=args.rows) > 0).astype(int)
    ds = DataSet(name="plain")
    ds.load_dataframe(frame)
    ds.set_random_split(random_state=0)
    estimator = LogisticRegression().fit(ds.train_x, ds.train_y)
    estimator.name = "logistic"

    def best(call):
        times = []
        for _ in range(args.repeat):
            start = time.perf_counter()
            call()
            times.append(time.perf_counter() - start)
        return min(times)

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        rows = ds.test_x
        print("rows %d, best of %d" % (args.rows, args.repeat))
        print("estimator's predict_proba  %8.1f ms" % (1e3 * best(lambda: estimator.predict_proba(rows))))
        print("diagnose_accuracy_table    %8.1f ms" % (1e3 * best(
            lambda: TestSuite(ds, estimator, name="plain").diagnose_accuracy_table())))
        print("explain_pfi                %8.1f ms" % (1e3 * best(
            lambda: TestSuite(ds, estimator, name="plain").explain_pfi(n_repeats=2))))


if __name__ == "__main__":
    main()
