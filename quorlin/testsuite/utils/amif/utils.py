"""Helpers over mixed tables shared by the geometry and information scorers.

Columns are sorted into categorical and continuous ones, any two-dimensional
input becomes a data frame of its own, and score vectors become equal-frequency
bin indices (the cells of the weakness-region grid).
"""
import numpy as np
import pandas as pd
from pandas.api.types import is_integer_dtype


def is_categorical(series, max_unique=50):
    """Whether a column counts as categorical.

    Parameters
    ----------
    series : pandas.Series
        The column.
    max_unique : int, default=50
        Largest number of distinct non-missing values an integer column may hold
        and still count as categorical.

    Returns
    -------
    bool
        True for a pandas category column, an object column, or an integer column
        with at most ``max_unique`` distinct values; False otherwise (floats,
        booleans, date-times and string-dtype columns are continuous).
    """
    if isinstance(series.dtype, pd.CategoricalDtype):
        return True
    if series.dtype == object:
        return True
    return bool(is_integer_dtype(series) and series.nunique(dropna=True) <= max_unique)


def split_columns(df, max_cat_unique=50):
    """Split the column labels of ``df`` into (categorical, continuous) lists, each in column order.

    ``max_cat_unique`` is handed to `is_categorical` as its ``max_unique``.
    """
    categorical, continuous = [], []
    for label in df.columns:
        if is_categorical(df[label], max_unique=max_cat_unique):
            categorical.append(label)
        else:
            continuous.append(label)
    return categorical, continuous


def ensure_dataframe(X, columns=None):
    """A new data frame of ``X``.

    A data frame is deep-copied with its own labels (``columns`` is then ignored);
    anything else goes through ``np.asarray`` and must be two-dimensional. Its columns
    are ``columns``, or "x0", "x1", ... when none are given.
    """
    if isinstance(X, pd.DataFrame):
        return X.copy()
    array = np.asarray(X)
    if columns is None:
        columns = ["x" + str(j) for j in range(array.shape[1])]
    return pd.DataFrame(array, columns=columns)


def quantile_bins(values, q=10):
    """Equal-frequency bin index (0 to ``q`` - 1, int64) of each value, in input order.

    With fewer than ``q`` distinct values the values are binned by rank, so ties may
    land in different bins and every bin holds about n / ``q`` values; otherwise by the
    empirical quantiles, a value equal to an inner edge falling into the lower bin.
    """
    v = np.asarray(values, dtype=float)
    n = len(v)
    if len(np.unique(v)) < q:
        ranks = np.argsort(np.argsort(v))
        width = max(1, n / q)
        index = np.floor(ranks / width).astype(np.int64)
    else:
        edges = np.quantile(v, np.linspace(0, 1, q + 1))[1:-1]
        index = np.digitize(v, edges, right=True).astype(np.int64)
    return np.clip(index, 0, q - 1)
