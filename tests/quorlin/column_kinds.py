"""The kinds of column users have, each as a column of a few hundred rows, and a model of the
suite's tests that reads the table's last column (a number) whatever the others hold."""
import datetime
import decimal

import numpy as np
import pandas as pd

TEXTS = np.array(["hi", "lo", "mid"], dtype=object)


def _stamps(rng, n):
    stamps = pd.Series(pd.Timestamp("2025-01-01") + pd.to_timedelta(rng.integers(0, 300 * 24, n), unit="h"))
    stamps[::17] = pd.NaT
    return stamps


def _far_dates(rng, n, unit):
    """Days of 2015 to 2023 in ``unit``, every 60th row the sentinel 9999-12-31 and every 17th missing."""
    days = np.datetime64("2015-01-01", "D") + rng.integers(0, 3000, n).astype("timedelta64[D]")
    stamps = days.astype("datetime64[%s]" % unit)
    stamps[::60] = np.datetime64("9999-12-31", unit)
    stamps[5::17] = np.datetime64("NaT", unit)
    return pd.Series(stamps)


def _gaps(n):
    return np.arange(n) % 11 == 0


def _spans(rng, n):
    return pd.Series(pd.to_timedelta(rng.integers(0, 48, n), unit="h")).mask(_gaps(n))


def _test_rows(n):
    """Whether each row is one of the test rows of the random split the tables get (a fifth of the
    rows, random_state 0)."""
    from sklearn.model_selection import train_test_split

    return np.isin(np.arange(n), train_test_split(np.arange(n), test_size=0.2, shuffle=True, random_state=0)[1])


# name -> column of n rows drawn from rng; "numbers" is the plain case the others are read beside.
KINDS = {
    "numbers": lambda rng, n: pd.Series(rng.normal(size=n)),
    "naive dates": _stamps,
    "zoned dates": lambda rng, n: _stamps(rng, n).dt.tz_localize("UTC").dt.tz_convert("Europe/Berlin"),
    "pyarrow dates": lambda rng, n: _stamps(rng, n).astype("timestamp[ns][pyarrow]"),
    "text": lambda rng, n: pd.Series(rng.choice(TEXTS, n), dtype=object),
    "string[pyarrow]": lambda rng, n: pd.Series(rng.choice(TEXTS, n)).astype("string[pyarrow]"),
    "category": lambda rng, n: pd.Series(rng.choice(TEXTS, n)).astype("category"),
    "Decimal": lambda rng, n: pd.Series([decimal.Decimal(str(round(v, 3))) for v in rng.normal(size=n)],
                                        dtype=object),
    "bool": lambda rng, n: pd.Series(rng.uniform(size=n) > 0.5),
    "nullable integers": lambda rng, n: pd.Series(rng.integers(0, 50, n)).astype("Int64").mask(_gaps(n), pd.NA),
    "nullable floats": lambda rng, n: pd.Series(rng.normal(size=n)).astype("Float64").mask(_gaps(n), pd.NA),
    "pyarrow numbers": lambda rng, n: pd.Series(rng.normal(size=n)).astype("double[pyarrow]").mask(_gaps(n), None),
    # Dates beyond nanoseconds (a 9999-12-31 sentinel for "open-ended" in some rows), in each storage
    # pandas and pyarrow hold them in.
    "far dates in seconds": lambda rng, n: _far_dates(rng, n, "s"),
    "far dates in microseconds": lambda rng, n: _far_dates(rng, n, "us"),
    "far dates in pyarrow": lambda rng, n: _far_dates(rng, n, "us").astype("timestamp[us][pyarrow]"),
    # Python's datetimes, a missing one None.
    "far datetimes as objects": lambda rng, n: pd.Series(_far_dates(rng, n, "us").to_numpy().astype(object),
                                                         dtype=object),
    "durations": _spans,
    # The same spans as Python's timedelta objects (a missing one None), and in pyarrow's storage.
    "Python durations": lambda rng, n: pd.Series([None if pd.isna(v) else v.to_pytimedelta() for v in _spans(rng, n)],
                                                 dtype=object),
    "pyarrow durations": lambda rng, n: _spans(rng, n).astype("duration[us][pyarrow]"),
    # Numbers in the other byte order, as some file readers give them.
    "big-endian integers": lambda rng, n: pd.Series(rng.integers(0, 50, n).astype(">i8")),
    # One value in every train row, others in the test rows: the train split's bins are one value.
    "constant in train": lambda rng, n: pd.Series(np.where(_test_rows(n), rng.normal(size=n), 1.5)),
    # Whole numbers, every third written as text (1, "2", 3, ...): typed numerical, read as those numbers.
    "ints beside numeric text": lambda rng, n: pd.Series(
        [str(v) if i % 3 == 0 else int(v) for i, v in enumerate(rng.integers(0, 40, n))], dtype=object),
}


def _cells(make):
    """A column of general objects whose cells each hold several values, made by ``make`` from a
    whole number (a missing cell every 11th row)."""
    def column(rng, n):
        values = [make(int(v)) for v in rng.integers(0, 4, n)]
        return pd.Series([None if gap else value for gap, value in zip(_gaps(n), values)], dtype=object)
    return column

# Kinds that some roads refuse whole, by name: a column of numbers beside text cannot be sliced, so
# a run over every feature (the weakness panel's) stops at it.
REFUSED_KINDS = {
    "ints and text": lambda rng, n: pd.Series(np.where(rng.uniform(size=n) > 0.3, rng.integers(0, 9, n), "x"),
                                              dtype=object).map(lambda v: v if v == "x" else int(v)),
    # Cells of several values, which no test reads as one number, category or date: refused by name
    # wherever a test reads the column (an active feature, or an inactive column that is named).
    "sets": _cells(lambda v: set(range(v))),
    "lists": _cells(lambda v: list(range(v))),
    "dictionaries": _cells(lambda v: {"k": v}),
}

ALL_KINDS = {**KINDS, **REFUSED_KINDS}


def frame(kind, n, seed=0, regression=False):
    """A table of the column "c" of ``kind``, numbers "x" and the target "y"."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n)
    column = ALL_KINDS[kind](rng, n)
    signal = x + rng.normal(scale=0.5, size=n)
    y = signal if regression else (signal > 0).astype(int)
    return pd.DataFrame({"c": column, "x": x, "y": y})


def last_column(rows):
    """The last column of the rows as numbers: the models below read "x" alone."""
    return np.asarray(np.asarray(rows, dtype=object)[:, -1:], dtype=float)
