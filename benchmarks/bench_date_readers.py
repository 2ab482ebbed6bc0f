"""The readers of a date column on a long table: the whole array (``get_data``), the dates read as
dates (``_with_dates``, the drift test's and the dashboard's reader) and as day numbers
(``_dates_as_numbers``, the reader of the weakness region, reliability and resilience), and the
slicing bins of the dates (their edges and one native pass). Dates are read in nanoseconds when
every one fits, else in the unit they need; the time of a table of dates within nanoseconds is
what this watches.

Run: python benchmarks/bench_date_readers.py [--rows N] [--repeat R]
"""
import argparse
import time
import warnings

import numpy as np
import pandas as pd


def best(call, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    from quorlin import DataSet
    from quorlin.data.utils import _bins

    rng = np.random.default_rng(0)
    n = args.rows
    stamps = pd.Series(pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 10 ** 6, n), unit="min"))
    frame = pd.DataFrame({"d": stamps, "t": rng.choice(["a", "b"], n).astype(object), "x": rng.normal(size=n),
                          "y": rng.integers(0, 2, n)})
    ds = DataSet(name="dates")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ds.load_dataframe(frame)
    ds.set_target("y")
    rows = ds.get_data()
    column = rows[:, 0]
    edges = _bins._date_edges(column, "quantile", 10)
    print("rows: %d (a date, a text and a number column, as general objects)" % n)
    for label, call in (
            ("get_data", lambda: ds.get_data()),
            ("_with_dates", lambda: ds._with_dates(rows[:, :1].copy(), ["d"])),
            ("_dates_as_numbers (days)", lambda: ds._dates_as_numbers(rows[:, [0, 2]], ["d", "x"], unit="D")),
            ("slicing edges of the dates", lambda: _bins._date_edges(column, "quantile", 10)),
            ("slicing pass over the dates", lambda: _bins._bin_segments([column], [edges], True, return_codes=False))):
        print("%-30s %8.3f s" % (label, best(call, args.repeat)))


if __name__ == "__main__":
    main()
