"""The CSV copies of a registered data set's tables, byte for byte as pandas writes them.

``DataFrame.to_csv`` formats every value in Python; on a table of a million rows it takes
tens of seconds.  For the column kinds that data sets mostly hold (floats, integers,
booleans, texts, categories of texts, pandas' nullable numbers) the native core writes the
same text on several threads; a table with a column of another kind (dates, durations,
objects of several kinds ...) is written by pandas itself.  Either way the file is the one
``to_csv(path, index=False)`` writes, so that every reader of the text reads what it read.
"""
import functools

import numpy as np
import pandas as pd
import pyarrow as pa

from lumaplot._threads import native_threads

# Fields formatted per call of the core: a few tens of megabytes of text at a time.
_FIELDS_PER_CALL = 1 << 22
_FLOAT64, _FLOAT32, _INT64, _UINT64, _BOOL, _TEXT = range(6)


@functools.lru_cache(maxsize=1)
def _dialect():
    """(line end, whether a text holding a carriage return is quoted, whether the empty field
    of a one-column row is quoted), as this pandas and Python write them."""
    one = pd.DataFrame({"a": [1]}).to_csv(index=False)
    line_end = one[1:one.index("1")]
    quote_carriage_return = '"' in pd.DataFrame({"a": ["x\ry"]}).to_csv(index=False)
    quote_lone_empty = pd.DataFrame({"a": [""]}).to_csv(index=False) == "a" + line_end + '""' + line_end
    return line_end, quote_carriage_return, quote_lone_empty


def _texts(values, codes=None):
    """A text column for the core from an object array of texts and missing values; None when
    a value is no text or has no UTF-8 form (pandas' writer then meets it itself)."""
    try:
        array = pa.array(values, type=pa.large_string(), from_pandas=True)
    except (pa.ArrowException, TypeError, ValueError, UnicodeError):
        return None
    _, offsets, data = array.buffers()
    offsets = np.frombuffer(offsets, dtype=np.int64)[array.offset:array.offset + len(array) + 1]
    data = np.zeros(0, dtype=np.uint8) if data is None else np.frombuffer(data, dtype=np.uint8)
    if codes is None:
        codes = np.arange(len(array), dtype=np.int64)
        if array.null_count:
            codes[array.is_null().to_numpy(zero_copy_only=False)] = -1
    return _TEXT, codes, None, offsets, data


def _column(series):
    """The core's form of one column, or None for a kind that it does not write."""
    dtype = series.dtype
    if isinstance(dtype, np.dtype):
        values = series.to_numpy()
        if dtype == np.float64:
            return _FLOAT64, np.ascontiguousarray(values), None, None, None
        if dtype == np.float32:
            return _FLOAT32, np.ascontiguousarray(values), None, None, None
        if dtype.kind == "i" or (dtype.kind == "u" and dtype.itemsize < 8):
            return _INT64, values.astype(np.int64), None, None, None
        if dtype.kind == "u":
            return _UINT64, np.ascontiguousarray(values), None, None, None
        if dtype.kind == "b":
            return _BOOL, values.astype(np.uint8), None, None, None
        if dtype == object and pd.api.types.infer_dtype(values, skipna=True) in ("string", "empty"):
            return _texts(values)
        return None
    if isinstance(dtype, pd.CategoricalDtype):
        categories = dtype.categories
        if pd.api.types.infer_dtype(categories, skipna=False) not in ("string", "empty"):
            return None
        return _texts(categories.to_numpy(dtype=object), series.cat.codes.to_numpy(dtype=np.int64))
    if isinstance(dtype, pd.StringDtype):
        return _texts(series.to_numpy(dtype=object, na_value=None))
    missing = series.isna().to_numpy()
    flags = missing.astype(np.uint8) if missing.any() else None
    if isinstance(dtype, pd.BooleanDtype):
        return _BOOL, series.to_numpy(dtype=np.uint8, na_value=0), flags, None, None
    if pd.api.types.is_integer_dtype(dtype):
        wide = dtype.kind == "u" and dtype.itemsize == 8
        values = series.to_numpy(dtype=np.uint64 if wide else np.int64, na_value=0)
        return (_UINT64 if wide else _INT64), values, flags, None, None
    if isinstance(dtype, pd.Float64Dtype):
        values = series.to_numpy(dtype=np.float64, na_value=np.nan)
        # pandas writes a NaN that is not its missing value as "nan".
        if np.isnan(values[~missing]).any():
            return None
        return _FLOAT64, values, flags, None, None
    return None


def write_csv(frame, path):
    """Write ``frame`` to ``path`` as ``frame.to_csv(path, index=False)`` does."""
    from quorlin import _native

    columns = [] if frame.shape[1] else None
    for position in range(frame.shape[1]):
        column = _column(frame.iloc[:, position])
        if column is None:
            columns = None
            break
        columns.append(column)
    if columns is None:
        frame.to_csv(path, index=False)
        return
    line_end, quote_carriage_return, quote_lone_empty = _dialect()
    header = frame.iloc[:0].to_csv(index=False)
    n_rows = frame.shape[0]
    rows_per_call = max(1, _FIELDS_PER_CALL // max(1, len(columns)))
    with open(path, "wb") as handle:
        handle.write(header.encode("utf-8"))
        for begin in range(0, n_rows, rows_per_call):
            end = min(n_rows, begin + rows_per_call)
            handle.write(_native.csv_rows(columns, n_rows, begin, end, line_end, quote_carriage_return,
                                          quote_lone_empty, n_threads=native_threads()))
