"""Intake of tables: the loaders, the raw-table checks and the internal setters of a data set."""
import os
import re
import stat
import sys

import numpy as np
import pandas as pd

from quorlin.utils.helper import with_columns
from quorlin.data import _dates
from quorlin.data._date_instants import _arrow_stamps, in_one_unit
from quorlin.data._table_views import handed_out
from quorlin.data.meta_info import DataMetaInfo
from quorlin.data.utils._csv_header import refuse_repeated_header
from quorlin.data.utils._csv_arguments import reader_arguments
from quorlin.data.utils._csv_rows import read_csv, readable_twice
from quorlin.data.utils.checks import check_type
from quorlin.utils.constants import CATEGORICAL, DATE
from quorlin.utils._warning import QuorlinWarning, caller_stacklevel, warn
from quorlin.data._dataset.records import _MAX_SHOWN_COLUMNS, _MSG_NOT_LOADED, ROW_LABELS
from quorlin.data._dataset.checks import _held_kinds, _is_spark_frame, _no_valid_format, _repeated_labels
from quorlin.data._dataset import columns as _columns
from quorlin.data._dataset import dates as _ds_dates


_RESERVED_SPLIT_NAMES = ("train", "test", "main")


_MSG_NAME_IN_USE = "This name is already in use."


_MSG_INCONSISTENT = "This data is inconsistent with the original data."


# Values that no type rule reads (neither numbers, text nor dates) and no model takes, with the
# conversions that make a column of them one of those.
_UNTYPED_VALUES = {
    "period": ("periods", ".dt.to_timestamp() (their start dates)"),
    "interval": ("intervals", ".array.mid (their midpoints, numbers)"),
}


def _untyped_kind(column):
    """"period" or "interval" for a column of pandas periods or intervals (in their own storage
    type, a category of them, or general objects), else None."""
    dtype = column.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        dtype = dtype.categories.dtype
    if isinstance(dtype, pd.PeriodDtype):
        return "period"
    if isinstance(dtype, pd.IntervalDtype):
        return "interval"
    if dtype == object:
        # pandas calls a column of periods (or intervals) so only when every present value is
        # one: a first present value of another kind settles it without a pass over the column.
        head = column.iloc[:1024].to_numpy()
        present = head[~pd.isna(head)]
        if len(present) and not isinstance(present[0], (pd.Period, pd.Interval)):
            return None
        kind = pd.api.types.infer_dtype(column, skipna=True)
        if kind in _UNTYPED_VALUES:
            return kind
    return None


def _refuse_untyped_columns(table):
    """Refuse a table with columns of pandas periods or intervals, naming them and the ways to
    convert them."""
    found = {}
    for position, label in enumerate(table.columns):
        kind = _untyped_kind(table.iloc[:, position])
        if kind is not None:
            found.setdefault(kind, []).append(label)
    if not found:
        return
    # Every such column is named, kind by kind (periods, then intervals, as the table meets them).
    subjects, examples = [], []
    for kind, labels in found.items():
        values, conversion = _UNTYPED_VALUES[kind]
        shown = ", ".join(repr(label) for label in labels[:_MAX_SHOWN_COLUMNS])
        more = len(labels) - min(len(labels), _MAX_SHOWN_COLUMNS)
        several = len(labels) > 1
        subjects.append(("columns " if several else "column ") + shown + (" and " + str(more) + " more" if more else "")
                        + (" hold" if several else " holds") + " pandas " + values)
        examples.append("frame[" + repr(labels[0]) + "]" + conversion)
    first = next(iter(found.values()))[0]
    values = " or ".join(_UNTYPED_VALUES[kind][0] for kind in found)
    several = sum(len(labels) for labels in found.values()) > 1
    subject = " and ".join(subjects)
    raise ValueError(
        subject[0].upper() + subject[1:] + ", which are neither numbers, text nor dates: the data set cannot type "
        + ("them" if several else "it") + " and no model reads " + values + ". Convert "
        + ("each" if several else "it") + " first, for example " + " and ".join(examples) + ", or frame["
        + repr(first) + "].astype(str) to keep " + ("them" if several else "it") + " as categories."
    )


def _refuse_complex_columns(table):
    """Refuse a table with a column of complex numbers (their storage type, or among general
    objects), naming it and the ways to make it real numbers: no test measures, and no model
    reads, a complex number."""
    found = []
    for position, label in enumerate(table.columns):
        column = table.iloc[:, position]
        dtype = column.dtype
        if isinstance(dtype, pd.CategoricalDtype):
            dtype = dtype.categories.dtype
        if pd.api.types.is_complex_dtype(dtype) or (dtype == object and pd.api.types.infer_dtype(
                column.iloc[:1024], skipna=True) == "complex"):
            found.append(label)
    if not found:
        return
    several = len(found) > 1
    shown = ", ".join(repr(label) for label in found[:_MAX_SHOWN_COLUMNS])
    more = len(found) - min(len(found), _MAX_SHOWN_COLUMNS)
    first = found[0]
    raise ValueError(
        ("Columns " if several else "Column ") + shown + (" and " + str(more) + " more" if more else "")
        + (" hold" if several else " holds") + " complex numbers, which no test measures and no model reads: the "
        "data set takes real numbers. Convert " + ("each" if several else "it") + " first, for example frame["
        + repr(first) + "].abs() (their magnitudes), or frame[" + repr(first) + "].real and frame[" + repr(first)
        + "].imag as two columns."
    )


def _refuse_other_columns(train, test):
    """Refuse a train and a test table that do not hold the same columns, naming those that one
    of them lacks: stacked, such a column would be missing in every row of the other split."""
    def named(labels):
        labels = list(labels)
        shown = ", ".join(repr(label) for label in labels[:_MAX_SHOWN_COLUMNS])
        return shown + (" and " + str(len(labels) - _MAX_SHOWN_COLUMNS) + " more"
                        if len(labels) > _MAX_SHOWN_COLUMNS else "")

    faults = []
    for lacking, lacking_name, holding, holding_name in ((test, "test", train, "train"),
                                                          (train, "train", test, "test")):
        lacked = [label for label in holding.columns if label not in lacking.columns]
        if lacked:
            faults.append(lacking_name + " lacks " + named(lacked) + ", which " + holding_name + " holds")
    if faults:
        raise ValueError("The train and test tables hold other columns: " + "; ".join(faults) + ". Give both the "
                         "same columns (in any order): a column that only one of them holds would be missing in "
                         "every row of the other split.")


def _pandas_dates(table):
    """``table`` with its columns of pyarrow's dates and time stamps held as pandas' own dates
    (nanoseconds, their time zone kept; the unit pyarrow holds them in when a date lies beyond
    nanoseconds): every reader of the data set knows a date by pandas' storage types, and would
    take a pyarrow stamp for a number. Other columns are kept as they are; the caller's frame is
    not changed."""
    import pyarrow as pa

    converted = {}
    for position, dtype in enumerate(table.dtypes):
        arrow = getattr(dtype, "pyarrow_dtype", None)
        if arrow is None or not (pa.types.is_timestamp(arrow) or pa.types.is_date(arrow)):
            continue
        tz = getattr(arrow, "tz", None)
        try:
            converted[position] = table.iloc[:, position].astype(
                pd.DatetimeTZDtype(unit="ns", tz=tz) if tz else np.dtype("datetime64[ns]"))
        except (ValueError, OverflowError, TypeError, pd.errors.OutOfBoundsDatetime):
            # A date beyond nanoseconds (a 9999-12-31 sentinel): held in the unit pyarrow holds it in.
            try:
                converted[position] = _arrow_stamps(table.iloc[:, position])
            except (ValueError, OverflowError, TypeError, pd.errors.OutOfBoundsDatetime):
                continue
    return with_columns(table, converted)


def _read_kinds(table):
    """``table`` with its dates (``_pandas_dates``) and the other columns whose storage hides
    their kind (``_held_kinds``) held as pandas holds those kinds."""
    return _held_kinds(_pandas_dates(table))


_LOAD_SPARK_TAKES = "load_spark reads a Parquet file, or a folder of Parquet part files, by its path (text)"


def _seen_from(data_path):
    """Where a relative path was looked for, for a message."""
    if isinstance(data_path, (str, os.PathLike)) and not os.path.isabs(os.fspath(data_path)):
        return " (looked for from the working folder " + repr(os.getcwd()) + ")"
    return ""


def _has_scheme(path):
    # "s3://bucket/x", "hdfs://..." and "file:/..." are Spark's to resolve.
    return re.match(r"^[A-Za-z][A-Za-z0-9+.-]*:", path) is not None and not re.match(r"^[A-Za-z]:[\\/]", path)


def _looks_like_csv(path):
    return re.search(r"\.(csv|tsv)(\.(gz|bz2|zip|xz|zst))?$", path.lower().rstrip("/")) is not None


def _spark_source(data_path):
    """The path ``load_spark`` reads, as text; what it cannot read is refused in the toolkit's
    words before Spark starts."""
    if _is_spark_frame(data_path):
        raise TypeError(_LOAD_SPARK_TAKES + "; this is a Spark DataFrame: load it with "
                        "ds.load_dataframe(frame.toPandas()).")
    if not isinstance(data_path, (str, os.PathLike)):
        hint = (" load a data frame or an array with ds.load_dataframe(data)."
                if isinstance(data_path, (pd.DataFrame, np.ndarray)) else "")
        raise TypeError(_LOAD_SPARK_TAKES + "; got " + type(data_path).__name__ + "." + hint)
    path = os.fspath(data_path)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if not _has_scheme(path) and not os.path.exists(path):
        raise FileNotFoundError("Cannot read " + repr(path) + " with load_spark: there is no such file or folder"
                                + _seen_from(path) + ". Check the path.")
    if not _has_scheme(path) and os.path.isdir(path) and not _parquet_files(path):
        # Spark would answer that it cannot infer a schema, which does not say why.
        raise ValueError(_MSG_NO_TABLE.format(path=repr(path)))
    return path


_MSG_NO_TABLE = ("Cannot read {path} with load_spark: the folder holds no table (no data file in it or in its "
                 "subfolders; Spark passes over names that start with \"_\" or \".\"). Give the path of a "
                 "Parquet file, or of a folder of its part files.")


def _line_of(error):
    """The line number that a CSV parser error names, or None."""
    found = re.search(r"\b(?:line|row) (\d+)", str(error))
    return int(found.group(1)) if found else None


def _source_label(data_path):
    """How an error names a CSV source, as its user knows it: the path, or the name of an open
    file; a file opened on a descriptor (a pipe's end) by its kind and descriptor, "a pipe (file
    descriptor 17)"; a stream without a name, such as a ``BytesIO``, as "the stream passed"."""
    if isinstance(data_path, (str, bytes, os.PathLike)):
        return repr(os.fsdecode(data_path))
    name = getattr(data_path, "name", None)
    if isinstance(name, (str, bytes, os.PathLike)):
        return repr(os.fsdecode(name))
    if isinstance(name, int) and not isinstance(name, bool):
        try:
            mode = os.fstat(name).st_mode
        except (OSError, ValueError):
            mode = 0
        kind = ("a pipe" if stat.S_ISFIFO(mode) else "a socket" if stat.S_ISSOCK(mode)
                else "a device" if stat.S_ISCHR(mode) else "a file")
        return kind + " (file descriptor " + str(name) + ")"
    return "the stream passed"


def _position(source):
    """Where an open, seekable file stands, or None (a path, or a stream read only once)."""
    try:
        return source.tell() if source.seekable() else None
    except (AttributeError, OSError, ValueError):
        return None


def _hinted_separator(table, args, kwargs):
    """The separator that a one-column table's header suggests, when the caller gave none."""
    if args or any(key in kwargs for key in ("sep", "delimiter")) or table.shape[1] != 1:
        return None
    header = str(table.columns[0])
    return next((separator for separator in (";", "\t", "|") if separator in header), None)


def _repr_html_(ds):
    """Display the preprocessed version of data in pandas dataframe."""
    if ds._DataSetBase__data is None:
        return None
    return ds._DataSetBase__data._repr_html_()


def _normalise_raw(data, owned=False):
    """The raw table for ``data``, or an error; the data set is not touched here. A frame the
    caller ``owned`` (read from a file for this data set) is taken as it is, not copied."""
    if isinstance(data, pd.DataFrame):
        if owned:
            raw = data
            raw.reset_index(drop=True, inplace=True)
        else:
            raw = data.reset_index(drop=True)
        raw.columns = [str(label) for label in data.columns]
        raw = _read_kinds(raw)
    elif isinstance(data, np.ndarray):
        if data.ndim != 2:
            raise ValueError(
                "Array data must be two-dimensional (rows by columns), got "
                + str(data.ndim) + " dimension(s)."
            )
        raw = _held_kinds(pd.DataFrame(data, columns=["X" + str(i + 1) for i in range(data.shape[1])]))
    else:
        raise _no_valid_format(data)
    if raw.shape[0] == 0 or raw.shape[1] == 0:
        raise ValueError("The data is empty: it needs at least one row and one column.")
    labels = list(raw.columns)
    if len(set(labels)) != len(labels):
        # The metadata record keys columns by name, so duplicates would silently merge.
        raise ValueError("Duplicate column names in data: " + ", ".join(_repeated_labels(labels)) + ".")
    _refuse_untyped_columns(raw)
    _refuse_complex_columns(raw)
    return raw


def _new_meta_info(ds, table):
    record = DataMetaInfo(
        name=ds._DataSetBase__name,
        feature_names=list(table.columns),
        feature_types=check_type(table)[0],
    )
    if _holds_no_value(table.iloc[:, -1]):
        # A column without a value is no target (the empty column after a separator that ends
        # every line): the user names the target, rather than a model learning nothing.
        record._pass_over_default_target()
    return record


def _holds_no_value(column):
    return bool(column.isna().all())


def _warn_no_target(ds, way_out):
    """Say that the table's last column, which holds no value, was not made the target."""
    names = ds.all_feature_names
    column = names[-1]
    example = (", for example ds.set_target(" + repr(names[-2]) + ") for the column before it") if len(names) > 1 else ""
    warn("The last column " + repr(column) + " holds no value in any row, so it is not made the target: the data "
         "set has no target yet, and " + repr(column) + " is an inactive column, not a feature. Name the "
         "target" + example + way_out + ".", QuorlinWarning, stacklevel=caller_stacklevel())


# Numbers written with separators of thousands: "1,234.56" (and "1.234,56", the decimal mark a
# comma), which pandas reads as text unless told the separator.
_GROUPED = {",": r"[+-]?\d{1,3}(?:,\d{3})+(?:\.\d*)?", ".": r"[+-]?\d{1,3}(?:\.\d{3})+(?:,\d*)?"}
_GROUPED_SAMPLE = 1024


def _grouped_numbers(column):
    """The separator of thousands ("," or ".") that every present value of a column of text uses,
    written as numbers with it, or None."""
    # The first present value settles most columns (text that is no such number) without a pass.
    first = next((value for value in column.to_numpy()[:_GROUPED_SAMPLE]
                  if not (value is None or value is pd.NA or (isinstance(value, float) and value != value))), None)
    if not isinstance(first, str) or not any(re.fullmatch(pattern, first) for pattern in _GROUPED.values()):
        return None
    head = column.iloc[:_GROUPED_SAMPLE].dropna()
    if pd.api.types.infer_dtype(head, skipna=True) != "string":
        return None
    for separator, pattern in _GROUPED.items():
        if not head.str.fullmatch(pattern).all():
            continue
        distinct = pd.Series(pd.unique(column.dropna().to_numpy()), dtype=object)
        if pd.api.types.infer_dtype(distinct, skipna=True) == "string" and distinct.str.fullmatch(
                r"[+-]?\d{1,3}(?:[" + re.escape(separator) + r"]\d{3})*(?:[.,]\d*)?").all():
            return separator
    return None


def _warn_grouped_numbers(ds, csv):
    """Say which categorical columns hold numbers written with separators of thousands, and how to
    read them as numbers: pandas' thousands= for a CSV file (load_csv passes it on), a conversion
    of the frame's column otherwise."""
    table = ds._DataSetBase__raw_data
    stored = list(table.dtypes)
    for position, (name, feature_type) in enumerate(zip(ds.all_feature_names, ds.all_feature_types)):
        if feature_type != CATEGORICAL or stored[position] != object:
            continue
        separator = _grouped_numbers(table.iloc[:, position])
        if separator is None:
            continue
        example = table.iloc[:, position].dropna().iloc[0]
        decimal_mark = "," if separator == "." else "."
        if csv:
            way_out = ("pass thousands=" + repr(separator) + (", decimal=','" if decimal_mark == "," else "")
                       + " to load_csv to read them as numbers")
        else:
            way_out = ("read them as numbers first, for example pd.to_numeric(frame[" + repr(name) + "].str.replace("
                       + repr(separator) + ", '')" + (".str.replace(',', '.')" if decimal_mark == "," else "")
                       + "), and load the table again")
        warn("Column " + repr(name) + " holds numbers written with " + repr(separator) + " between thousands (such "
             "as " + repr(example) + "), read as text: it is typed categorical, each value its own category. To "
             "measure it as numbers, " + way_out + ".", QuorlinWarning, stacklevel=caller_stacklevel())


def _set_raw_data(ds, data, meta_info=None, owned=False, no_target_way_out=""):
    """Take ``data`` (data frame or 2-D array) as the new raw table, starting afresh.

    The table and its metadata record are built before anything is reset, so refused
    data leaves the data set as it was.  ``meta_info``, when given, is the record to
    install instead of one built from the table (a load that has the stored record).
    ``no_target_way_out`` ends the warning about a last column without a value (the loader's
    own way to read the table without it).
    """
    _columns._new_state(ds)
    # Read before the table's rows are renumbered (an owned frame is renumbered in place).
    labels = given_row_labels(data)
    raw = _normalise_raw(data, owned)
    typed = meta_info is None
    if typed:
        meta_info = _new_meta_info(ds, raw)
    ds._reset_all()
    ds.__dict__[ROW_LABELS] = {"main": labels}
    ds._DataSetBase__raw_data = raw
    ds._set_data()
    ds._set_meta_info(meta_info=meta_info)
    if typed:
        if ds.target_feature_name is None:
            _warn_no_target(ds, no_target_way_out)
        # Called by each loader, whose caller is the user's line.
        for position, feature_type in enumerate(ds.all_feature_types):
            if feature_type == DATE:
                _ds_dates._warn_date_reading(ds, position, stacklevel=6)


def given_row_labels(data):
    """The row labels of a table given to a data set (a frame's index); None for an array, whose
    rows are positions."""
    return data.index if isinstance(data, pd.DataFrame) else None


def _set_data(ds, data=None):
    """Install the preprocessed table; without an argument it is the raw table itself."""
    _columns._new_state(ds)
    if data is None:
        ds._DataSetBase__data = ds._DataSetBase__raw_data
    else:
        ds._DataSetBase__data = data


def _set_extra_data(ds, name=None, data=None):
    """Install one preprocessed extra split, or reset them all to their raw tables."""
    _columns._new_state(ds)
    if name is None or data is None:
        ds._DataSetBase__extra_data = dict(ds._DataSetBase__raw_extra_data)
    else:
        ds._DataSetBase__extra_data[name] = data


def _set_meta_info(ds, meta_info=None):
    """Install a metadata record; without an argument a new one is built from the data."""
    _columns._new_state(ds)
    if meta_info is None:
        meta_info = _new_meta_info(ds, ds._DataSetBase__data)
    ds._DataSetBase__meta_info = meta_info


def _checked_raw_extra(ds, name, data):
    if name in ds._DataSetBase__raw_extra_data or name in _RESERVED_SPLIT_NAMES:
        raise ValueError(_MSG_NAME_IN_USE)
    if ds._DataSetBase__raw_data is None:
        raise ValueError(_MSG_NOT_LOADED)
    if isinstance(data, pd.DataFrame):
        data = _by_original_columns(list(ds._DataSetBase__raw_data.columns), data)
        _refuse_untyped_columns(data)
        _refuse_complex_columns(data)
        return _read_kinds(data.reset_index(drop=True))
    if isinstance(data, np.ndarray):
        width = ds._DataSetBase__raw_data.shape[1]
        if data.ndim != 2 or data.shape[1] != width:
            given = ("of shape " + str(data.shape) if data.ndim != 2 else "has " + str(data.shape[1]) + " columns")
            raise ValueError(_MSG_INCONSISTENT + " The array " + given + ", and the original data has " + str(width)
                             + " columns: an array's columns are read as the original data's, in their order.")
        return _held_kinds(pd.DataFrame(data, columns=list(ds._DataSetBase__raw_data.columns)))
    raise _no_valid_format(data)


def _named(labels):
    shown = ", ".join(repr(label) for label in labels[:_MAX_SHOWN_COLUMNS])
    more = len(labels) - min(len(labels), _MAX_SHOWN_COLUMNS)
    return shown + (" and " + str(more) + " more" if more else "")


def _by_original_columns(original, data):
    """The extra split ``data`` with its columns in the order of the ``original`` labels (an
    extra split is read by its columns' names); a split that lacks one of them, holds another or
    names one twice is refused, naming those."""
    labels = list(data.columns)
    if labels == original:
        return data
    repeated = _repeated_labels(labels)
    lacked = [label for label in original if label not in labels]
    extra = [label for label in labels if label not in original]
    if not (repeated or lacked or extra):
        return data.loc[:, original]
    faults = []
    if lacked:
        faults.append("it lacks " + _named(lacked) + ", which the original data holds")
    if extra:
        faults.append("it holds " + _named(extra) + ", which the original data does not")
    if repeated:
        faults.append("it names " + _named(repeated) + " more than once")
    said = "; ".join(faults)
    raise ValueError(_MSG_INCONSISTENT + " " + said[0].upper() + said[1:] + ". An extra split holds the columns "
                     "of the original data (" + _named(original) + "), in any order.")


def _set_raw_extra_data(ds, name, data):
    """Add a raw extra split without preprocessing it (used when rebuilding a data set)."""
    _columns._new_state(ds)
    ds._DataSetBase__raw_extra_data[name] = _checked_raw_extra(ds, name, data)
    vars(ds).setdefault(ROW_LABELS, {})[name] = given_row_labels(data)
    ds._set_extra_data()


def load(ds, name):
    from quorlin.data.utils.loading import load_builtin_data

    table = load_builtin_data(name)
    ds._set_raw_data(data=table)
    ds._set_name(name=name)
    ds._built_in_ = True


# What a caller of load_csv can do about a row longer than the others: usecols reads the first
# fields of each line without a word, where index_col=False has pandas warn of the fields lost.
_INDEX_COL_WAY_OUT = ", or pass usecols=range({n}) to load_csv to read the first {n} fields of each line"


def load_csv(ds, data_path, *args, **kwargs):
    label = _source_label(data_path)
    # A separator given as the second argument is pandas' sep; everything is passed by name.
    kwargs = reader_arguments(args, kwargs, label)
    args = ()
    encoding = kwargs.get("encoding") or "utf-8"
    try:
        # A stream read only once, or a URL, is read here into memory: the rows' check and every
        # reading after it read that copy.
        data_path, kwargs = readable_twice(data_path, kwargs, label)
        start = _position(data_path)
        table = read_csv(data_path, args, kwargs, label, _INDEX_COL_WAY_OUT)
    except IsADirectoryError:
        raise IsADirectoryError(
            "Cannot read " + label + " as a CSV file: it is a folder. Give the path of "
            "a CSV file in it (a folder of Parquet part files is read with load_spark)."
        ) from None
    except FileNotFoundError:
        raise FileNotFoundError(
            "Cannot read " + label + ": there is no such file" + _seen_from(data_path)
            + ". Check the path and the file name."
        ) from None
    except pd.errors.EmptyDataError as error:
        raise ValueError(
            ("The file " + label if label.startswith("'") else label[0].upper() + label[1:])
            + " is empty: it holds neither a header "
            "line nor rows. Give a CSV file whose first line names the columns."
        ) from error
    except pd.errors.ParserError as error:
        line = _line_of(error)
        where = "" if line is None else " at line " + str(line)
        raise ValueError(
            "Cannot read " + label + " as a table" + where + ": "
            + str(error).strip().replace("Error tokenizing data. C error: ", "")
            + ". Each line needs as many fields as the header: fix that line, or pass "
            "on_bad_lines=\"skip\" to load_csv to leave such lines out."
        ) from error
    except UnicodeError as error:
        # A byte that does not decode, or a stream that the codec refuses as a whole (UTF-16
        # without its byte-order mark).
        reason = (str(error.reason) + " at byte " + str(error.start) if isinstance(error, UnicodeDecodeError)
                  else str(error))
        raise ValueError(
            "Cannot read " + label + " as text in the encoding "
            + repr(encoding) + " (" + reason + "). Pass the file's encoding, for example "
            "encoding=\"latin-1\", or check that it is a CSV file."
        ) from error
    _refuse_empty_table(table, kwargs, label)
    separator = _hinted_separator(table, args, kwargs)
    if separator is not None:
        raise ValueError(
            "The file " + label + " was read as one column named "
            + repr(str(table.columns[0])) + ", which holds " + repr(separator) + ": pass sep="
            + repr(separator) + " to load_csv to split it into columns (or sep=\",\" to keep "
            "one column)."
        )

    def read_again(**overrides):
        end = _position(data_path)
        if not isinstance(data_path, (str, os.PathLike)):
            if start is None or end is None:
                return None
            data_path.seek(start)
        try:
            return pd.read_csv(data_path, *args, **dict(kwargs, **overrides))
        finally:
            if end is not None:
                data_path.seek(end)

    refuse_repeated_header(table, read_again, kwargs, label)
    dropped = _row_name_columns(table, kwargs)
    ds._set_raw_data(data=table, owned=True, no_target_way_out=_empty_column_way_out(table, kwargs))
    _warn_grouped_numbers(ds, csv=True)
    if dropped:
        _warn_dropped_row_names(dropped, kwargs["index_col"])


def _refuse_empty_table(table, kwargs, label):
    """Refuse a table read from the file ``label`` that holds no row (a header line alone) or no
    column, naming the file and what it holds."""
    if table.shape[0] and table.shape[1]:
        return
    columns = [str(column) for column in table.columns]
    if not columns:
        held = "no column"
    else:
        held = ("a header line of the column" + ("s " if len(columns) > 1 else " ")
                + ", ".join(repr(column) for column in columns[:10])
                + (" and " + str(len(columns) - 10) + " more" if len(columns) > 10 else "") + " and no row below it")
    read = " with nrows=" + repr(kwargs["nrows"]) if kwargs.get("nrows") is not None else ""
    raise ValueError(
        "Cannot read " + label + " as a table" + read + ": it holds " + held + ", and a data set needs at least one "
        "row and one column. Give the CSV file with its rows of values.")


def _empty_column_way_out(table, kwargs):
    """The load_csv way to leave out an empty last column made by a separator ending the header."""
    if kwargs.get("usecols") is not None or table.shape[1] < 2:
        return ""
    n = table.shape[1] - 1
    # A named column may be empty in this file only: the way out is the same read.
    why = ": its header ends in the separator, and" if str(table.columns[-1]).startswith("Unnamed: ") else ":"
    return (", or read the file without it" + why + " load_csv(..., usecols=range("
            + str(n) + ")) reads the first " + str(n) + " columns alone")


def _row_name_columns(table, kwargs):
    """The labels of the columns that ``index_col`` made the table's row names (its index), as
    text; empty when the caller chose none."""
    chosen = kwargs.get("index_col")
    if chosen is None or chosen is False:
        return []
    return [str(name) if name is not None else "at position " + str(position)
            for position, name in enumerate(table.index.names)]


def _warn_dropped_row_names(dropped, index_col):
    """Warn that the columns ``index_col`` chose are gone: a data set keeps no row names."""
    several = len(dropped) > 1
    named = [name for name in dropped if not name.startswith("at position ")]
    listed = ", ".join(name if name.startswith("at position ") else repr(name) for name in dropped)
    keep = (" and leave " + ("them" if several else "it") + " out of the features with "
            "ds.set_inactive_features(" + repr(named if several else named[0]) + ")") if named else ""
    warn("load_csv read the column" + ("s " if several else " ") + listed + " as row names (index_col="
         + repr(index_col) + "), and a data set keeps no row names: " + ("they are" if several else "it is")
         + " not in the table. To keep " + ("them" if several else "it") + ", load the file without index_col"
         + keep + ".", QuorlinWarning, stacklevel=caller_stacklevel())


# Spark's setting that reads Parquet time stamps in nanoseconds as their numbers (long integers).
_NANOS_AS_LONG = "spark.sql.legacy.parquet.nanosAsLong"


def _parquet_files(path):
    """The Parquet files of a file or a folder of part files (partition folders included);
    none for a path of another file system, which Spark alone reads."""
    if os.path.isfile(path):
        return [path]
    files = []
    for folder, subfolders, names in os.walk(path):
        # Spark passes over hidden and metadata entries ("_SUCCESS", ".crc" files).
        subfolders[:] = sorted(name for name in subfolders if not name.startswith(("_", ".")))
        files += [os.path.join(folder, name) for name in sorted(names) if not name.startswith(("_", "."))]
    return files


def _nanosecond_columns(path):
    """{name: whether its stamps are UTC instants} of the top-level columns of the Parquet file
    or folder at ``path`` that hold time stamps in nanoseconds (as pandas writes datetime64[ns]):
    Spark holds stamps to the microsecond and reads no such column."""
    import json

    import pyarrow.parquet as pq

    found = {}
    for file in _parquet_files(path):
        try:
            schema = pq.ParquetFile(file).schema
        except Exception:  # no Parquet file: Spark says what it cannot read
            continue
        for position in range(len(schema)):
            column = schema.column(position)
            logical = json.loads(column.logical_type.to_json())
            if (logical.get("Type") == "Timestamp" and logical.get("timeUnit") == "nanoseconds"
                    and "." not in column.path):
                found[column.path] = bool(logical.get("isAdjustedToUTC"))
    return found


def _spark_error(error, path):
    """``error`` of Spark's reading, with a Java stack trace in its text, as a ValueError naming
    the path and Spark's own first line; any other error unchanged."""
    from py4j.protocol import Py4JJavaError

    if not isinstance(error, Py4JJavaError):
        return error
    try:
        # The innermost cause says what is wrong with the file; the outer ones, which task failed.
        cause = error.java_exception
        while cause.getCause() is not None:
            cause = cause.getCause()
        said = str(cause.getMessage() or cause.toString()).strip().splitlines()
    except Exception:  # the Java side is gone
        said = []
    return ValueError("load_spark cannot read " + repr(path) + (": " + said[0] if said else "") + ".")


def _read_spark_table(spark, path, nanos):
    """The table at ``path`` as a pandas frame, its columns of nanosecond stamps (``nanos``)
    read as their numbers, exactly (as text: a column of long integers with gaps would come
    back as floats), then made the stamps they are."""
    from pyspark.sql import functions as F

    before = spark.conf.get(_NANOS_AS_LONG, None) if nanos else None
    if nanos:
        spark.conf.set(_NANOS_AS_LONG, "true")
    try:
        frame = spark.read.load(path)
        for name in nanos:
            frame = frame.withColumn(name, F.col("`" + name.replace("`", "``") + "`").cast("string"))
        table = frame.toPandas()
    except Exception as error:
        if "UNABLE_TO_INFER_SCHEMA" in str(error):
            # Data files that hold no rows nor schema (empty part files), or an empty remote folder.
            raise ValueError("load_spark cannot read " + repr(path) + ": it holds no table (Spark finds no data "
                             "file in it to read the columns from).") from None
        if "PARQUET_TYPE_ILLEGAL" not in str(error) or "NANOS" not in str(error):
            raise _spark_error(error, path) from None
        listed = ", ".join(repr(name) for name in nanos) or "a column"
        raise ValueError("load_spark cannot read " + repr(path) + ": " + listed + " holds time stamps in "
                         "nanoseconds, which Spark does not read. Load it with ds.load_dataframe(pd.read_parquet("
                         + repr(path) + ")), or write the file with frame.to_parquet(path, coerce_timestamps='us', "
                         "allow_truncated_timestamps=True).") from None
    finally:
        if nanos:
            if before is None:
                spark.conf.unset(_NANOS_AS_LONG)
            else:
                spark.conf.set(_NANOS_AS_LONG, before)
    for name, in_utc in nanos.items():
        texts = table[name]
        present = texts.notna().to_numpy()
        stamps = np.full(len(texts), np.datetime64("NaT", "ns"))
        stamps[present] = texts[present].to_numpy(dtype=object).astype(np.int64).view("datetime64[ns]")
        stamps = pd.DatetimeIndex(stamps)
        table[name] = stamps.tz_localize("UTC") if in_utc else stamps
    return table


def load_spark(ds, data_path):
    try:
        import pyspark  # noqa: F401
        from pyspark import SparkContext
        from pyspark.sql import SparkSession
    except Exception:
        raise ValueError("pyspark not installed.") from None
    path = _spark_source(data_path)
    made = SparkSession.getActiveSession() is None
    new_context = SparkContext._active_spark_context is None
    builder = SparkSession.builder.master("local").appName("Quorlin Data Loader")
    if made:
        builder = builder.config("spark.ui.showConsoleProgress", "false")
    spark = builder.getOrCreate()
    if new_context and not os.environ.get("PYSPARK_PYTHON") and sys.executable:
        # Spark's workers run PYSPARK_PYTHON, else the first "python3" on the search path: in a
        # virtual environment that is not on it, another Python than this one (a version mismatch,
        # or one without this environment's packages). The context the toolkit starts is told this
        # interpreter; the environment stays as it is (pyspark reads no setting of the session for
        # it), and a context the user started keeps what the user gave it.
        spark.sparkContext.pythonExec = sys.executable
    if made:
        # A session the toolkit starts keeps Java's stack traces off the user's screen: what it
        # cannot read reaches the user as the Python error alone.
        spark.sparkContext.setLogLevel("FATAL")
    source = str(spark.conf.get("spark.sql.sources.default", "parquet")).lower()
    if source == "parquet" and _looks_like_csv(path):
        raise ValueError("load_spark reads Parquet (Spark's default source format), and " + repr(path)
                         + " is a CSV file: load it with ds.load_csv(" + repr(path) + ").")
    nanos = _nanosecond_columns(path) if source == "parquet" else {}
    ds._set_raw_data(data=_read_spark_table(spark, path, nanos))
    _warn_grouped_numbers(ds, csv=False)


def _dates_in_one_unit(train, test):
    """The train and test frames with each date (or time span) column that they hold in two units
    held in one, the finest that holds every value of both (``in_one_unit``): pandas stacks them in
    the finer unit, which a date beyond nanoseconds (a span beyond 292 years) overflows. The
    callers' frames are not changed."""
    changed = ({}, {})
    for label in train.columns:
        columns = (train[label], test[label])
        if not (all(isinstance(column, pd.Series) and pd.api.types.is_datetime64_any_dtype(column)
                    for column in columns)
                or all(isinstance(column, pd.Series) and pd.api.types.is_timedelta64_dtype(column)
                       for column in columns)) or columns[0].dt.unit == columns[1].dt.unit:
            continue
        for frame, held, column in zip((train, test), changed, in_one_unit(columns)):
            held[frame.columns.get_loc(label)] = column
    return with_columns(train, changed[0]), with_columns(test, changed[1])


def load_dataframe(ds, data):
    ds._set_raw_data(data=data)
    _warn_grouped_numbers(ds, csv=False)


def load_dataframe_train_test(ds, train, test):
    if isinstance(train, pd.DataFrame) and isinstance(test, pd.DataFrame):
        _refuse_other_columns(train, test)
        train, test = _dates_in_one_unit(_read_kinds(train), _read_kinds(test))
        data = _read_kinds(pd.concat([train, test], axis=0))
    elif isinstance(train, np.ndarray) and isinstance(test, np.ndarray):
        if train.ndim == test.ndim == 2 and train.shape[1] != test.shape[1]:
            raise ValueError("train has " + str(train.shape[1]) + " columns and test " + str(test.shape[1])
                             + ": give two arrays of the same columns.")
        data = np.vstack([train, test])
    elif _is_spark_frame(train) or _is_spark_frame(test):
        raise _no_valid_format(train if _is_spark_frame(train) else test)
    else:
        raise ValueError(
            "Train and Test data should be of the same type (pd.DataFrame or np.ndarray)."
        )
    n_train, n_test = train.shape[0], test.shape[0]
    if n_train == 0:
        # Refused before the tables are taken: the split setter would refuse it half way.
        raise ValueError("train has no rows (0 train rows, " + str(n_test) + " test rows): every model is fitted "
                         "on the train split, so it needs at least one row. To score a model on one table "
                         "alone, load it with load_dataframe and test on \"main\".")
    data, held = _dates.frames_dates(data, n_train)
    ds._set_raw_data(data=data)
    _ds_dates.remember_readings(ds, held, n_train)
    ds.set_train_idx(train_idx=np.arange(n_train))
    ds.set_test_idx(test_idx=np.arange(n_train, n_train + n_test))
    _warn_grouped_numbers(ds, csv=False)
    for position, reading in held:
        for message in _dates.frames_messages(ds.all_feature_names[position], reading):
            warn(message, QuorlinWarning, stacklevel=3)


def to_df(ds, raw_data=False):
    return handed_out(ds._DataSetBase__raw_data if raw_data else ds._DataSetBase__data)
