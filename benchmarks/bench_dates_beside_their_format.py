"""Dates that read several ways beside a table of their own format: 300 generated data sets, each
of a train frame, a test frame and an extra split, one table's dates reading several ways (two-digit
years that read as days, days and months of 12 or less) and another table's, in the same format,
one way only; the third table in that format too or in ISO dates (the frames then held as their
instants); the extra split added before registering or to the registered version loaded back.

Every table should be read as the dates drawn: the table of one reading shows the format. Printed:
the tables read another way, of 300, and the rows read wrong per shape (of 40 each).

    python benchmarks/bench_dates_beside_their_format.py [--sets 300]
"""
import argparse
import collections
import os
import tempfile
import time
import warnings

import numpy as np
import pandas as pd

# Two-digit years after day and month or first, before a month's name; day-first numbers.
_FORMATS = ["%y-%m-%d", "%y/%m/%d", "%y.%m.%d", "%y %b %d", "%d-%m-%y", "%d.%m.%y", "%m/%d/%y", "%d-%b-%y",
            "%d/%m/%Y", "%d.%m.%Y", "%d-%m-%Y"]
_ROWS = 40


def _drawn(fmt, several, rng):
    """Dates whose text in ``fmt`` reads several ways (``several``) or one way only."""
    if "%y" in fmt:
        years = (2001, 2025) if several else (1970, 1999)
        days = 12 if several and rng.random() < 0.5 else 28
    else:
        years, days = (2001, 2025), 12 if several else 28
    dates = pd.Series(pd.to_datetime({"year": rng.integers(years[0], years[1] + 1, _ROWS),
                                      "month": rng.integers(1, 13, _ROWS), "day": rng.integers(1, days + 1, _ROWS)}))
    if not several and "%y" not in fmt:
        dates.iloc[0] = dates.iloc[0].replace(day=25)  # a day above 12 shows the order
    return dates


def _frame(texts):
    return pd.DataFrame({"d": texts, "x": np.linspace(0.0, 1.0, len(texts)), "y": np.arange(len(texts)) % 2})


def one_set(k, rng):
    from quorlin.data.local_dataset import LocalDataSet

    fmt = _FORMATS[rng.integers(len(_FORMATS))]
    splits = ["train", "test", "late"]
    ambiguous, shown = rng.choice(splits, 2, replace=False)
    third = next(split for split in splits if split not in (ambiguous, shown))
    third_fmt = fmt if rng.random() < 0.5 else "%Y-%m-%d"
    when = "after loading back" if rng.random() < 0.5 else "before registering"
    truths = {split: _drawn(fmt, split == ambiguous, rng) for split in splits}
    formats = {split: third_fmt if split == third else fmt for split in splits}
    frames = {split: _frame(truths[split].dt.strftime(formats[split]).astype(object)) for split in splits}
    ds = LocalDataSet("beside")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ds.load_dataframe_train_test(frames["train"], frames["test"])
        ds.set_target("y")
        if when == "after loading back":
            ds.register("beside-" + str(k))
            ds = LocalDataSet("back")
            ds.load_registered_data("beside-" + str(k))
        ds.set_raw_extra_data("late", frames["late"])
    wrong = {}
    for split in splits:
        read = ds.get_data(split, active_sample=split != "late")[:, 0]
        got = pd.DatetimeIndex(pd.to_datetime(pd.Series(read, dtype=object)))
        wrong[split] = int((got != pd.DatetimeIndex(truths[split])).sum())
    shape = (fmt, "ambiguous " + ambiguous, "shown by " + shown, "third in " + third_fmt, when)
    return shape, wrong[ambiguous] + wrong[shown] + wrong[third], wrong[ambiguous]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sets", type=int, default=300)
    parser.add_argument("--seed", type=int, default=20270101)
    arguments = parser.parse_args()
    os.environ["MLFLOW_HOME"] = tempfile.mkdtemp(prefix="quorlin-bench-dates-")
    rng = np.random.default_rng(arguments.seed)
    start = time.perf_counter()
    other_way, by_shape = 0, collections.defaultdict(list)
    for k in range(arguments.sets):
        shape, wrong, _ = one_set(k, rng)
        other_way += wrong > 0
        if wrong:
            by_shape[shape].append(wrong)
    print("tables read another way beside a table of their own format: %d of %d (%.0f s)"
          % (other_way, arguments.sets, time.perf_counter() - start))
    for shape, counts in sorted(by_shape.items(), key=lambda item: -len(item[1])):
        print("  %-60s %d sets, rows wrong %s of %d" % (", ".join(shape), len(counts), counts, _ROWS))


if __name__ == "__main__":
    main()
