"""The CSV copies of a registered data set's tables, byte for byte as pandas writes them,
with one exception: every field that holds a carriage return is quoted.

``DataFrame.to_csv`` formats every value in Python; on a table of a million rows it takes
tens of seconds.  For the column kinds that data sets mostly hold (floats, integers,
booleans, texts, categories of texts, pandas' nullable numbers, dates) the native core writes
the same text on several threads (pandas itself formats the dates, whose format it chooses); a
table with a column of another kind (durations, objects of several kinds ...) is written by
pandas itself.  Either way the file is the one
``to_csv(path, index=False)`` writes, so that every reader of the text reads what it read,
except where pandas leaves a carriage return unquoted: most CSV readers (pandas' own among
them) end the row there, so that one row of the table came back as two.  Quoted, pandas and
the ``csv`` module read the text back exactly.

A text that UTF-8 cannot encode (a lone surrogate) has no place in the file at all:
``unencodable_text`` finds one, so that callers refuse the table before writing anything.
"""
import functools
import os
import re

import numpy as np
import pandas as pd
import pyarrow as pa

from lumaplot._threads import native_threads
from lumaplot._whole_files import whole_file

# Fields formatted per call of the core: about ten megabytes of text at a time (held twice
# while the core joins its threads' parts), small beside the table, large beside a call's cost.
_FIELDS_PER_CALL = 1 << 20
_FLOAT64, _FLOAT32, _INT64, _UINT64, _BOOL, _TEXT = range(6)
# A text column of one entry per row (entry i is row i's text): handed to the core as _TEXT,
# a block of rows with its own entries only.
_ROW_TEXT = -1


@functools.lru_cache(maxsize=1)
def _dialect():
    """(line end, whether the empty field of a one-column row is quoted), as this pandas and
    Python write them."""
    one = pd.DataFrame({"a": [1]}).to_csv(index=False)
    line_end = one[1:one.index("1")]
    quote_lone_empty = pd.DataFrame({"a": [""]}).to_csv(index=False) == "a" + line_end + '""' + line_end
    return line_end, quote_lone_empty


def _pandas_text(frame):
    """``frame.to_csv(index=False)`` as UTF-8 bytes, every field that holds a carriage return
    quoted."""
    line_end, _ = _dialect()
    text = frame.to_csv(index=False)
    if "\r" not in text or "\r" in line_end:
        # pandas' writer quotes a field that holds a character of the line end.
        return text.encode("utf-8")
    # With a carriage return in the line end, the writer quotes every field that holds one;
    # the carriage returns then left outside quotes are those of the line ends, and go.
    # (Outside a quoted field, the quotes seen so far are even in number.)
    raw = np.frombuffer(frame.to_csv(index=False, lineterminator="\r" + line_end).encode("utf-8"),
                        dtype=np.uint8)
    outside = (np.cumsum(raw == ord('"'), dtype=np.uint8) & 1) == 0
    return raw[~((raw == ord("\r")) & outside)].tobytes()


def _holds_carriage_return(handle):
    handle.flush()
    offset = 0
    while True:
        chunk = os.pread(handle.fileno(), 1 << 24, offset)
        if not chunk:
            return False
        if b"\r" in chunk:
            return True
        offset += len(chunk)


def _texts(values, codes=None):
    """A text column for the core from an object array of texts and missing values; None when
    a value is no text or has no UTF-8 form (pandas' writer then meets it itself)."""
    try:
        array = pa.array(values, type=pa.large_string(), from_pandas=True)
    except (pa.ArrowException, TypeError, ValueError, UnicodeError):
        return None
    return _arrow_texts(array, codes)


def _arrow_texts(array, codes=None):
    """A text column for the core from an Arrow array of large strings."""
    _, offsets, data = array.buffers()
    offsets = np.frombuffer(offsets, dtype=np.int64)[array.offset:array.offset + len(array) + 1]
    data = np.zeros(0, dtype=np.uint8) if data is None else np.frombuffer(data, dtype=np.uint8)
    if codes is None:
        codes = np.arange(len(array), dtype=np.int64)
        if array.null_count:
            codes[array.is_null().to_numpy(zero_copy_only=False)] = -1
        return _ROW_TEXT, codes, None, offsets, data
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


def _pandas_chunk_rows(n_columns):
    """The rows that ``to_csv`` formats at a time in a table of ``n_columns`` columns."""
    from pandas.io.formats.csvs import _DEFAULT_CHUNKSIZE_CELLS

    return (_DEFAULT_CHUNKSIZE_CELLS // (n_columns or 1)) or 1


def _field_texts(raw, n_rows, n_columns):
    """The fields of the CSV text ``raw`` (bytes: ``n_rows`` lines of ``n_columns`` fields, each
    line ended by a newline, no field holding a separator, a newline or a quote, an empty field
    possibly quoted) as ``n_columns`` pairs (offsets, bytes) of large-string columns; None when
    the text does not hold that many fields."""
    raw = np.frombuffer(raw, dtype=np.uint8)
    ends = np.flatnonzero((raw == ord(",")) | (raw == ord("\n")))
    if ends.size != n_rows * n_columns:
        return None
    starts = np.concatenate(([0], ends[:-1] + 1))
    quoted = (ends - starts >= 2) & (raw[np.minimum(starts, max(raw.size - 1, 0))] == ord('"'))
    starts[quoted] += 1
    ends[quoted] -= 1
    columns = []
    for k in range(n_columns):
        first, last = starts[k::n_columns], ends[k::n_columns]
        lengths = last - first
        offsets = np.zeros(n_rows + 1, dtype=np.int64)
        np.cumsum(lengths, out=offsets[1:])
        where = np.repeat(first - offsets[:-1], lengths) + np.arange(offsets[-1], dtype=np.int64)
        columns.append((offsets, raw[where]))
    return columns


def _date_texts(frame, positions):
    """The date columns at ``positions`` as text columns for the core, each field the text that
    ``frame.to_csv(index=False)`` writes; None when pandas' text is not the one expected.

    pandas chooses a date column's format (whether the time of day is shown, and to which
    fraction of a second) over the rows it formats at a time, not over the whole column. So
    pandas formats them here, the same rows at a time; only their text is split into fields (a
    date's text holds no separator and needs no quotes). pandas writes a lone missing date as
    "" and, in a Python of another mind, as an empty line: either is an empty field. (Arrow's
    CSV reader would split them as well, but it always starts a thread of Arrow's IO pool,
    which can abort the process at its exit.)"""
    step = _pandas_chunk_rows(frame.shape[1])
    pieces = [[] for _ in positions]
    for begin in range(0, frame.shape[0], step):
        chunk = frame.iloc[begin:begin + step].iloc[:, positions]
        text = chunk.to_csv(index=False, header=False, lineterminator="\n").encode("utf-8")
        fields = _field_texts(text, chunk.shape[0], len(positions))
        if fields is None:
            return None
        for k, field in enumerate(fields):
            pieces[k].append(field)
    codes = np.arange(frame.shape[0], dtype=np.int64)
    texts = {}
    for position, parts in zip(positions, pieces):
        # One column of all the chunks: each chunk's offsets moved past the bytes before it.
        sizes = np.cumsum([0] + [data.size for _, data in parts])
        offsets = np.concatenate([np.zeros(1, dtype=np.int64)]
                                 + [offsets[1:] + base for (offsets, _), base in zip(parts, sizes)])
        texts[position] = (_ROW_TEXT, codes, None, offsets, np.concatenate([data for _, data in parts]))
    return texts


def _block(column, begin, end):
    """The core's form of rows begin to end of a column: the core looks at every row, and every
    entry of a text column, that it is given."""
    kind, values, missing, offsets, data = column
    missing = None if missing is None else missing[begin:end]
    if kind != _ROW_TEXT:
        return kind, values[begin:end], missing, offsets, data
    # The block's own entries, which index the same bytes: row i's entry is the block's i - begin.
    codes = values[begin:end] - begin
    codes[codes < 0] = -1
    return _TEXT, codes, missing, offsets[begin:end + 1], data


def _write_rows(handle, columns, n_rows):
    """The lines of the ``n_rows`` rows of the core's ``columns``, a block of rows at a time."""
    from quorlin import _native

    line_end, quote_lone_empty = _dialect()
    rows_per_call = max(1, _FIELDS_PER_CALL // max(1, len(columns)))
    for begin in range(0, n_rows, rows_per_call):
        end = min(n_rows, begin + rows_per_call)
        handle.write(_native.csv_rows([_block(column, begin, end) for column in columns], end - begin, 0,
                                      end - begin, line_end, True, quote_lone_empty, n_threads=native_threads()))


def write_csv(frame, path, sync=True):
    """Write ``frame`` to ``path`` as ``frame.to_csv(path, index=False)`` does, every field that
    holds a carriage return quoted, whole or not at all (``whole_file``, with its ``sync``).
    ``frame`` holds no text that UTF-8 cannot encode (``unencodable_text``)."""
    columns = [] if frame.shape[1] else None
    dates = []
    for position in range(frame.shape[1]):
        series = frame.iloc[:, position]
        if pd.api.types.is_datetime64_any_dtype(series.dtype):
            dates.append(position)
            columns.append(None)
            continue
        column = _column(series)
        if column is None:
            columns = None
            break
        columns.append(column)
    if columns is not None and dates and frame.shape[0]:
        texts = _date_texts(frame, dates)
        if texts is None:
            columns = None
        else:
            for position, column in texts.items():
                columns[position] = column
    elif columns is not None and dates:
        columns = None  # no rows: pandas writes the header alone
    if columns is None:
        with whole_file(path, "wb", sync=sync) as handle:
            frame.to_csv(handle, index=False, encoding="utf-8")
            # Written as it streams; only a table with a carriage return is formatted again whole.
            if _holds_carriage_return(handle):
                handle.seek(0)
                handle.truncate()
                handle.write(_pandas_text(frame))
        return
    with whole_file(path, "wb", sync=sync) as handle:
        handle.write(_pandas_text(frame.iloc[:0]))
        _write_rows(handle, columns, frame.shape[0])


def stacked(tables, label):
    """The tables of ``tables`` (split name to frame) one under another, each row tagged with
    its split name in the column ``label`` (copies only)."""
    blocks = []
    for split, table in tables.items():
        block = table.copy()
        block[label] = split
        blocks.append(block)
    return pd.concat(blocks, axis=0, ignore_index=True, sort=False)


def _row_by_row(tables, label):
    """The core's columns of each table, with its split name as the column ``label``, when the
    text of ``stacked(tables, label)`` is the text of each table's rows in turn: the tables
    hold the same labels and dtypes (the stacked table then keeps them), none a date (whose
    format pandas chooses over many rows at a time) nor the column ``label``, and the split
    names are texts; None otherwise."""
    frames = list(tables.values())
    first = frames[0]
    if label in first.columns or not all(isinstance(split, str) for split in tables):
        return None
    labels, dtypes = list(first.columns), list(first.dtypes)
    if any(list(frame.columns) != labels or list(frame.dtypes) != dtypes for frame in frames[1:]):
        return None
    if any(pd.api.types.is_datetime64_any_dtype(dtype) for dtype in dtypes):
        return None
    blocks = []
    for split, frame in tables.items():
        columns = [_column(frame.iloc[:, position]) for position in range(frame.shape[1])]
        tag = _texts(np.array([split], dtype=object), np.zeros(frame.shape[0], dtype=np.int64))
        if tag is None or any(column is None for column in columns):
            return None
        blocks.append((columns + [tag], frame.shape[0]))
    return blocks


def write_stacked_csv(tables, label, path, sync=True):
    """Write ``stacked(tables, label)`` to ``path`` as ``write_csv`` does, without the stacked
    table where the text of its rows is that of each table's rows in turn: the tables are then
    written one after another."""
    blocks = _row_by_row(tables, label) if tables else None
    if blocks is None:
        write_csv(stacked(tables, label), path, sync=sync)
        return
    header = next(iter(tables.values())).iloc[:0].copy()
    header[label] = pd.Series(dtype=object)
    with whole_file(path, "wb", sync=sync) as handle:
        handle.write(_pandas_text(header))
        for columns, n_rows in blocks:
            _write_rows(handle, columns, n_rows)


# A code point that UTF-8 cannot encode: one half of a surrogate pair, standing alone in a str.
_SURROGATE = re.compile("[\ud800-\udfff]")


def surrogate_in(text):
    """The first surrogate that ``text`` holds, or None."""
    found = _SURROGATE.search(text)
    return None if found is None else found.group()


def _surrogate_flags(values):
    """Which values of an object array are texts that hold a surrogate; None when none does."""
    try:
        # Arrow takes valid texts (and missing values) in one pass; anything else is looked at.
        pa.array(values, type=pa.large_string(), from_pandas=True)
        return None
    except (pa.ArrowException, TypeError, ValueError, UnicodeError):
        pass
    try:
        flags = pd.Series(values, dtype=object).str.contains(_SURROGATE, na=False).to_numpy(dtype=bool)
    except (AttributeError, TypeError):
        # No text among the values (pandas' text methods refuse a column of bytes with a
        # TypeError); bytes hold no surrogate, and beside texts they read as no match.
        return None
    return flags if flags.any() else None


def unencodable_text(frame):
    """Where ``frame`` holds a text that UTF-8 cannot encode (a lone surrogate): (column label,
    row label, or None for the label itself, and the character) of the first such text; None
    when every text can be written."""
    for label in frame.columns:
        char = surrogate_in(str(label))
        if char is not None:
            return label, None, char
    for position in range(frame.shape[1]):
        series = frame.iloc[:, position]
        dtype = series.dtype
        if isinstance(dtype, pd.CategoricalDtype):
            values = dtype.categories.to_numpy(dtype=object)
            flags = _surrogate_flags(values)
            if flags is None:
                continue
            # Only the categories that rows hold are written.
            codes = series.cat.codes.to_numpy()
            rows = np.flatnonzero(np.isin(codes, np.flatnonzero(flags)))
            if rows.size == 0:
                continue
            row, value = rows[0], values[codes[rows[0]]]
        elif dtype == object or isinstance(dtype, pd.StringDtype):
            values = series.to_numpy(dtype=object)
            flags = _surrogate_flags(values)
            if flags is None:
                continue
            row = int(np.argmax(flags))
            value = values[row]
        else:
            continue
        return frame.columns[position], frame.index[row], surrogate_in(value)
    return None
