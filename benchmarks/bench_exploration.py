"""Explorations of a 200,000-row table with missing values: time of each call, and of the
same summary statistics from pandas' own ``describe`` for scale.

Run: python benchmarks/bench_exploration.py [--rows N]
"""
import argparse
import time
import warnings

import numpy as np
import pandas as pd

from quorlin.data.base import DataSetBase
from quorlin.data.exploration.base import DataExplorer


def make_table(rows, seed=0):
    rng = np.random.default_rng(seed)
    table = pd.DataFrame({"x%d" % i: rng.normal(size=rows) * (i + 1) for i in range(6)})
    table["cat"] = rng.choice(["red", "green", "blue", "black"], size=rows).astype(object)
    table["code"] = rng.integers(0, 4, size=rows)
    table["y"] = table["x0"] * 2 + rng.normal(size=rows)
    table.loc[rng.choice(rows, rows // 50, replace=False), "x1"] = np.nan
    table.loc[rng.choice(rows, rows // 50, replace=False), "cat"] = np.nan
    return table


def timed(label, call):
    start = time.perf_counter()
    call()
    print("%-44s %8.3f s" % (label, time.perf_counter() - start))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=200_000)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    table = make_table(args.rows)
    ds = DataSetBase(name="bench")
    ds.load_dataframe(table)
    ds.set_feature_type("cat", "categorical")
    ds.set_feature_type("code", "categorical")
    ds.set_target("y")
    explorer = DataExplorer(ds)
    print("rows: %d, columns: %d" % table.shape)
    timed("pandas describe (reference, numbers only)", lambda: table.describe())
    timed("summary", explorer.summary)
    timed("eda_1d density", lambda: explorer.eda_1d("x0"))
    timed("eda_1d histogram", lambda: explorer.eda_1d("x1", plot_type="histogram"))
    timed("eda_1d categories", lambda: explorer.eda_1d("cat"))
    timed("eda_2d scatter, 5,000 sampled rows", lambda: explorer.eda_2d("x0", "y", sample_size=5000))
    timed("eda_2d boxes, all rows", lambda: explorer.eda_2d("cat", "x0"))
    timed("eda_2d joint shares, all rows", lambda: explorer.eda_2d("cat", "code"))
    timed("eda_3d, 1,000 sampled rows", lambda: explorer.eda_3d("x0", "x1", "y", "cat"))
    timed("eda_correlation, all rows", explorer.eda_correlation)
    timed("eda_pca, all rows", explorer.eda_pca)
    timed("eda_umap, 2,000 sampled rows (first: compiles)",
          lambda: explorer.eda_umap(sample_size=2000))
    timed("eda_umap, 2,000 sampled rows", lambda: explorer.eda_umap(sample_size=2000))


if __name__ == "__main__":
    main()
