"""Dates as instants and as numbers: the one reading of a date column that every test which reads
numbers takes, in the unit the dates need.

pandas holds a date in nanoseconds only between 1677-09-21 and 2262-04-11; a date outside (a
9999-12-31 sentinel for "open-ended", a year 1500) is held in microseconds, milliseconds or seconds
(``datetime64[us]`` and the like). Dates are read in nanoseconds when every one of them fits, as
before, and otherwise in the finest unit that holds them all, so that no date a table holds is
lost or read as another.
"""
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
    """Date columns (Series) held in one unit, the finest of theirs that holds every date of them:
    pandas stacks dates in the finest unit, which a date beyond nanoseconds overflows."""
    units = sorted({column.dt.unit for column in columns}, key=lambda unit: _UNIT_NS.get(unit, 1))
    if len(units) < 2:
        return list(columns)
    finest = _HELD_UNITS.index(units[0]) if units[0] in _HELD_UNITS else 0
    for unit in _HELD_UNITS[finest:]:
        try:
            return [column.dt.as_unit(unit) for column in columns]
        except (OverflowError, pd.errors.OutOfBoundsDatetime):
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


def holds_dates_beyond_nanoseconds(values):
    """Whether ``values`` hold a present date that nanoseconds cannot hold (before 1677-09-21 or
    after 2262-04-11)."""
    return instants(values).unit != "ns"
