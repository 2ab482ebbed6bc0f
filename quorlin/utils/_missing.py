"""Missing values in a computation that cannot take them: rows left out with a warning that
counts them and names their columns, or, when no row is left, an error that says what to do.

A value is missing when pandas counts it as missing (NaN, None, NaT); in a numeric array an
infinite value counts as missing too, since no distance, covariance or cluster centre can be
computed from it either.
"""

import numpy as np
import pandas as pd
from quorlin.utils._warning import QuorlinWarning, warn

IMPUTE_HINT = ("Fill them first (for example with the data set's impute_missing() and preprocess()), "
               "or leave those columns out.")


def missing_cells(X):
    """Boolean matrix of the missing (or, in a numeric array, infinite) cells of a table."""
    if isinstance(X, pd.DataFrame):
        X = X.to_numpy()
    values = np.asarray(X)
    if values.ndim == 1:
        values = values[:, None]
    if values.dtype.kind in "fc":
        return ~np.isfinite(values)
    if values.dtype.kind == "M":
        return np.isnat(values)
    missing = np.asarray(pd.isna(values), dtype=bool)
    if values.dtype == object:
        # Object tables from the data set hold numbers as Python floats. Only present cells are
        # compared: pandas' NA (of a string or nullable column) has no truth value.
        present = values[~missing]
        missing[~missing] = np.asarray((present == np.inf) | (present == -np.inf), dtype=bool)
    return missing


def missing_rows(X):
    """Boolean vector of the rows holding at least one missing (or infinite) value."""
    return missing_cells(X).any(axis=1)


def describe_columns(cells, names):
    """Text naming the columns that hold missing cells, with their counts: 'AGE' (24 rows), ..."""
    counts = cells.sum(axis=0)
    named = ["'" + str(name) + "' (" + str(int(count)) + (" row)" if count == 1 else " rows)")
             for name, count in zip(names, counts) if count > 0]
    return ", ".join(named)


def complete_rows(X, names, purpose, consequence=""):
    """Rows of ``X`` without a missing value, with a warning that counts the others.

    Parameters
    ----------
    X : array-like of shape (n_samples, n_features)
    names : list of str
        Column names, used in the warning.
    purpose : str
        What the rows are left out of, e.g. "the k-means fit of the resilience test".
    consequence : str, default=""
        A sentence appended to the warning (what happens to the rows left out).

    Returns
    -------
    numpy.ndarray of bool
        True for the rows kept.

    Raises
    ------
    ValueError
        When every row holds a missing value, naming the columns.
    """
    cells = missing_cells(X)
    rows = cells.any(axis=1)
    n_missing, n_rows = int(rows.sum()), len(rows)
    if n_missing == 0:
        return ~rows
    columns = describe_columns(cells, names)
    if n_missing == n_rows:
        raise ValueError("Every row holds a missing value, so nothing is left for " + purpose
                         + ". Columns with missing values: " + columns + ". " + IMPUTE_HINT)
    warn(str(n_missing) + " of " + str(n_rows) + " rows hold a missing value (in " + columns
         + ") and are left out of " + purpose + "." + (" " + consequence if consequence else ""),
         QuorlinWarning, stacklevel=3)
    return ~rows

