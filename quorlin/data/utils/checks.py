"""Feature-type detection and cell checks (missing, infinite, duplicated)."""
import numpy as np
import pandas as pd

from quorlin.utils.constants import CATEGORICAL, DATE, MIXED, NUMERICAL


def is_date_column(series):
    """Whether a column holds dates: a datetime storage type, or texts that all parse as dates."""
    if pd.api.types.is_datetime64_any_dtype(series):
        return True
    if pd.api.types.is_numeric_dtype(series):
        return False
    if pd.to_numeric(series, errors="coerce").notna().any():
        return False
    parsed = pd.to_datetime(series, errors="coerce")
    return bool(parsed.notna().all())


def is_numeric(value):
    """True when ``float(value)`` accepts the value, False when it fails with a value error."""
    try:
        float(value)
    except ValueError:
        return False
    return True


def _column_type(column, n_rows, max_categories):
    if is_date_column(column):
        return DATE
    converted = pd.to_numeric(column, errors="coerce")
    n_missing = int(converted.isna().sum())
    if n_missing == 0:
        return CATEGORICAL if column.nunique() <= max_categories else NUMERICAL
    if column.dtype == "object":
        # Cells missing from the start count as not converting.
        return MIXED if 0 < n_missing < n_rows else CATEGORICAL
    return NUMERICAL


def check_type(df, max_categories=5):
    """Detect the feature type of every column of ``df``.

    Returns ``(ordered_column_types, mixed_values_columns)``: one type per column in
    column order, and for each mixed column that holds non-numeric values the list of
    those values, each once, in order of first appearance.
    """
    n_rows = df.shape[0]
    types = {}
    for i in range(df.shape[1]):
        types[i] = _column_type(df.iloc[:, i], n_rows, max_categories)
    ordered_column_types = [types[i] for i in range(df.shape[1])]

    mixed_values_columns = {}
    for i, column_name in enumerate(df.columns):
        if ordered_column_types[i] != MIXED:
            continue
        column = df.iloc[:, i]
        present = column[column.notna()]
        non_numeric = present[~present.map(is_numeric).astype(bool)]
        if len(non_numeric) > 0:
            mixed_values_columns[column_name] = list(pd.unique(non_numeric))
    return ordered_column_types, mixed_values_columns


def check_nan(data):
    """One flag per cell, true where the cell is missing."""
    return pd.DataFrame(data).isna().values


def check_inf(data):
    """One flag per cell, true where the cell is plus or minus infinity."""
    return pd.DataFrame(data).isin([np.inf, -np.inf]).values


def check_duplicate(data):
    """The rows that occur more than once, every copy included."""
    frame = pd.DataFrame(data)
    return frame[frame.duplicated(keep=False)]
