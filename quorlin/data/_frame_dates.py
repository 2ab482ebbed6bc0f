"""Date columns of tables written by different programs: each table read in a format of its own.

Two files of one data set are often written by two programs, one with ISO dates, the other
day first. Such a column reads as dates table by table, though not in one format for all.
"""
import numpy as np
import pandas as pd

from quorlin.data.utils.checks import _month_first, _parsed, _read_dates, _swapped, _typed_values, other_reading


def _texts(column):
    """The column as the type rules read it, when its present values are all text; else None."""
    column = _typed_values(pd.Series(column).reset_index(drop=True))
    if column.dtype != object or not column.notna().any():
        return None
    if pd.api.types.infer_dtype(column, skipna=True) != "string":
        return None
    return column


def _reads_all(column, dates):
    return not np.asarray(pd.isna(dates)).ravel()[column.notna().to_numpy()].any()


def _day_first(fmt):
    """Whether ``fmt`` writes the day before the month, the year after them."""
    return _month_first(_swapped(fmt)) if isinstance(fmt, str) and "%d" in fmt and "%m" in fmt else False


def table_reading(column, main_fmt):
    """``own_reading`` of a table's column whose present values are all text and none a
    number; None for any other column."""
    texts = _texts(column)
    if texts is None or pd.to_numeric(texts, errors="coerce").notna().any():
        return None
    return own_reading(texts, main_fmt)


def own_reading(column, main_fmt):
    """(dates, format, reads both ways) of a table's text column read in one format of its
    own: ``main_fmt`` when it reads every present entry; else the format that the table's
    entries read in (``_read_dates``), day first where they read both ways and ``main_fmt``
    writes the day first. None when no one format reads them all (the column holds no dates
    in this table)."""
    if main_fmt is not None:
        dates = _parsed(column, main_fmt)
        if _reads_all(column, dates):
            return dates, main_fmt, False
    dates, fmt = _read_dates(column, whole=False)
    if dates is None or not dates.notna().any():
        return None
    other = other_reading(column, fmt, dates)
    if other is not None and _day_first(main_fmt):
        return other[1], other[0], False
    return dates, fmt, other is not None


def frame_dates(column, n_first):
    """The text column of two stacked tables (the first ``n_first`` rows, then the others) read
    as dates, each table in the format of its own, when they read so but not in one format
    together: (datetime Series of the stacked rows, the two formats, [whether each reads both
    ways]); None otherwise (the column is typed as one table's is)."""
    texts = _texts(column)
    if texts is None:
        return None
    first, second = texts.iloc[:n_first], texts.iloc[n_first:]
    if not first.notna().any() or not second.notna().any():
        return None
    if _read_dates(texts, whole=False)[0] is not None:
        # One format reads both tables: the stacked column is a date column as it stands.
        return None
    main = table_reading(first, None)
    if main is None:
        return None
    other = table_reading(second, main[1])
    if other is None:
        return None
    if main[2] and not other[2] and _day_first(other[1]):
        # The train frame's dates read both ways; the test frame's, day first only: the train
        # frame takes that order too.
        swapped = other_reading(first, main[1], main[0])
        if swapped is not None:
            main = (swapped[1], swapped[0], False)
    dates = _stacked(main[0], other[0])
    return dates, (main[1], other[1]), (main[2], other[2])


def _stacked(first, second):
    """Two readings as one datetime Series; stamps at UTC offsets as instants in UTC."""
    first, second = pd.Series(first).reset_index(drop=True), pd.Series(second).reset_index(drop=True)
    zones = {getattr(part.dtype, "tz", None) is not None for part in (first, second)}
    if len(zones) > 1 or (True in zones and str(first.dtype) != str(second.dtype)):
        first, second = (pd.to_datetime(part, utc=True) for part in (first, second))
    return pd.concat([first, second], ignore_index=True)
