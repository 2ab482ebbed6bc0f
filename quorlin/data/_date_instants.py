"""Dates as instants and as numbers: the one reading of a date column that every test which reads
numbers takes, in the unit the dates need.

pandas holds a date in nanoseconds only between 1677-09-21 and 2262-04-11; a date outside (a
9999-12-31 sentinel for "open-ended", a year 1500) is held in microseconds, milliseconds or seconds
(``datetime64[us]`` and the like). Dates are read in nanoseconds when every one of them fits, as
before, and otherwise in the finest unit that holds them all, so that no date a table holds is
lost or read as another.
"""
import datetime
import re

import numpy as np
import pandas as pd

# Nanoseconds in each unit a date can be counted or held in.
_UNIT_NS = {"ns": 1, "us": 1_000, "ms": 1_000_000, "s": 1_000_000_000, "D": 86_400_000_000_000}

# The units pandas holds dates in, finest first.
_HELD_UNITS = ("ns", "us", "ms", "s")


def _finest(stamps):
    """``stamps`` (a DatetimeIndex) in the finest unit that holds every one of them."""
    start = _HELD_UNITS.index(stamps.unit) if stamps.unit in _HELD_UNITS else len(_HELD_UNITS) - 1
    for unit in _HELD_UNITS[:start]:
        try:
            return stamps.as_unit(unit)
        except (OverflowError, pd.errors.OutOfBoundsDatetime):
            continue
    return stamps


def _is_dates_dtype(dtype):
    return isinstance(dtype, pd.DatetimeTZDtype) or (isinstance(dtype, np.dtype) and dtype.kind == "M")


def _arrow_stamps(values):
    """A pyarrow column of dates or time stamps as pandas' dates in the unit it holds; None for
    any other column."""
    arrow = getattr(getattr(values, "dtype", None), "pyarrow_dtype", None)
    if arrow is None:
        return None
    import pyarrow as pa

    if not (pa.types.is_timestamp(arrow) or pa.types.is_date(arrow)):
        return None
    unit = getattr(arrow, "unit", "s") if pa.types.is_timestamp(arrow) else ("ms" if pa.types.is_date64(arrow) else "s")
    tz = getattr(arrow, "tz", None)
    return pd.Series(values).astype(pd.DatetimeTZDtype(unit=unit, tz=tz) if tz else np.dtype("datetime64[%s]" % unit))


def instants(values):
    """``values`` (dates, time stamps or missing values) as a ``DatetimeIndex`` without a time
    zone; stamps of any UTC offset or zone, several of them mixed included, as their instants
    in UTC (a stamp without a zone among them counts as UTC).

    The index is in nanoseconds when every date fits in them, else in the finest unit that holds
    them all (microseconds for Python's datetimes)."""
    arrow = _arrow_stamps(values)
    if arrow is not None:
        values = arrow
    dtype = getattr(values, "dtype", None)
    if _is_dates_dtype(dtype):
        stamps = pd.DatetimeIndex(np.ravel(values) if isinstance(values, np.ndarray) else values)
    else:
        flat = np.asarray(values, dtype=object).ravel()
        aware = any(getattr(stamp, "tzinfo", None) is not None for stamp in pd.unique(flat))
        try:
            stamps = pd.DatetimeIndex(pd.to_datetime(flat, utc=aware))
        except pd.errors.OutOfBoundsDatetime:
            # A date beyond nanoseconds among Python's datetimes or pandas' stamps: read in
            # microseconds, the unit a Python datetime holds.
            stamps = pd.DatetimeIndex(flat, dtype="datetime64[us, UTC]" if aware else "datetime64[us]")
    if stamps.tz is not None:
        stamps = stamps.tz_convert(None)
    return _finest(stamps)


def instant_numbers(values, unit="ns"):
    """``values`` (as for ``instants``) as float numbers of ``unit`` ("ns", "us", "ms", "s" or "D",
    days) since 1970-01-01 in UTC, a missing date NaN: the number that a test reading numbers takes
    for a date, whatever unit the dates are held in."""
    stamps = instants(values)
    counts = np.asarray(stamps.asi8)
    numbers = counts / (_UNIT_NS[unit] / _UNIT_NS[stamps.unit])
    numbers[np.asarray(stamps.isna())] = np.nan
    return numbers


def in_one_unit(columns):
    """Date (or time span) columns (Series) held in one unit, the finest of theirs that holds every
    value of them: pandas stacks them in the finest unit, which a date beyond nanoseconds (a span
    beyond 292 years) overflows."""
    units = sorted({column.dt.unit for column in columns}, key=lambda unit: _UNIT_NS.get(unit, 1))
    if len(units) < 2:
        return list(columns)
    finest = _HELD_UNITS.index(units[0]) if units[0] in _HELD_UNITS else 0
    for unit in _HELD_UNITS[finest:]:
        try:
            return [column.dt.as_unit(unit) for column in columns]
        except (OverflowError, pd.errors.OutOfBoundsDatetime, pd.errors.OutOfBoundsTimedelta):
            continue
    return [column.dt.as_unit(units[-1]) for column in columns]


def objects_as_dates(values, utc=False):
    """Python's datetimes or pandas' stamps (general objects) as pandas' dates,
    ``pandas.to_datetime(values, utc=utc)``; in microseconds, the unit of a Python datetime, when a
    date lies beyond nanoseconds."""
    try:
        return pd.to_datetime(values, utc=utc)
    except pd.errors.OutOfBoundsDatetime:
        stamps = pd.DatetimeIndex(np.asarray(values, dtype=object).ravel(),
                                  dtype="datetime64[us, UTC]" if utc else "datetime64[us]")
        if isinstance(values, pd.Series):
            return pd.Series(stamps, index=values.index, name=values.name)
        return stamps


# A year of four digits that nanoseconds cannot hold (before 1678 or after 2261), in a text.
_FAR_YEAR = re.compile(r"(?<!\d)(?:0\d{3}|1[0-5]\d{2}|16[0-6]\d|167[0-7]|226[2-9]|22[7-9]\d|2[3-9]\d{2}|[3-9]\d{3})(?!\d)")


def _text_date(text, fmt):
    """The date a text beyond nanoseconds writes, read in ``fmt`` (ISO 8601 for "ISO8601", "mixed" or
    None), or None when it reads as none; a date at a UTC offset as its UTC time."""
    try:
        if fmt in (None, "ISO8601", "mixed"):
            stamp = datetime.datetime.fromisoformat(text.strip())
        else:
            stamp = datetime.datetime.strptime(text, fmt)
    except (TypeError, ValueError):
        if fmt not in (None, "mixed"):
            return None
        # An entry read on its own, as pandas reads it (dateutil).
        from dateutil import parser

        try:
            stamp = parser.parse(text)
        except (TypeError, ValueError, OverflowError):
            return None
    if stamp.tzinfo is not None:
        stamp = stamp.astimezone(datetime.timezone.utc).replace(tzinfo=None)
    return stamp


def first_near_entry(entries, positions, looked_at=100):
    """The first of ``positions`` (of text ``entries``, a Series) whose date is not beyond nanoseconds
    by its year, among the first ``looked_at``; the first position when there is none. A format is
    guessed from it: pandas guesses none for a "9999-12-31"."""
    head = entries.iloc[positions[:looked_at]]
    far = head.map(lambda entry: isinstance(entry, str) and _FAR_YEAR.search(entry) is not None).to_numpy(dtype=bool)
    near = np.flatnonzero(~far)
    return positions[near[0]] if near.size else positions[0]


def texts_beyond_nanoseconds(values, read, fmt):
    """``read``, pandas' coercing reading of the texts ``values`` in ``fmt``, with the texts that it
    made missing for their dates lying beyond nanoseconds (a "9999-12-31" sentinel, a year 1500) read
    as those dates, the whole reading then in microseconds; ``read`` itself when it lost none."""
    if (not hasattr(read, "__len__") or getattr(getattr(read, "dtype", None), "tz", None) is not None
            or not len(read)):
        # One stamp (pandas' reading of a single text), stamps at an offset, or none.
        return read
    entries = np.asarray(values, dtype=object).ravel()
    lost = np.asarray(pd.isna(read), dtype=bool).ravel()
    if not lost.any():
        return read
    lost &= ~np.asarray(pd.isna(entries), dtype=bool)
    if not lost.any():
        return read
    # Only texts that write a far year are read again, each distinct one once.
    # Texts alone: a cell of another kind (a list, which cannot be hashed) is no date text.
    candidates = pd.Series(entries[lost], dtype=object)
    texts = pd.Series(pd.unique(candidates[candidates.map(type).eq(str).to_numpy()]), dtype=object)
    far = texts[texts.str.contains(_FAR_YEAR, regex=True).to_numpy(dtype=bool)]
    found = {text: _text_date(text, fmt) for text in far}
    found = {text: stamp for text, stamp in found.items() if stamp is not None}
    if not found:
        return read
    stamps = np.asarray(read, dtype=object).ravel().copy()
    taken = lost & pd.Series(entries, dtype=object).isin(list(found)).to_numpy()
    stamps[taken] = [found[text] for text in entries[taken]]
    held = pd.DatetimeIndex(stamps, dtype="datetime64[us]")
    if isinstance(read, pd.Series):
        return pd.Series(held, index=read.index, name=read.name)
    return held

