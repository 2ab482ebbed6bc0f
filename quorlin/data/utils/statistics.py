"""Descriptive statistics of a table and of its columns by feature type."""
import numbers

import numpy as np
import pandas as pd

from quorlin.data._dates import to_dates
from quorlin.data.utils.checks import check_inf, check_nan, duplicate_flags, non_numeric_flags
from quorlin.utils.constants import CATEGORICAL, DATE, MIXED, NUMERICAL

_QUANTILES = (0.0, 0.25, 0.5, 0.75, 1.0)
_QUANTILE_KEYS = ("min", "25%", "median", "75%", "max")


def analyze_overview(data, feature_types=None):
    """Whole-table figures: sizes, type counts, repeated rows, missing and infinite cells.

    The "(%)" entries are percents of all cells (rows times columns), from 0 to 100.
    """
    missing = check_nan(data)
    infinite = check_inf(data)
    frame = pd.DataFrame(data)
    repeated = 0 if frame.empty else int(duplicate_flags(frame).sum())
    types = list(feature_types) if feature_types is not None else []
    n_cells = missing.size

    def percent(count):
        # The count times 100 first: 7 cells of 100 give 7.0, not 7.000000000000001.
        return float(100.0 * count / n_cells) if n_cells else float("nan")

    return {
        "samples": int(missing.shape[0]),
        "features": int(missing.shape[1]),
        "numerical": sum(1 for t in types if t == NUMERICAL),
        "categorical": sum(1 for t in types if t == CATEGORICAL),
        "mixed": sum(1 for t in types if t == MIXED),
        "date": sum(1 for t in types if t == DATE),
        "duplicated": repeated,
        "missing cells": int(missing.sum()),
        "missing cells (%)": percent(int(missing.sum())),
        "infinite cells": int(infinite.sum()),
        "infinite cells (%)": percent(int(infinite.sum())),
    }


def _numeric_summary(values):
    """unique, mean, population std and linear quantiles of the finite values.

    A column without any finite value gives NaN for the mean, the std and every quantile.
    """
    values = np.asarray(values, dtype=np.float64)
    values = values[np.isfinite(values)]
    if values.size == 0:
        summary = {"unique": 0, "mean": float("nan"), "std": float("nan")}
        summary.update({key: float("nan") for key in _QUANTILE_KEYS})
        return summary
    mean = values.sum() / values.size
    summary = {
        "unique": int(np.unique(values).size),
        "mean": float(mean),
        "std": float(np.sqrt(np.mean((values - mean) ** 2))),
    }
    for key, q in zip(_QUANTILE_KEYS, np.quantile(values, _QUANTILES)):
        summary[key] = float(q)
    return summary


def _sort_key(value):
    # Numbers before texts, each kind in its own ascending order; only used when the
    # values of one column cannot be compared with each other.
    if isinstance(value, (numbers.Number, np.number)) and not isinstance(value, bool):
        return (0, float(value), "")
    return (1, 0.0, str(value))


def _hashed_counts(values):
    """Distinct values of an array of general objects, ascending, with their counts, or None
    where ``np.unique`` could answer otherwise. Counted by hashing, only the distinct values
    sorted: the answer of ``np.unique``, which sorts every entry, when the values are all texts,
    all integers or all floats, not zeros of both signs (equal values of those are alike; a zero
    and a negative zero are equal but not alike)."""
    if values.dtype != object or values.size == 0:
        return None
    codes, uniques = pd.factorize(values)
    kinds = {type(value) for value in uniques}
    if len(kinds) != 1 or not kinds <= {str, int, float}:
        return None
    if float in kinds:
        zero = np.flatnonzero(uniques == 0.0)
        if zero.size and np.unique(np.signbit(values[codes == zero[0]].astype(np.float64))).size > 1:
            return None
    order = np.argsort(uniques, kind="stable")
    return uniques[order], np.bincount(codes, minlength=len(uniques))[order]


def _category_counts(values):
    """Distinct values in ascending order with their counts."""
    values = np.asarray(values)
    try:
        hashed = _hashed_counts(values)
        categories, counts = hashed if hashed is not None else np.unique(values, return_counts=True)
    except TypeError:
        codes, uniques = pd.factorize(pd.Series(values, dtype=object))
        raw_counts = np.bincount(codes, minlength=len(uniques))
        order = sorted(range(len(uniques)), key=lambda i: _sort_key(uniques[i]))
        categories = np.empty(len(order), dtype=object)
        categories[:] = [uniques[i] for i in order]
        counts = raw_counts[order] if order else np.zeros(0, dtype=np.int64)
    counts = np.asarray(counts, dtype=np.int64)
    total = counts.sum()
    percentage = counts / total if total else np.zeros(0, dtype=np.float64)
    return categories, counts, percentage


def _flags(data):
    return check_nan(data).ravel(), check_inf(data).ravel()


def analyze_numerical(name, data):
    """Summary of a numerical column; valid values are those neither missing nor infinite."""
    missing, infinite = _flags(data)
    values = np.asarray(data).ravel()
    record = {"type": NUMERICAL, "name": name, "missing": int(missing.sum()), "inf": int(infinite.sum())}
    record.update(_numeric_summary(values[~(missing | infinite)]))
    return record


def analyze_categorical(name, data):
    """Summary of a categorical column: categories with counts and shares, and the top three."""
    missing = check_nan(data).ravel()
    values = np.asarray(data).ravel()[~missing]
    categories, counts, percentage = _category_counts(values)
    record = {
        "type": CATEGORICAL,
        "name": name,
        "missing": int(missing.sum()),
        "unique": int(len(categories)),
        "categories": categories,
        "counts": counts,
        "percentage": percentage,
    }
    # Equal counts: the later category ranks first (reverse of a stable ascending sort).
    ranking = np.argsort(counts, kind="stable")[::-1]
    for rank, idx in enumerate(ranking[:3], start=1):
        record["top%d" % rank] = categories[idx]
        record["top%d-counts" % rank] = int(counts[idx])
    return record


def analyze_mixed(name, data):
    """Summary of a mixed column: numeric statistics of its numeric part, counts of the rest."""
    frame = pd.DataFrame(np.asarray(data).reshape(-1, 1), columns=[name])
    missing, infinite = _flags(frame)
    kept = frame.iloc[:, 0][~(missing | infinite)]
    non_numeric = non_numeric_flags(kept)
    numeric_part = kept.values[~non_numeric].astype(np.float64)
    categories, counts, percentage = _category_counts(kept.values[non_numeric])
    record = {"type": MIXED, "name": name, "missing": int(missing.sum()), "inf": int(infinite.sum())}
    record.update(_numeric_summary(numeric_part))
    record.update({"categories": categories, "counts": counts, "percentage": percentage})
    return record


def analyze_date(name, data):
    """Summary of a date column: unreadable entries count as missing."""
    if isinstance(data, pd.DataFrame):
        data = pd.Series(data.values.ravel(), name=name)
    elif isinstance(data, np.ndarray):
        data = pd.Series(data.ravel(), name=name)
    # A column held as dates is read as it is: reading it again, stamp by stamp, gives the same.
    stamps = (data if pd.api.types.is_datetime64_any_dtype(getattr(data, "dtype", None))
              else pd.Series(to_dates(data)))
    valid = stamps[stamps.notna()]
    record = {"type": DATE, "name": name, "missing": int(stamps.isna().sum())}
    if valid.empty:
        record.update({"unique": 0, "min": None, "max": None, "range_days": None})
        return record
    low, high = valid.min(), valid.max()
    record.update({"unique": int(valid.nunique()), "min": low, "max": high, "range_days": int((high - low).days)})
    return record
