"""``load_csv`` against pandas' ``read_csv`` of the same file, side by side.

Two CSV files of small rows are written: "numbers" (two integer columns, a float and a 0/1
target) and "text" (the same with a text of four levels, as a table of short records holds).
Then, for each, pandas reads it and a data set loads it, ``--repeat`` times each, side by side
(each first in turn).
Printed: the best seconds of each and their ratio; the goal is a load within 1.15x pandas'
own time.

    python benchmarks/bench_load_csv.py [--rows 10000000] [--repeat 3] [--tables numbers text]
                                        [--profile]

``--profile`` prints the 25 costliest calls of one load (cProfile, cumulative time) instead.
"""
import argparse
import os
import tempfile
import time

import numpy as np
import pandas as pd


def _write(path, rows, table):
    rng = np.random.default_rng(0)
    columns = {
        "a": rng.integers(0, 1000, rows),
        "b": rng.integers(-50, 50, rows),
        "x": np.round(rng.normal(size=rows), 3),
    }
    if table == "text":
        columns["k"] = np.array(["red", "green", "blue", "grey"])[rng.integers(0, 4, rows)]
    columns["y"] = rng.integers(0, 2, rows)
    pd.DataFrame(columns).to_csv(path, index=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--tables", nargs="+", choices=("numbers", "text"), default=("numbers", "text"))
    parser.add_argument("--profile", action="store_true")
    arguments = parser.parse_args()
    for table in arguments.tables:
        _measure(arguments, table)


def _measure(arguments, table):
    from quorlin.data.base import DataSetBase

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "rows.csv")
        _write(path, arguments.rows, table)
        print(f"{table}: {arguments.rows:,} rows, {os.path.getsize(path) / 1e6:.0f} MB")
        if arguments.profile:
            import cProfile
            import pstats

            profile = cProfile.Profile()
            profile.enable()
            DataSetBase().load_csv(path)
            profile.disable()
            pstats.Stats(profile).sort_stats("cumulative").print_stats(25)
            return
        readers = {"read_csv": lambda: pd.read_csv(path), "load_csv": lambda: DataSetBase().load_csv(path)}
        best = dict.fromkeys(readers, float("inf"))
        for round_ in range(arguments.repeat):
            # Each goes first in turn: the second of a round finds the memory the first freed.
            for name in sorted(readers, reverse=bool(round_ % 2)):
                start = time.perf_counter()
                readers[name]()
                best[name] = min(best[name], time.perf_counter() - start)
        print(f"  read_csv {best['read_csv']:.2f} s, load_csv {best['load_csv']:.2f} s, "
              f"ratio {best['load_csv'] / best['read_csv']:.2f} (goal at most 1.15)")


if __name__ == "__main__":
    main()
