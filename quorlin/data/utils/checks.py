"""Feature-type detection and cell checks (missing, infinite, duplicated)."""
import numpy as np
import pandas as pd

from quorlin.data._dates import _read_dates, _typed_values
from quorlin.utils.constants import CATEGORICAL, DATE, MIXED, NUMERICAL


def is_date_column(series):
    """Whether a column holds dates: a datetime storage type, or texts whose present values all
    read as dates in one format, day-first formats included, whatever entry comes first
    (missing cells are no values; a column without any present value holds none)."""
    series = _typed_values(series)
    if pd.api.types.is_datetime64_any_dtype(series):
        return True
    if pd.api.types.is_numeric_dtype(series):
        return False
    _, n_present, n_numbers, distinct = _numbers(series)
    return _parses_as_dates(series, n_present, n_numbers, distinct)


def _parses_as_dates(series, n_present, n_numbers, distinct=None):
    """The text rule of ``is_date_column``, given the counts of the column's present cells and
    of those that are numbers: no present value is a number and every one reads as a date in
    one format (``to_dates``). ``distinct``, when given, holds the column's distinct present
    values in order of first appearance: each value reads as a date or not on its own, in the
    format read from the first of them, so that they answer for the column."""
    if n_numbers or not n_present:
        return False
    values = series[series.notna()] if distinct is None else pd.Series(distinct, dtype=object)
    dates, _ = _read_dates(values, whole=False)
    return dates is not None and bool(dates.notna().all())


# What pandas' inference calls a column of text values only.
_TEXT_KINDS = ("string", "bytes")


def _all_text(column):
    """Whether every present value of the column is text."""
    return pd.api.types.infer_dtype(column, skipna=True) in _TEXT_KINDS


def is_numeric(value):
    """True when ``float(value)`` accepts the value, False when it fails with a value error."""
    try:
        float(value)
    except ValueError:
        return False
    return True


# The first values looked at before the whole column is: for more than a few distinct ones, or
# for values repeated enough to convert each distinct value once.
_HEAD = 1024


def _repeats(column):
    """Whether a long column of objects holds its values many times over, by its first values."""
    return column.dtype == object and len(column) > 4 * _HEAD and column.iloc[:_HEAD].nunique() <= _HEAD // 4


def _numbers(column):
    """(a function that returns ``pd.to_numeric(column, errors="coerce")``, the number of present
    cells, the number of them that are numbers, the distinct present values in order of first
    appearance or None).

    pandas converts a column of objects value by value (about a microsecond each); a column of
    repeated values, as text categories are, is converted once per distinct value, and its
    conversion is made whole only when asked for (a mixed column's values are listed from it).
    """
    if not _repeats(column):
        converted = pd.to_numeric(column, errors="coerce")
        return (lambda: converted), int(column.notna().sum()), int(converted.notna().sum()), None
    codes, distinct = pd.factorize(column.to_numpy())
    values = pd.to_numeric(pd.Series(distinct, dtype=object), errors="coerce").to_numpy()
    counts = np.bincount(codes + 1, minlength=len(distinct) + 1)

    def converted():
        # Missing cells are missing numbers, as pandas' conversion makes them.
        taken = values if counts[0] == 0 else np.append(values.astype(np.float64), np.nan)
        return pd.Series(taken[codes], index=column.index, name=column.name)

    return converted, int(len(codes) - counts[0]), int(counts[1:][~pd.isna(values)].sum()), distinct


# pandas' names of a column of general objects that holds dates only.
_DATE_OBJECTS = ("datetime", "datetime64", "date")


def _holds_date_objects(column):
    """Whether a column of general objects holds dates only (Python's datetimes, dates or pandas'
    stamps, any of them beyond nanoseconds), judged on its first values before the whole column."""
    if column.dtype != object:
        return False
    return (pd.api.types.infer_dtype(column.iloc[:_HEAD], skipna=True) in _DATE_OBJECTS
            and pd.api.types.infer_dtype(column, skipna=True) in _DATE_OBJECTS)


def _column_type(column):
    """(type, the column as read, a function that returns its numeric conversion) of one column.

    The type is read from the present values alone, so that a column keeps its type whatever
    its gaps: None means "numbers only", left to the count of distinct values.
    """
    column = _typed_values(column)
    if pd.api.types.is_datetime64_any_dtype(column):
        return DATE, column, None
    # One conversion serves the date test, the type rules and the scan of mixed values.
    converted, n_present, n_converted, distinct = _numbers(column)
    if not pd.api.types.is_numeric_dtype(column) and _parses_as_dates(column, n_present, n_converted, distinct):
        return DATE, column, converted
    if n_present and not n_converted and _holds_date_objects(column):
        # Python's datetimes (or pandas' stamps) of which some lie beyond the nanoseconds that
        # pandas' reading holds (a 9999-12-31 sentinel): dates all the same.
        return DATE, column, converted
    if n_present == 0 and len(column):
        # Nothing to read the type from.
        return (CATEGORICAL if column.dtype == "object" else NUMERICAL), column, converted
    if n_converted == n_present:
        if n_present and column.dtype == "object" and _all_text(column if distinct is None else distinct):
            # Numbers written as text are codes (zip codes, account numbers): their leading
            # zeros and their text are the values, as in a text category or string column.
            return CATEGORICAL, column, converted
        return None, column, converted
    if n_converted == 0:
        # No present value is a number (text, or pandas periods and intervals).
        return CATEGORICAL, column, converted
    if column.dtype == "object":
        return MIXED, column, converted
    return NUMERICAL, column, converted


def non_numeric_flags(column, converted=None):
    """One flag per entry of ``column``: true where the entry is present and ``is_numeric`` rejects it.

    Entries that the coercing numeric conversion turns into numbers are numbers for
    ``is_numeric`` as well, so only the distinct entries that it leaves are handed to
    ``is_numeric``; an entry that ``is_numeric`` cannot judge raises its error.

    Parameters
    ----------
    column : pandas.Series
    converted : pandas.Series, optional
        ``pandas.to_numeric(column, errors="coerce")``, when the caller has it already.
    """
    if converted is None:
        converted = pd.to_numeric(column, errors="coerce")
    candidates = column.notna().to_numpy() & converted.isna().to_numpy()
    flags = np.zeros(len(column), dtype=bool)
    if candidates.any():
        values = column[candidates]
        rejected = [value for value in pd.unique(values) if not is_numeric(value)]
        if rejected:
            flags[candidates] = values.isin(rejected).to_numpy()
    return flags


def _non_numeric_values(column, converted):
    """The distinct present values that ``is_numeric`` rejects, in order of first appearance."""
    return list(pd.unique(column[non_numeric_flags(column, converted)]))


def _few_distinct(column, most):
    """Whether the column holds at most ``most`` distinct present values; most numerical columns
    show more among their first values, and are not hashed whole."""
    return column.iloc[:_HEAD].nunique() <= most and column.nunique() <= most


def check_type(df, max_categories=5):
    """Detect the feature type of every column of ``df``.

    Returns ``(ordered_column_types, mixed_values_columns)``: one type per column in
    column order, and for each mixed column that holds non-numeric values the list of
    those values, each once, in order of first appearance.
    """
    ordered_column_types = []
    mixed_values_columns = {}
    for i, column_name in enumerate(df.columns):
        column_type, column, converted = _column_type(df.iloc[:, i])
        if column_type is None:
            # Every present value is a number: few distinct values make a categorical column.
            column_type = CATEGORICAL if _few_distinct(column, max_categories) else NUMERICAL
        ordered_column_types.append(column_type)
        if column_type == MIXED:
            non_numeric = _non_numeric_values(column, converted())
            if non_numeric:
                mixed_values_columns[column_name] = non_numeric
    return ordered_column_types, mixed_values_columns


def check_nan(data):
    """One flag per cell, true where the cell is missing."""
    return pd.DataFrame(data).isna().values


def check_inf(data):
    """One flag per cell, true where the cell is plus or minus infinity."""
    frame = pd.DataFrame(data)
    flags = np.zeros(frame.shape, dtype=bool)
    for j in range(frame.shape[1]):
        column = frame.iloc[:, j]
        dtype = column.dtype
        if isinstance(dtype, np.dtype) and dtype.kind == "f":
            flags[:, j] = np.isinf(column.to_numpy())
        elif isinstance(dtype, np.dtype) and dtype.kind in "biumM":
            continue  # integers, flags and time stamps hold no infinity
        elif pd.api.types.infer_dtype(column, skipna=True) == "string":
            continue  # texts alone: a hashed look-up of every entry finds nothing
        else:
            flags[:, j] = column.isin([np.inf, -np.inf]).to_numpy()
    return flags


_MASKED = (pd.arrays.IntegerArray, pd.arrays.FloatingArray, pd.arrays.BooleanArray)


def _exact_cells(series):
    """One column as the native comparison of rows reads it, ``(floating, values, missing)``,
    its cells equal where pandas' factorization of the column (by which ``DataFrame.duplicated``
    compares rows) gives them one code: numbers, flags, time stamps and category codes as their
    buffers hold them; any other column (objects, texts, periods ...) as those codes."""
    dtype, array = series.dtype, series.array
    if isinstance(dtype, np.dtype):
        if dtype.kind == "f" and dtype.itemsize in (4, 8):
            return True, series.to_numpy(), None
        if dtype.kind in "biu":
            return False, series.to_numpy(), None
        if dtype.kind in "mM":
            return False, series.to_numpy().view(np.int64), None
    elif isinstance(dtype, pd.CategoricalDtype):
        return False, array.codes, None
    elif isinstance(dtype, pd.DatetimeTZDtype):
        return False, array.asi8, None
    elif isinstance(array, _MASKED) and array._data.dtype.itemsize in (1, 2, 4, 8):
        return array._data.dtype.kind == "f", array._data, array._mask
    codes, _ = pd.factorize(series.values)
    return False, codes, None


def duplicate_flags(frame):
    """Which rows of ``frame`` another row repeats (``frame.duplicated(keep=False)`` as an
    array of flags), found in one native pass over the rows' digests, the cells compared where
    two digests meet."""
    from lumaplot._threads import native_threads
    from quorlin import _native

    if frame.empty or (frame.shape[1] == 1 and frame.columns.is_unique):
        # pandas answers a single column by its own route (and an empty table alike).
        return frame.duplicated(keep=False).to_numpy(dtype=bool)
    columns = [_exact_cells(frame.iloc[:, position]) for position in range(frame.shape[1])]
    flags = _native.duplicated_rows(columns, frame.shape[0], n_threads=native_threads())
    return flags.view(bool)


def check_duplicate(data):
    """The rows that occur more than once, every copy included."""
    frame = pd.DataFrame(data)
    if frame.empty:
        return frame[frame.duplicated(keep=False)]
    return frame[duplicate_flags(frame)]
