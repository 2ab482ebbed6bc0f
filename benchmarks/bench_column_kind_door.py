"""The column-kind door on the roads every test walks: the load of the table (where columns whose
storage hides their kind are held as that kind), reading a split's features (``train_x``) of a
table whose arrays are general objects (a text column beside numbers, and a numerical column that
holds numbers written as text, which the door reads as those numbers), the whole-table slicing
test (every column is binned, but for a column of cells of several values) and the drift test.

Each road is timed ``--repeat`` times in processor time; the median is printed. Run it on the code
before and after a change of the door to compare (the goal is at most 1.05 times).

Run: python benchmarks/bench_column_kind_door.py [--rows N] [--features P] [--repeat R]
"""
import argparse
import os
import statistics
import tempfile
import time
import warnings

import numpy as np
import pandas as pd


def make_table(rows, n_features, numbers_as_text, seed=0):
    rng = np.random.default_rng(seed)
    table = pd.DataFrame(rng.normal(size=(rows, n_features)), columns=["x%d" % j for j in range(n_features)])
    table["colour"] = rng.choice(np.array(["red", "green", "blue"], dtype=object), rows)
    whole = rng.integers(0, 500, rows)
    table["count"] = pd.Series([str(v) if numbers_as_text and i % 3 == 0 else int(v) for i, v in enumerate(whole)],
                               dtype=object)
    table["y"] = (table["x0"] + rng.normal(size=rows) > 0).astype(int)
    return table


def make_data_set(table):
    from quorlin import DataSet

    ds = DataSet(name="kind door")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ds.load_dataframe(table)
    ds.set_target("y")
    ds.set_random_split(random_state=0)
    return ds


def timed(call, repeat):
    times = []
    for _ in range(repeat):
        start = time.process_time()
        call()
        times.append(time.process_time() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--features", type=int, default=20)
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()
    os.environ.setdefault("MLFLOW_HOME", tempfile.mkdtemp())
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import FunctionTransformer

    from quorlin import TestSuite

    for numbers_as_text in (False, True):
        table = make_table(args.rows, args.features, numbers_as_text)
        ds = make_data_set(table)
        numbers = FunctionTransformer(lambda rows: np.asarray(np.asarray(rows)[:, :2], dtype=float))
        model = make_pipeline(numbers, LogisticRegression()).fit(ds.train_x, ds.train_y)
        roads = {
            "load, target, split (%d rows)" % len(table): lambda: make_data_set(table),
            "train_x (%d rows)" % len(ds.train_idx): lambda: ds.train_x,
            "diagnose_slicing_overfit": lambda: TestSuite(ds, model).diagnose_slicing_overfit(features="x1"),
            "data_drift_test (PSI)": lambda: ds.data_drift_test(),
        }
        print("A column of whole numbers%s:" % (", every third written as text" if numbers_as_text else ""))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            TestSuite(ds, model).diagnose_slicing_overfit(features="x1")  # warm: imports, first native calls
            for label, call in roads.items():
                print("  %-34s %8.4f s" % (label, timed(call, args.repeat)))


if __name__ == "__main__":
    main()
