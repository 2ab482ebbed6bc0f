"""Checks and small helpers of the data set that hold no state of their own."""
import decimal

import numpy as np
import pandas as pd

from quorlin.utils.helper import file_name_problem, with_columns
from quorlin.data._dataset.records import _ARTIFACT_SUFFIXES, _MAX_SHOWN, _MSG_NOT_LOADED


_MSG_NO_VALID_FORMAT = "No valid format detected for data (pd.DataFrame or np.ndarray)."


class _NoDataLoaded(ValueError, AttributeError):
    """What describes the data was read before any data was loaded.

    Also an ``AttributeError``, since the metadata record it reads does not exist yet.
    """


class _MissingRecord:
    """Class attribute read in place of a metadata record that was never set."""

    def __get__(self, instance, owner):
        if instance is None:
            return self
        raise _NoDataLoaded(_MSG_NOT_LOADED)


def _integral_positions(positions, argument):
    """``positions`` (a flat array) as int64, refused naming ``argument`` unless every one is a
    whole number."""
    integral = positions.dtype.kind in "iu" or (
        positions.dtype.kind == "f" and bool(np.all(np.isfinite(positions)))
        and bool(np.all(positions == np.round(positions))))
    if not integral:
        raise TypeError(
            argument + " must hold integer row numbers; got values of type "
            + str(positions.dtype) + " (" + ", ".join(repr(v) for v in positions[:_MAX_SHOWN].tolist())
            + (", ..." if positions.size > _MAX_SHOWN else "") + ")."
        )
    return positions.astype(np.int64)


def _check_register_name(name, ending=None, new=True, model=False):
    """Refuse a registration name that cannot name its artefact files inside the artefact folder,
    or (a new name) that an experiment's links cannot hold whole.

    ``ending`` is the longest file ending added to the name (by default that of the data-set
    artefacts); ``new`` is false for a name whose files are read or deleted, not written, so
    that entries stored under such names stay reachable; ``model`` is true for a model's name.
    """
    from quorlin.utils._store.tag_sets import link_name_problem

    text = str(name)
    if ending is None:
        ending = max(_ARTIFACT_SUFFIXES.values(), key=len)
    problem = file_name_problem(text, ending, new=new)
    if problem is None and new:
        problem = link_name_problem(text, data_set=not model)
    if problem is not None:
        raise ValueError("Invalid register name " + repr(text) + ": " + problem + ".")


def _is_spark_frame(data):
    # Told apart by its class, so that Spark is not imported for the question.
    return type(data).__module__.partition(".")[0] == "pyspark" and hasattr(data, "toPandas")


def _no_valid_format(data):
    """The error for a table that is neither a data frame nor an array."""
    message = _MSG_NO_VALID_FORMAT
    if _is_spark_frame(data):
        message += (" This is a Spark DataFrame: collect it into pandas first with toPandas() "
                    "(for example ds.load_dataframe(frame.toPandas())), or read the file it came "
                    "from with ds.load_spark(path).")
    return TypeError(message)


# pandas' names of a column of general objects that holds time spans only, or Decimal numbers only.
_SPAN_OBJECTS = "timedelta"
_DECIMAL_OBJECTS = "decimal"


def _spans_held(column):
    """A column of time spans among general objects (Python's, pandas' or NumPy's) as pandas' own
    time spans, in nanoseconds or, for a span beyond them, microseconds; None when they do not fit
    either (every reader then reads the objects as their seconds)."""
    try:
        return pd.to_timedelta(column)
    except (ValueError, OverflowError, pd.errors.OutOfBoundsTimedelta):
        pass
    try:
        spans = np.array([None if pd.isna(value) else value for value in column.to_numpy()], dtype="m8[us]")
    except (ValueError, OverflowError, TypeError):
        return None
    return pd.Series(spans, index=column.index, name=column.name)


def _decimals_as_numbers(column, kind):
    """A column of Decimal numbers (alone, or beside other numbers) as float64, so that every sum
    and product reads it as the numbers it holds; None when it holds anything else."""
    if kind != _DECIMAL_OBJECTS:
        head = column.iloc[:1024].to_numpy()
        if not any(isinstance(value, decimal.Decimal) for value in head):
            return None
        if any(isinstance(value, (str, bytes, bool, np.bool_)) for value in column.to_numpy()):
            return None
    try:
        numbers = pd.to_numeric(column, errors="coerce")
    except (TypeError, ValueError):
        return None
    if numbers.dtype.kind != "f" or (numbers.isna() & column.notna()).any():
        return None
    return numbers


def _held_kinds(table):
    """``table`` with the columns whose storage hides their kind held as the kind they are, so that
    the type rules and every reader know them by pandas' own storage types:

    - time spans, pyarrow's durations or Python's (and pandas') spans among general objects, as
      pandas' time spans (the unit pyarrow holds them in), read as their seconds wherever a test
      takes numbers, and refused by name where a test varies its features over numbers;
    - Decimal numbers among general objects as floats;
    - numbers of the other byte order (as some file readers give) in the machine's own: pandas
      hashes, sorts and counts none of them.

    Other columns are kept as they are; the caller's frame is not changed."""
    import pyarrow as pa

    converted = {}
    for position, dtype in enumerate(table.dtypes):
        if isinstance(dtype, np.dtype):
            if dtype.kind == "O":
                column = table.iloc[:, position]
                kind = pd.api.types.infer_dtype(column.to_numpy()[:1024], skipna=True)
                if kind == _SPAN_OBJECTS and pd.api.types.infer_dtype(column, skipna=True) == _SPAN_OBJECTS:
                    held = _spans_held(column)
                elif kind in (_DECIMAL_OBJECTS, "mixed", "mixed-integer-float", "mixed-integer"):
                    held = _decimals_as_numbers(column, kind)
                else:
                    continue
                if held is not None:
                    converted[position] = held
            elif not dtype.isnative:
                converted[position] = table.iloc[:, position].astype(dtype.newbyteorder("="))
            continue
        arrow = getattr(dtype, "pyarrow_dtype", None)
        if arrow is not None and pa.types.is_duration(arrow):
            converted[position] = table.iloc[:, position].astype("timedelta64[" + arrow.unit + "]")
    return with_columns(table, converted)


def _missing_as_nan(table, values):
    """``values`` (the array of ``table``) with every missing marker that is not None as NaN:
    pd.NA (of pandas' ``string``, nullable and pyarrow columns, and of general objects, as
    ``string_column.astype(object)`` gives it) has no truth value, so comparisons, encoders and
    sorts of general objects fail on it, and a NaT among general objects is no text or number.
    ``values`` is changed in place and returned."""
    if values.dtype != object:
        return values
    for position, dtype in enumerate(table.dtypes):
        if isinstance(dtype, pd.CategoricalDtype) or pd.api.types.is_datetime64_any_dtype(dtype):
            continue
        if pd.api.types.is_extension_array_dtype(dtype):
            column = table.iloc[:, position]
            if column.hasnans:
                values[:, position] = column.to_numpy(dtype=object, na_value=np.nan)
        elif dtype == object:
            cells = values[:, position]
            # None stays None (the marker of many a user's text column); NaN stays NaN.
            other = pd.isna(cells) & (cells != None)  # noqa: E711 (NumPy's elementwise test)
            if other.any():
                cells[other] = np.nan
    return values


def _model_values(selection):
    """The values of a selection of the table, for models: a column of pandas' nullable or
    pyarrow integers, floats or booleans (which hold pd.NA for a missing value) is read as
    floats with NaN, and every other missing marker but None (pd.NA, NaT) as NaN, so that no
    model meets pd.NA; other columns keep their values. The stored table is not changed."""
    if isinstance(selection, pd.DataFrame):
        nullable = [
            label for label, dtype in selection.dtypes.items()
            if pd.api.types.is_extension_array_dtype(dtype) and not isinstance(dtype, pd.CategoricalDtype)
            and (pd.api.types.is_numeric_dtype(dtype) or pd.api.types.is_bool_dtype(dtype))
        ]
        if nullable:
            selection = selection.astype(dict.fromkeys(nullable, "float64"))
        return _missing_as_nan(selection, selection.to_numpy())
    return selection.to_numpy()


# What pandas names a column of numbers beside numbers written as text (1, "2", 3).
_NUMBERS_BESIDE_TEXT = ("mixed-integer", "mixed", "string")


def _numbers_beside_text(values, stored, numerical):
    """``values`` (a 2-D array of general objects, its column k stored in the table as ``stored[k]``)
    with each column that the data set types numerical (``numerical[k]``) and stores as general
    objects read as its numbers, when it holds numbers written as text beside numbers: the data set
    types it by those numbers, and every test, interpretation and model then reads them so, not a
    mix of ints and texts that no sort, sum or comparison takes. ``values`` (a fresh array of the
    rows, which ``_missing_as_nan`` changes in place too) is changed in place and returned; when
    every column then holds numbers, as an array of floats, as a table of numbers gives."""
    if getattr(values, "dtype", None) != object or np.ndim(values) != 2:
        return values
    read = set()
    for k, (dtype, is_number) in enumerate(zip(stored, numerical)):
        if not is_number or dtype != object:
            continue
        column = values[:, k]
        if pd.api.types.infer_dtype(column, skipna=True) not in _NUMBERS_BESIDE_TEXT:
            continue
        converted = pd.to_numeric(pd.Series(column, dtype=object), errors="coerce").to_numpy(dtype=np.float64)
        if (np.isnan(converted) & ~np.asarray(pd.isna(column), dtype=bool)).any():
            continue  # text that is no number: left for the readers' own checks to name
        values[:, k] = converted
        read.add(k)
    if read and all(k in read or (pd.api.types.is_numeric_dtype(dtype) and not pd.api.types.is_bool_dtype(dtype))
                    for k, dtype in enumerate(stored)):
        return values.astype(np.float64)
    return values


def _model_rows(table, rows, columns):
    """``_model_values(table.iloc[rows, columns])``, the values of the rows ``rows`` of the
    columns at the positions ``columns``. When those are NumPy columns of numbers, the rows are
    taken column by column into the one array returned: a frame of the rows, then its array,
    would hold them twice at once (the peak of every split a suite or a fit reads)."""
    if np.ndim(columns) == 0:
        # One column (the target, the weight): the column first, since the rows first would take
        # them from every column of a table stored in many blocks.
        return _model_values(table.iloc[:, columns].iloc[rows])
    if len(columns):
        positions = np.asarray(columns, dtype=np.int64)
        plain = all(isinstance(dtype, np.dtype) and dtype.kind in "biuf"
                    for dtype in table.dtypes.iloc[positions])
        # The element type of pandas' own array of the selection; asked of no rows (taken before
        # the columns, which pandas would otherwise copy whole), it costs nothing.
        dtype = table.iloc[:0].iloc[:, positions].to_numpy().dtype if plain else None
        if dtype is not None and dtype.kind in "biuf":
            rows = np.asarray(rows, dtype=np.intp)
            out = np.empty((len(rows), len(positions)), dtype=dtype, order="F")
            for k, position in enumerate(positions):
                column = np.asarray(table.iloc[:, position].to_numpy(), dtype=dtype)
                np.take(column, rows, out=out[:, k])
            return out
    return _model_values(table.iloc[rows, columns])


def _weight_values(values):
    """Sample weights as the models and tests read them: a column of text that reads as numbers
    throughout ('5', '1') as those numbers, so that no score meets text; any other column as it
    is, for the readers' own check to name."""
    if values is None or values.dtype != object:
        return values
    flat = pd.Series(values, copy=False)
    try:
        converted = pd.to_numeric(flat, errors="coerce").to_numpy(dtype=np.float64)
    except (TypeError, ValueError):
        return values
    if (flat.notna().to_numpy() & np.isnan(converted)).any():
        return values
    return converted


def _repeated_labels(labels):
    """The labels that occur more than once, each once, in order of first repeat."""
    seen, repeated = set(), []
    for label in labels:
        if label in seen and label not in repeated:
            repeated.append(label)
        seen.add(label)
    return repeated


def _int_array(values):
    # An empty list would otherwise become a float array and turn index results into floats.
    return np.asarray(values).astype(np.int64, copy=False).ravel()


def _exclude(rows, inactive):
    """Distinct ``rows`` without ``inactive``, ascending."""
    rows = _int_array(rows)
    if inactive is None:
        return np.unique(rows)
    return np.setdiff1d(rows, _int_array(inactive))


class _ActiveRows:
    """The active rows of one split, computed again only when its stored lists change.

    The lists are compared by value with copies kept from the last computation, which costs
    far less than converting and sorting them on every access; callers get their own copy.
    """

    def __init__(self):
        self.__key = None
        self.__rows = None

    def rows(self, raw, inactive):
        cacheable = isinstance(raw, (list, int)) and (inactive is None or isinstance(inactive, list))
        if not cacheable:
            return self.__compute(raw, inactive)
        if self.__key is None or self.__key[0] != raw or self.__key[1] != inactive:
            self.__rows = self.__compute(raw, inactive)
            self.__key = (list(raw) if isinstance(raw, list) else raw,
                          None if inactive is None else list(inactive))
        return self.__rows.copy()

    @staticmethod
    def __compute(raw, inactive):
        # An integer stands for all rows of a table of that length.
        rows = np.arange(raw) if isinstance(raw, int) else raw
        return _exclude(rows, inactive)
