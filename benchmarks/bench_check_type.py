"""Type detection of a long table with a text ID column: time of ``check_type`` per column kind
and of loading the whole table into a data set.

Distinct texts that are not dates (IDs such as "cust-000123") were once parsed as dates entry by
entry; the date check now gives up on them after a sample. Day-first dates are read in the one
format that reads them all, tried over a short list of formats.

Run: python benchmarks/bench_check_type.py [--rows N]
"""
import argparse
import time
import warnings

import numpy as np
import pandas as pd

from quorlin.data.base import DataSetBase
from quorlin.data.utils.checks import check_type


def make_table(rows, seed=0):
    rng = np.random.default_rng(seed)
    table = pd.DataFrame({
        "id": np.char.add("cust-", np.arange(rows).astype(str)).astype(object),
        "x": rng.normal(size=rows),
        "cat": rng.choice(["red", "green", "blue"], size=rows).astype(object),
        "zip": np.char.zfill(rng.integers(0, 99_999, size=rows).astype(str), 5).astype(object),
        "day": pd.Series(pd.date_range("2000-01-01", periods=rows, freq="min")).dt.strftime("%Y-%m-%d %H:%M"),
        # Day-first dates whose first entries read month-first as well (01/01/2000 ...).
        "day_first": pd.Series(pd.date_range("2000-01-01", periods=rows, freq="h")).dt.strftime("%d/%m/%Y %H:%M"),
    })
    table.loc[rng.choice(rows, rows // 20, replace=False), "id"] = None
    return table


def timed(label, call):
    start = time.perf_counter()
    out = call()
    print("%-44s %8.3f s" % (label, time.perf_counter() - start))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    table = make_table(args.rows)
    print("rows: %d, columns: %d" % table.shape)
    for name in table.columns:
        types, _ = timed("check_type %-10s" % name, lambda: check_type(table[[name]]))
        print("%-44s %s" % ("", types[0]))
    timed("check_type, whole table", lambda: check_type(table))
    ds = DataSetBase(name="bench")
    timed("load_dataframe, whole table", lambda: ds.load_dataframe(table))


if __name__ == "__main__":
    main()
