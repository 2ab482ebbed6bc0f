"""The data-set core: one tabular data set with its layers, roles, splits and registry entries.

A data set keeps its raw table, the preprocessed table (the raw table itself until a
pipeline installs another), protected columns and named extra splits.  Everything that
describes the columns and rows (types, roles, task type, split and inactive rows) lives
in one ``DataMetaInfo`` record, which this class forwards to.
"""
import filecmp
import itertools
import json
import math
import numbers
import os
import re
import shutil
import urllib.parse
import urllib.request

import numpy as np
import pandas as pd
from sklearn.model_selection import train_test_split
from tqdm import tqdm

from quorlin.data import _dates
from quorlin.data._dates import date_format, to_dates
from quorlin.data._table_views import handed_out, handed_out_tables
from quorlin.data.meta_info import DataMetaInfo
from quorlin.data.utils._csv_header import refuse_repeated_header
from quorlin.data.utils.checks import check_type, non_numeric_flags
from quorlin.utils.constants import DATE, NUMERICAL, QUORLIN_DATASET_TAG, QUORLIN_MODEL_TAG
from quorlin.utils._array_labels import name_columns
from quorlin.utils.arg_valid import check_seed
from quorlin.utils.helper import NumpyEncoder, file_name_problem
from quorlin.utils.mlflow import OpenedOnFirstUse
from quorlin.utils._warning import QuorlinWarning, caller_stacklevel, warn

_BUILT_IN_SPLITS = ("main", "train", "test")
_RESERVED_SPLIT_NAMES = ("train", "test", "main")

_MSG_NO_VALID_FORMAT = "No valid format detected for data (pd.DataFrame or np.ndarray)."
_MSG_NAME_IN_USE = "This name is already in use."
_MSG_INCONSISTENT = "This data is inconsistent with the original data."
_MSG_PROTECTED_ROWS = "The number of rows in protected data is inconsistent with raw data."
_MSG_NO_GROUP = "This group of data does not exist."
_MSG_INVALID_SPLIT = "Invalid dataset name."
_MSG_NOT_LOADED = (
    "No data is loaded: load a data set first (load, load_csv, load_dataframe, "
    "load_dataframe_train_test, load_spark or load_registered_data)."
)
_MSG_SET_PROTECTED = (
    " Call DataSet.set_protected_data(data) to set the protected columns of the data set "
    "(set_protected_extra_data(name, data) for an extra split)."
)
# How many offending values a message shows, and how many column names.
_MAX_SHOWN = 5
_MAX_SHOWN_COLUMNS = 20
# The record's refusal of a name that is no column.
_MSG_INVALID_FEATURE = "Invalid feature name"
_MSG_REGISTER_EXISTS = (
    'Register name is exist, set argument "override" to True to replace existing registered dataset'
)

_ARTIFACT_SUFFIXES = {
    "raw": "-raw-data.csv",
    "protected": "-protected-data.csv",
    "raw_extra": "-raw-extra-data.csv",
    "protected_extra": "-protected-extra-data.csv",
    "data": "-data.csv",
    "extra": "-extra-data.csv",
    "meta": ".json",
    "pipeline": ".pkl",
    # Every table once more, with its dtypes and exact values (the CSV files are text only).
    "tables": "-tables.zip",
}
# Seconds a registration runs before its progress bar shows.
_PROGRESS_DELAY = 3.0
# The run tag that records the size and digest of a registration's typed archive.
_TABLES_RECORD_TAG = "quorlin.tables"
# How a message names each layer of tables.
_LAYER_WORDS = {
    "raw": "the raw data", "protected": "the protected data", "raw_extra": "the raw data",
    "protected_extra": "the protected data", "data": "the preprocessed data", "extra": "the preprocessed data",
}
_MSG_DAMAGED = (
    "The stored copy of the data set {name!r}, version {version}, is damaged: its tables {file!r} "
    "are not those that were registered, so nothing was loaded. Load another version "
    "(load_registered_data({name!r}, version=...)) or register the data set again from its "
    "source; the CSV files beside it keep the tables as text."
)
_MSG_MISSING = (
    "The stored copy of the data set {name!r}, version {version}, is missing: its files were looked for at "
    "{file!r}, which does not exist, so nothing was loaded. The store in {home!r} keeps its artefacts in its "
    "folder 'mlruns' (a store moved or copied to another folder takes that folder with it)."
)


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


# Every change of a data set takes the next number: a number names one state of one data set,
# also after a registered version or a saved record is installed whole.
_STATE_NUMBERS = itertools.count(1)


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
    from quorlin.dashboard._tag_sets import link_name_problem

    text = str(name)
    if ending is None:
        ending = max(_ARTIFACT_SUFFIXES.values(), key=len)
    problem = file_name_problem(text, ending, new=new)
    if problem is None and new:
        problem = link_name_problem(text, data_set=not model)
    if problem is not None:
        raise ValueError("Invalid register name " + repr(text) + ": " + problem + ".")


def _names_list(names):
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def _version_list(numbers):
    numbers = [str(number) for number in sorted(numbers)]
    return ("version " if len(numbers) == 1 else "versions ") + _names_list(numbers)


def _deleted_models_notice(dataset, deleted):
    """What registering the data set ``dataset`` deleted, ``delete_related_models_``'s list of
    (model, version, experiments): the count, and each model's versions by the experiments
    that a user made and that registered it."""
    by_experiments = {}
    for model, version, experiments in deleted:
        by_experiments.setdefault(tuple(experiments), {}).setdefault(model, []).append(version)
    parts = []
    for experiments, models in by_experiments.items():
        if not experiments:
            where = "registered from no experiment"
        else:
            where = ("of the experiment" + ("" if len(experiments) == 1 else "s") + " "
                     + _names_list([repr(str(name)) for name in experiments]))
        named = [repr(str(model)) + " " + _version_list(versions) for model, versions in models.items()]
        parts.append(_names_list(named) + " " + where)
    count = len(deleted)
    return ("Registering the data set " + repr(str(dataset)) + " deleted " + str(count) + " registered model version"
            + ("" if count == 1 else "s") + " trained on a data set of that name, in every experiment of the store: "
            + "; ".join(parts) + ".")


def _overlap_message(train, test, argument):
    """The warning that the train and test lists share rows, None when they share none."""
    if not train or not test:
        return None
    shared = np.intersect1d(_int_array(train), _int_array(test))
    if not shared.size:
        return None
    n_train, n_test = np.unique(_int_array(train)).size, np.unique(_int_array(test)).size
    return ("The train and test splits share " + str(shared.size) + " row" + ("" if shared.size == 1 else "s")
            + " (of " + str(n_train) + " train and " + str(n_test) + " test rows), such as "
            + ", ".join(str(v) for v in shared[:_MAX_SHOWN].tolist())
            + (", ..." if shared.size > _MAX_SHOWN else "") + ": a model fitted on train is scored on rows it has "
            "seen. Give " + argument + " rows that the other split does not hold, unless you mean them to be in "
            "both.")


def _type_contradictions(column, feature_type):
    """The distinct present values of ``column`` that a column of ``feature_type`` cannot hold
    (values that are not numbers for "numerical", not dates for "date"), in order of first
    appearance; empty for the other types."""
    if feature_type == NUMERICAL:
        if pd.api.types.is_numeric_dtype(column) or pd.api.types.is_datetime64_any_dtype(column):
            return []
        return list(pd.unique(column[non_numeric_flags(column)]))
    if feature_type == DATE:
        if pd.api.types.is_datetime64_any_dtype(column) or pd.api.types.is_numeric_dtype(column):
            return []
        parsed = to_dates(column)
        return list(pd.unique(column[column.notna() & parsed.isna()]))
    return []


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
    return path


def _checked_test_ratio(test_ratio, n_rows):
    """Refuse a test share outside (0, 1), or one that leaves train or test without rows."""
    if (isinstance(test_ratio, bool) or not isinstance(test_ratio, numbers.Real)
            or not 0 < test_ratio < 1):
        raise ValueError(
            "test_ratio must be a number between 0 and 1 (both excluded), the share of the "
            "active rows that go to the test split; got " + repr(test_ratio) + "."
        )
    # The sizes scikit-learn's splitter gives the two splits.
    n_test = math.ceil(test_ratio * n_rows)
    n_train = math.floor((1 - test_ratio) * n_rows)
    if n_test < 1 or n_train < 1:
        raise ValueError(
            "The data set has " + str(n_rows) + " active row" + ("" if n_rows == 1 else "s")
            + ": too few to split with test_ratio=" + repr(test_ratio) + ", which would leave "
            + str(max(n_train, 0)) + " train and " + str(max(n_test, 0)) + " test rows. A split "
            "needs at least one row on each side: load more rows, activate rows, or choose "
            "another test_ratio."
        )


def _line_of(error):
    """The line number that a CSV parser error names, or None."""
    found = re.search(r"\b(?:line|row) (\d+)", str(error))
    return int(found.group(1)) if found else None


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


def _weight_column_problem(name, column):
    """Why the column ``name`` cannot hold sample weights (values that are not numbers, or every
    value zero), or None when it can."""
    kind = getattr(column, "dtype", np.dtype(object)).kind
    if kind == "O":
        # Time stamps with a zone come as objects.
        inferred = pd.api.types.infer_dtype(column, skipna=True)
        kind = {"datetime": "M", "datetime64": "M", "timedelta": "m", "timedelta64": "m"}.get(inferred, kind)
    if kind in "mM":
        # Their nanoseconds would pass for numbers: the scores would be weighted by dates.
        stored = str(column.dtype) if column.dtype.kind in "mM" else ("time stamps" if kind == "M" else "durations")
        return ("The column " + repr(name) + " cannot hold the sample weights: it holds "
                + ("dates" if kind == "M" else "durations") + " (" + stored + "), not numbers; weights "
                "are numbers of at least 0, one per row.")
    flat = pd.Series(np.asarray(column, dtype=object) if column.dtype == object else column, copy=False)
    present = flat.notna().to_numpy()
    try:
        converted = pd.to_numeric(flat, errors="coerce").to_numpy(dtype=np.float64)
    except (TypeError, ValueError):
        converted = np.full(len(flat), np.nan)
    odd = present & np.isnan(converted)
    if odd.any():
        examples = ", ".join(repr(value) for value in list(pd.unique(flat[odd].astype(object)))[:3])
        count = int(odd.sum())
        return ("The column " + repr(name) + " cannot hold the sample weights: " + str(count)
                + (" value is not a number" if count == 1 else " values are not numbers") + " (for example "
                + examples + "); weights are numbers of at least 0, one per row.")
    if present.any() and not converted[present].any():
        return ("The column " + repr(name) + " cannot hold the sample weights: every value is 0, so no row would "
                "count in any score; give the rows weights above 0, or set_sample_weight(None) to count every "
                "row alike.")
    return None


def _is_known_label(name, known):
    try:
        return name in known
    except TypeError:  # an unhashable element (a list inside the list) names no column
        return False


def _repeated_labels(labels):
    """The labels that occur more than once, each once, in order of first repeat."""
    seen, repeated = set(), []
    for label in labels:
        if label in seen and label not in repeated:
            repeated.append(label)
        seen.add(label)
    return repeated


def _warn_repeated_rows(rows, argument, split):
    """Warn when a split's rows repeat: the split holds each row once (its views and every test
    read the distinct rows), so a repeat weighs nothing and a list meant as a bootstrap sample
    is not one."""
    positions = _int_array(rows)
    distinct, counts = np.unique(positions, return_counts=True)
    repeated = distinct[counts > 1]
    if not repeated.size:
        return
    extra = int(positions.size - distinct.size)
    warn(
        argument + " gives " + str(repeated.size) + " row" + ("" if repeated.size == 1 else "s")
        + " more than once (" + str(extra) + " repeat" + ("" if extra == 1 else "s") + " among its "
        + str(positions.size) + " positions), such as "
        + ", ".join(str(v) for v in repeated[:_MAX_SHOWN].tolist()) + (", ..." if repeated.size > _MAX_SHOWN else "")
        + ": a split holds each row once, so the repeats are dropped (" + str(distinct.size) + " distinct "
        + split + " rows). Give each row once.",
        QuorlinWarning, stacklevel=3,
    )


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


def _source_label(data_path):
    """How an error names a CSV source: the path, or the name of an open file."""
    return repr(str(getattr(data_path, "name", data_path)))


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


def _same_tables(first, second):
    """Whether two layers are the very same frames (a frame, or a dictionary of frames)."""
    if isinstance(first, dict) and isinstance(second, dict):
        return list(first) == list(second) and all(first[key] is second[key] for key in first)
    return first is second


def _same_file(source, target, private):
    """``target`` holding what ``source`` holds: a second name of the file in a private folder
    (where nothing writes to either again), else a copy."""
    if private:
        try:
            os.link(source, target)
            return
        except OSError:
            pass
    shutil.copyfile(source, target)


class DataSetBase(OpenedOnFirstUse):
    """One tabular data set: raw, preprocessed, protected and extra data with its metadata.

    Examples
    --------
    >>> ds = DataSet(name="bike")          # the public data set built on this class
    >>> ds.load_csv("bike.csv")
    >>> ds.set_target("cnt")
    >>> ds.set_random_split(test_ratio=0.2)
    >>> ds.register(name="bike-v1")
    """

    def __init__(self, name="dataset", experiment_name=QUORLIN_DATASET_TAG):
        # The seed of the latest random split, tied to the record and lists it produced.
        self.__random_split = None
        self.__active_rows = {split: _ActiveRows() for split in _BUILT_IN_SPLITS}
        self._set_name(name=name)
        self._set_experiment_name(experiment_name=experiment_name)
        self._reset_all()
        self._set_built_in()

    # ------------------------------------------------------------------ record and construction

    # Before the first load there is no metadata record; this class-level stand-in
    # makes each of its many readers say so in plain words. The record, once set,
    # lives in the instance and is found first.
    __meta_info = _MissingRecord()

    def _reset_all(self):
        """Empty every data layer; the name, experiment, metadata record and store stay."""
        self.__new_state()
        self.__raw_data = None
        self.__data = None
        self.__protected_data = None
        self.__raw_extra_data = {}
        self.__extra_data = {}
        self.__protected_extra_data = {}
        self._built_in_ = False

    def _set_name(self, name):
        self.__new_state()
        self.__name = name

    def _set_experiment_name(self, experiment_name):
        self.__experiment_name = experiment_name

    def _set_built_in(self):
        self._built_in_ = False

    def is_built_in(self) -> bool:
        """Whether the data came from the built-in loader."""
        return self._built_in_

    def _repr_html_(self):
        """Display the preprocessed version of data in pandas dataframe."""
        if self.__data is None:
            return None
        return self.__data._repr_html_()

    # ------------------------------------------------------------------ intake and internal setters

    @staticmethod
    def __normalise_raw(data):
        """The raw table for ``data``, or an error; the data set is not touched here."""
        if isinstance(data, pd.DataFrame):
            raw = data.reset_index(drop=True)
            raw.columns = [str(label) for label in data.columns]
        elif isinstance(data, np.ndarray):
            if data.ndim != 2:
                raise ValueError(
                    "Array data must be two-dimensional (rows by columns), got "
                    + str(data.ndim) + " dimension(s)."
                )
            raw = pd.DataFrame(data, columns=["X" + str(i + 1) for i in range(data.shape[1])])
        else:
            raise _no_valid_format(data)
        if raw.shape[0] == 0 or raw.shape[1] == 0:
            raise ValueError("The data is empty: it needs at least one row and one column.")
        labels = list(raw.columns)
        if len(set(labels)) != len(labels):
            # The metadata record keys columns by name, so duplicates would silently merge.
            raise ValueError("Duplicate column names in data: " + ", ".join(_repeated_labels(labels)) + ".")
        _refuse_untyped_columns(raw)
        return raw

    def __new_meta_info(self, table):
        return DataMetaInfo(
            name=self.__name,
            feature_names=list(table.columns),
            feature_types=check_type(table)[0],
        )

    def _set_raw_data(self, data, meta_info=None):
        """Take ``data`` (data frame or 2-D array) as the new raw table, starting afresh.

        The table and its metadata record are built before anything is reset, so refused
        data leaves the data set as it was.  ``meta_info``, when given, is the record to
        install instead of one built from the table (a load that has the stored record).
        """
        self.__new_state()
        raw = self.__normalise_raw(data)
        typed = meta_info is None
        if typed:
            meta_info = self.__new_meta_info(raw)
        self._reset_all()
        self.__raw_data = raw
        self._set_data()
        self._set_meta_info(meta_info=meta_info)
        if typed:
            # Called by each loader, whose caller is the user's line.
            for position, feature_type in enumerate(self.all_feature_types):
                if feature_type == DATE:
                    self.__warn_date_reading(position, stacklevel=4)

    def _set_data(self, data=None):
        """Install the preprocessed table; without an argument it is the raw table itself."""
        self.__new_state()
        if data is None:
            self.__data = self.__raw_data
        else:
            self.__data = data

    def _set_extra_data(self, name=None, data=None):
        """Install one preprocessed extra split, or reset them all to their raw tables."""
        self.__new_state()
        if name is None or data is None:
            self.__extra_data = dict(self.__raw_extra_data)
        else:
            self.__extra_data[name] = data

    def _set_meta_info(self, meta_info=None):
        """Install a metadata record; without an argument a new one is built from the data."""
        self.__new_state()
        if meta_info is None:
            meta_info = self.__new_meta_info(self.__data)
        self.__meta_info = meta_info

    def __checked_raw_extra(self, name, data):
        if name in self.__raw_extra_data or name in _RESERVED_SPLIT_NAMES:
            raise ValueError(_MSG_NAME_IN_USE)
        if self.__raw_data is None:
            raise ValueError(_MSG_NOT_LOADED)
        if isinstance(data, pd.DataFrame):
            if list(self.__raw_data.columns) != list(data.columns):
                raise ValueError(_MSG_INCONSISTENT)
            _refuse_untyped_columns(data)
            return data.reset_index(drop=True)
        if isinstance(data, np.ndarray):
            if data.ndim != 2 or data.shape[1] != self.__raw_data.shape[1]:
                raise ValueError(_MSG_INCONSISTENT)
            return pd.DataFrame(data, columns=list(self.__raw_data.columns))
        raise _no_valid_format(data)

    def _set_raw_extra_data(self, name, data):
        """Add a raw extra split without preprocessing it (used when rebuilding a data set)."""
        self.__new_state()
        self.__raw_extra_data[name] = self.__checked_raw_extra(name, data)
        self._set_extra_data()

    # ------------------------------------------------------------------ loading

    def load(self, name):
        """Load a built-in data set by name ("BikeSharing", "TaiwanCredit", "SimuCredit",
        "CaliforniaHousing").

        The table's last column is the target, as for every loader ("cnt", "FLAG", "Status"
        and "MedHouseVal"): "BikeSharing" and "CaliforniaHousing" are regression tables,
        "TaiwanCredit" and "SimuCredit" binary ones. The data set takes the table's name.
        Names are matched exactly, letter case included: any other name raises
        ``RuntimeError`` "The specified data does not exist.", followed by the name, the
        built-in ones and the one probably meant, and the data set keeps what it held.

        Parameters
        ----------
        name : str
            "BikeSharing", "CaliforniaHousing", "TaiwanCredit" or "SimuCredit".

        Returns
        -------
        None
            The data set holds the table (as raw and preprocessed data) and is named ``name``.

        Raises
        ------
        RuntimeError
            "The specified data does not exist." for any other name; nothing changes.
        """
        from quorlin.data.utils.loading import load_builtin_data

        table = load_builtin_data(name)
        self._set_raw_data(data=table)
        self._set_name(name=name)
        self._built_in_ = True

    def load_csv(self, data_path, *args, **kwargs):
        """Load a CSV file; further arguments go to ``pandas.read_csv`` unchanged.

        A file that is not text in the encoding used (by default UTF-8) is refused with an
        error naming the file and the encoding; an empty file, or one with a line holding
        more fields than the header, with an error naming the file (and the line); a file
        read as one column whose header holds
        ";", a tab or "|" is refused with a hint to pass that separator (pass ``sep=","`` to
        keep such a file as one column).  A header that names a column more than once is
        refused as a data frame with repeated labels is, naming the labels: the reader would
        keep the copies as further columns ("y.1"), a copy of the target among the features.

        The table's last column is the target, as for ``load_dataframe``.

        Parameters
        ----------
        data_path : str, path-like or file object
            The CSV file (a folder is refused: its Parquet part files are read by ``load_spark``).
        *args, **kwargs
            Passed to ``pandas.read_csv`` unchanged (``sep``, ``encoding``, ``on_bad_lines``, ...).

        Returns
        -------
        None
            The data set holds the table, as ``load_dataframe`` would.

        Raises
        ------
        IsADirectoryError
            ``data_path`` is a folder.
        FileNotFoundError
            There is no such file (the message says from which folder the path was read).
        ValueError
            The file is empty; a line holds more fields than the header; the file is not text
            in the encoding used; it was read as one column whose header holds ";", a tab or
            "|"; its header names a column more than once; or the table is refused as
            ``load_dataframe`` refuses one. Nothing changes then.
        """
        encoding = kwargs.get("encoding") or "utf-8"
        start = _position(data_path)
        try:
            table = pd.read_csv(data_path, *args, **kwargs)
        except IsADirectoryError:
            raise IsADirectoryError(
                "Cannot read " + _source_label(data_path) + " as a CSV file: it is a folder. Give the path of "
                "a CSV file in it (a folder of Parquet part files is read with load_spark)."
            ) from None
        except FileNotFoundError:
            raise FileNotFoundError(
                "Cannot read " + _source_label(data_path) + ": there is no such file" + _seen_from(data_path)
                + ". Check the path and the file name."
            ) from None
        except pd.errors.EmptyDataError as error:
            raise ValueError(
                "The file " + _source_label(data_path) + " is empty: it holds neither a header "
                "line nor rows. Give a CSV file whose first line names the columns."
            ) from error
        except pd.errors.ParserError as error:
            line = _line_of(error)
            where = "" if line is None else " at line " + str(line)
            raise ValueError(
                "Cannot read " + _source_label(data_path) + " as a table" + where + ": "
                + str(error).strip().replace("Error tokenizing data. C error: ", "")
                + ". Each line needs as many fields as the header: fix that line, or pass "
                "on_bad_lines=\"skip\" to load_csv to leave such lines out."
            ) from error
        except UnicodeDecodeError as error:
            raise ValueError(
                "Cannot read " + _source_label(data_path) + " as text in the encoding "
                + repr(encoding) + " (" + str(error.reason) + " at byte " + str(error.start)
                + "). Pass the file's encoding, for example encoding=\"latin-1\", or check that "
                "it is a CSV file."
            ) from error
        separator = _hinted_separator(table, args, kwargs)
        if separator is not None:
            raise ValueError(
                "The file " + _source_label(data_path) + " was read as one column named "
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

        refuse_repeated_header(table, read_again, kwargs, _source_label(data_path))
        self._set_raw_data(data=table)

    def load_spark(self, data_path):
        """Load a file, or a folder of part files, through a local Spark session, in Spark's
        default source format (Parquet, unless the session's ``spark.sql.sources.default``
        says otherwise).

        ``data_path`` is the path of that file or folder: a Spark DataFrame is loaded with
        ``load_dataframe(frame.toPandas())`` and a CSV file with ``load_csv``, and this says so;
        a local path that does not exist is refused before Spark starts.
        """
        try:
            import pyspark  # noqa: F401
            from pyspark.sql import SparkSession
        except Exception:
            raise ValueError("pyspark not installed.") from None
        path = _spark_source(data_path)
        spark = SparkSession.builder.master("local").appName("Quorlin Data Loader").getOrCreate()
        source = str(spark.conf.get("spark.sql.sources.default", "parquet")).lower()
        if source == "parquet" and _looks_like_csv(path):
            raise ValueError("load_spark reads Parquet (Spark's default source format), and " + repr(path)
                             + " is a CSV file: load it with ds.load_csv(" + repr(path) + ").")
        table = spark.read.load(path).toPandas()
        self._set_raw_data(data=table)

    def load_dataframe(self, data):
        """Load a data frame or a 2-D array as the data set's table, starting afresh.

        The table's last column is the target, unless set otherwise with ``set_target`` (None
        leaves the data set without one); the task type follows the target's type (numerical:
        regression, categorical: classification). Every column is typed from its values
        ("numerical", "categorical", "mixed" or "date"; ``set_feature_type`` changes one).
        Column labels are kept as text and the index is dropped; array columns are named "X1"
        to "Xk". Whatever the data set held before (split, active rows and columns, protected
        and extra data) is replaced; a refused table leaves it as it was.

        Parameters
        ----------
        data : pandas.DataFrame or numpy.ndarray
            The table, one row per sample; an array must be two-dimensional.

        Returns
        -------
        None
            The table is the raw and the preprocessed data of the data set.

        Raises
        ------
        TypeError
            "No valid format detected for data (pd.DataFrame or np.ndarray)." for anything
            else (for a Spark DataFrame, with the way to collect it into pandas).
        ValueError
            An array that is not two-dimensional; a table without rows or columns ("The data
            is empty"); column labels given twice ("Duplicate column names in data", naming
            them); columns of pandas periods or intervals, named with the way to convert them.
        """
        self._set_raw_data(data=data)

    def load_dataframe_train_test(self, train, test):
        """Load train and test tables stacked by rows (train first) and keep them as the split.

        Both hold the same columns (data frames match them by name, in any order); a column that
        only one of them holds is refused by name before anything changes, since its values would
        be missing in every row of the other split.

        Parameters
        ----------
        train, test : pandas.DataFrame or numpy.ndarray
            The two tables, both data frames or both two-dimensional arrays.

        Returns
        -------
        None
            The stacked table is loaded as ``load_dataframe`` loads one (its last column the
            target); train rows are 0 to len(train) - 1, test rows the ones after them.

        Raises
        ------
        ValueError
            A column that only one data frame holds (named), arrays of other column counts,
            tables of two types ("Train and Test data should be of the same type (pd.DataFrame
            or np.ndarray)."), or a table that ``load_dataframe`` refuses.
        TypeError
            A Spark DataFrame, with the way to collect it into pandas.
        """
        if isinstance(train, pd.DataFrame) and isinstance(test, pd.DataFrame):
            _refuse_other_columns(train, test)
            data = pd.concat([train, test], axis=0)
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
        data, held = _dates.frames_dates(data, n_train)
        self._set_raw_data(data=data)
        self.__date_orders = (self.__raw_data, {position: reading.orders for position, reading in held})
        self.set_train_idx(train_idx=np.arange(n_train))
        self.set_test_idx(test_idx=np.arange(n_train, n_train + n_test))
        for position, reading in held:
            for message in _dates.frames_messages(self.all_feature_names[position], reading):
                warn(message, QuorlinWarning, stacklevel=2)

    def to_df(self, raw_data=False):
        """The raw (``raw_data=True``) or preprocessed table, as a new frame that cannot change the
        data set: its numeric columns are read-only views of the stored values (a value written
        in place raises "assignment destination is read-only"), its other columns copies, and
        columns replaced, added or dropped change this frame alone. To change the data, edit a
        copy (``df = ds.to_df().copy()``) and load it (``ds.load_dataframe(df)``).

        Returns
        -------
        pandas.DataFrame or None
            None before any load.
        """
        return handed_out(self.__raw_data if raw_data else self.__data)

    # ------------------------------------------------------------------ extra and protected data

    def _preprocess_data(self):
        """Refresh the preprocessed extra splits; the core has no pipeline, so they stay raw."""

    def set_raw_extra_data(self, name, data):
        """Add a named extra split with the raw data's columns, then preprocess every extra split.

        Its date columns are read in the formats of the main table's (an entry that does not
        read in that format is a missing date, with a warning that names the column).

        Parameters
        ----------
        name : str
            The split's name, for the tests' ``dataset`` arguments.
        data : pandas.DataFrame or numpy.ndarray
            Rows with the raw data's columns (a data frame's in the same order).

        Returns
        -------
        None

        Raises
        ------
        ValueError
            "This name is already in use." (also for "main", "train" and "test"); no data
            loaded yet; "This data is inconsistent with the original data." for other columns;
            columns of pandas periods or intervals.
        TypeError
            "No valid format detected for data (pd.DataFrame or np.ndarray)."
        """
        self._set_raw_extra_data(name=name, data=data)
        self.__read_extra_dates(name)
        self._preprocess_data()

    # The orders of day and month that the train and test frames showed in the date columns
    # held as their instants, with the raw table they were read for.
    __date_orders = None

    def __read_extra_dates(self, split):
        """Read the extra split's date columns beside every other table of the data set
        (``_dates.read_extra_column``): a column that its values cannot carry is held as the
        instants it reads as; what the reading assumed is warned of."""
        table = self.__raw_extra_data[split]
        orders = self.__date_orders[1] if self.__date_orders and self.__date_orders[0] is self.__raw_data else {}
        for position, feature_type in enumerate(self.all_feature_types):
            if feature_type != DATE or position >= table.shape[1]:
                continue
            others = [(_dates.extra_label(name), rows.iloc[:, position])
                      for name, rows in self.__raw_extra_data.items() if name != split]
            name = self.all_feature_names[position]
            dates, messages = _dates.read_extra_column(name, split, table.iloc[:, position],
                                                       self.__data.iloc[:, position], self._date_format(position),
                                                       orders.get(position, ()), others)
            if dates is not None:
                table.isetitem(position, dates.array)
            for message in messages:
                warn(message, QuorlinWarning, stacklevel=3)

    @staticmethod
    def __checked_protected(data, n_rows):
        if isinstance(data, pd.DataFrame):
            if data.shape[0] != n_rows:
                raise ValueError(_MSG_PROTECTED_ROWS)
            repeated = _repeated_labels(data.columns)
            if repeated:
                # Fairness groups name their column: two columns of one name would be one group's
                # two definitions at once.
                raise ValueError("Duplicate column names in protected data: "
                                 + ", ".join(repr(label) for label in repeated) + ". Give each protected column "
                                 "its own name.")
            return data.reset_index(drop=True)
        if isinstance(data, np.ndarray):
            if data.shape[0] != n_rows:
                raise ValueError(_MSG_PROTECTED_ROWS)
            table = pd.DataFrame(data)
            table.columns = ["Protected-X" + str(i + 1) for i in range(table.shape[1])]
            return table
        raise _no_valid_format(data)

    def set_protected_data(self, data):
        """Set the protected columns of the main data (one row per raw row), which the fairness
        tests' groups name.

        Parameters
        ----------
        data : pandas.DataFrame or numpy.ndarray
            One row per row of the table, in its order; array columns are named
            "Protected-X1" to "Protected-Xk".

        Returns
        -------
        None

        Raises
        ------
        ValueError
            No data loaded yet; "The number of rows in protected data is inconsistent with raw
            data."; a column name given twice.
        TypeError
            "No valid format detected for data (pd.DataFrame or np.ndarray)."
        """
        self.__new_state()
        if self.__raw_data is None:
            raise ValueError(_MSG_NOT_LOADED)
        self.__protected_data = self.__checked_protected(data, self.__raw_data.shape[0])

    def set_protected_extra_data(self, name, data):
        """Set the protected columns of the extra split ``name``.

        Parameters
        ----------
        name : str
            An extra split's name.
        data : pandas.DataFrame or numpy.ndarray
            One row per row of that split.

        Returns
        -------
        None

        Raises
        ------
        ValueError
            "This group of data does not exist." for another name; "The number of rows in
            protected data is inconsistent with raw data."; a column name given twice.
        TypeError
            "No valid format detected for data (pd.DataFrame or np.ndarray)."
        """
        self.__new_state()
        if name not in self.__raw_extra_data:
            raise ValueError(_MSG_NO_GROUP)
        self.__protected_extra_data[name] = self.__checked_protected(
            data, self.__raw_extra_data[name].shape[0]
        )

    def delete_extra_data(self, name):
        """Remove an extra split with its protected table; an unknown name changes nothing.

        Returns
        -------
        None
        """
        self.__new_state()
        if name in self.__raw_extra_data:
            del self.__raw_extra_data[name]
            if name in self.__protected_extra_data:
                del self.__protected_extra_data[name]
        if name in self.__extra_data:
            del self.__extra_data[name]

    @property
    def __extra_data_colname(self):
        """Label of the split-name column of stacked extra tables: the first free "Data-Name"."""
        if self.__raw_data is None:
            raise ValueError(_MSG_NOT_LOADED)
        labels = set(self.__raw_data.columns)
        candidate, counter = "Data-Name", 0
        while candidate in labels:
            counter += 1
            candidate = "Data-Name-" + str(counter)
        return candidate

    def get_extra_data_list(self):
        """Names of the extra splits, in the order they were added."""
        return list(self.__extra_data.keys())

    def get_data_list(self):
        """Every split name the data set offers: "main", ("train", "test" once split), extras."""
        names = ["main", "train", "test"] if self.is_splitted() else ["main"]
        return names + self.get_extra_data_list()

    # ------------------------------------------------------------------ tables and column metadata

    @property
    def name(self):
        return self.__name

    def _stored(self, layer):
        """The stored table itself ("raw", "data"), or a new dictionary of the stored extra tables
        ("raw_extra", "extra"): for the data package's pipelines, which read the tables as they
        are and install tables of their own, so that an unchanged table stays the very same."""
        tables = {"raw": self.__raw_data, "data": self.__data, "raw_extra": self.__raw_extra_data,
                  "extra": self.__extra_data}[layer]
        return dict(tables) if isinstance(tables, dict) else tables

    # The tables below are handed out as ``to_df`` hands out its own: new frames that cannot
    # change the data set (numeric columns read-only views, the others copies); the dictionaries
    # of extra and protected tables are new dictionaries of such frames.

    @property
    def raw_data(self):
        """The raw table, as ``to_df(raw_data=True)`` gives it."""
        return handed_out(self.__raw_data)

    @property
    def data(self):
        """The preprocessed table, as ``to_df()`` gives it."""
        return handed_out(self.__data)

    @property
    def raw_extra_data(self):
        """Extra split name -> its raw table (frames as ``to_df`` gives them)."""
        return handed_out_tables(self.__raw_extra_data)

    @property
    def extra_data(self):
        """Extra split name -> its preprocessed table (frames as ``to_df`` gives them)."""
        return handed_out_tables(self.__extra_data)

    @property
    def protected_data(self):
        """The protected columns of the main table (a frame as ``to_df`` gives it), or None."""
        return handed_out(self.__protected_data)

    @property
    def protected_extra_data(self):
        """Extra split name -> its protected columns (frames as ``to_df`` gives them)."""
        return handed_out_tables(self.__protected_extra_data)

    @property
    def meta_info(self):
        return self.__meta_info

    @property
    def version(self):
        return self.__meta_info.version

    @property
    def _state_token(self):
        """A number that stands for what the data set holds now; every change gives a new one
        (never one it had before), so that results computed from the data set can tell they
        are stale without reading its tables."""
        state = vars(self).get("_DataSetBase__state")
        if state is None:
            # A data set unpickled from before the numbers were kept.
            state = self.__new_state()
        return state

    def __new_state(self):
        """Called first by every method that changes what the data set holds (tables, columns
        and their roles, splits, rows, name). A refused call counts as a change too: that costs
        a computation again, never a stale result."""
        self.__state = next(_STATE_NUMBERS)
        return self.__state

    @property
    def shape(self):
        return self.__data.shape

    @property
    def all_feature_names(self):
        return self.__meta_info.all_feature_names

    @property
    def all_feature_types(self):
        return self.__meta_info.all_feature_types

    @property
    def protected_feature_names(self):
        """Names of the protected columns; empty while no protected data is set."""
        if self.__protected_data is None:
            return []
        return list(self.__protected_data.columns)

    @property
    def feature_indices(self):
        return self.__meta_info.feature_indices

    @property
    def feature_names(self):
        return self.__meta_info.feature_names

    @property
    def feature_types(self):
        return self.__meta_info.feature_types

    @property
    def feature_names_numerical(self):
        return self.__meta_info.feature_names_numerical

    @property
    def feature_names_categorical(self):
        return self.__meta_info.feature_names_categorical

    @property
    def feature_names_mixed(self):
        return self.__meta_info.feature_names_mixed

    @property
    def n_features(self):
        return len(self.feature_names)

    @property
    def target_feature_index(self):
        return self.__meta_info.target_feature_index

    @property
    def target_feature_name(self):
        return self.__meta_info.target_feature_name

    @property
    def target_feature_type(self):
        return self.__meta_info.target_feature_type

    @property
    def sample_weight_index(self):
        return self.__meta_info.sample_weight_index

    @property
    def sample_weight_name(self):
        return self.__meta_info.sample_weight_name

    @property
    def prediction_name(self):
        return self.__meta_info.prediction_name

    @property
    def prediction_proba_name(self):
        return self.__meta_info.prediction_proba_name

    @property
    def task_type(self):
        return self.__meta_info.task_type

    def set_feature_type(self, feature, feature_type):
        """Change the feature type of one column.

        A column that holds values which are not numbers cannot become "numerical", nor one
        with values that are not dates "date": the error names a few of those values.
        """
        table = self.__data
        if table is not None and isinstance(feature, str) and feature in table.columns:
            contradictions = _type_contradictions(table[feature], feature_type)
            if contradictions:
                shown = ", ".join(repr(value) for value in contradictions[:_MAX_SHOWN])
                more = len(contradictions) - min(len(contradictions), _MAX_SHOWN)
                raise ValueError(
                    "Column " + repr(feature) + " cannot be " + repr(feature_type) + ": it holds "
                    + ("values that are not numbers" if feature_type == NUMERICAL
                       else "values that are not dates")
                    + ", such as " + shown + (" and " + str(more) + " more" if more else "")
                    + ". Replace those values first, or give the column the type \"mixed\" "
                    "or \"categorical\"."
                )
        self.__on_column(self.__meta_info.set_feature_type, feature, feature_type)
        if feature_type == DATE and table is not None:
            self.__warn_date_reading(self.all_feature_names.index(feature), stacklevel=3)

    def __on_column(self, command, feature, *args):
        """Run a record command on the column ``feature``; a name that is no column is refused
        with the name given and the names the table holds."""
        self.__new_state()
        try:
            command(feature, *args)
        except ValueError as error:
            if feature is None or str(error) != _MSG_INVALID_FEATURE:
                raise
            raise ValueError(self.__unknown_column_message(feature)) from None

    def __unknown_column_message(self, feature):
        return self.__unknown_columns_message([feature])

    def __unknown_columns_message(self, unknown):
        names = self.all_feature_names
        shown = ", ".join(repr(name) for name in names[:_MAX_SHOWN_COLUMNS])
        more = len(names) - min(len(names), _MAX_SHOWN_COLUMNS)
        listed = ", ".join(repr(name) for name in unknown)
        message = (_MSG_INVALID_FEATURE + ": " + listed + (" is not a column" if len(unknown) == 1
                                                            else " are not columns")
                   + " of the table. Its columns are " + shown + (" and " + str(more) + " more" if more else "")
                   + ".")
        # Labels are kept as text (integer labels and tuples of several header rows included).
        texts = [str(name) for name in unknown if not isinstance(name, str) and str(name) in names]
        if texts:
            message += " Column labels are text: pass " + ", ".join(repr(text) for text in texts) + "."
        return message

    def __checked_column_list(self, features, argument):
        """``features`` (one name, or a list, tuple, set or array of names) as a list of column
        names, each once; a name that is no column, or one listed twice, is refused before
        anything changes, since the record would pass over the first and merge the second."""
        if isinstance(features, str):
            listed = [features]
        elif isinstance(features, np.ndarray):
            listed = features.ravel().tolist()
        elif hasattr(features, "__iter__"):
            listed = list(features)
        else:
            raise TypeError(argument + " takes a list of column names (or one name); got " + repr(features) + ".")
        known = set(self.all_feature_names)
        unknown = list(dict.fromkeys(name for name in listed if not _is_known_label(name, known)))
        if unknown:
            raise ValueError(self.__unknown_columns_message(unknown))
        counts = {}
        for name in listed:
            counts[name] = counts.get(name, 0) + 1
        repeated = [(name, count) for name, count in counts.items() if count > 1]
        if repeated:
            raise ValueError(argument + " lists " + ", ".join(repr(name) + " " + str(count) + " times"
                                                             for name, count in repeated)
                             + ": give each column once.")
        return listed

    def _checked_columns(self, features, argument):
        """``features`` as a list of column names, each once, refusing by name (with the columns of
        the table) a name that is no column or one given twice; for the operations that take
        column names."""
        return self.__checked_column_list(features, argument)

    def set_active_features(self, features=None):
        """Make the listed columns active and all others inactive (None: every column).

        Every name must be a column of the table, listed once; otherwise nothing changes.

        Parameters
        ----------
        features : str, list of str or None
            The columns to keep active (one name, or a list, tuple, set or array of names).

        Returns
        -------
        None
            ``feature_names`` then lists the active features (the target and role columns
            aside).

        Raises
        ------
        ValueError
            A name that is no column ("Invalid feature name: ... is not a column of the
            table", listing its columns), or a name listed twice.
        TypeError
            ``features`` that is neither a name nor a list of names.
        """
        self.__new_state()
        if features is None:
            features = self.all_feature_names
        features = self.__checked_column_list(features, "set_active_features")
        self.__meta_info.set_active_features(features)

    def set_inactive_features(self, features=None):
        """Make the listed columns inactive and all others active (None: every column active).

        Every name must be a column of the table, listed once; otherwise nothing changes.

        Parameters
        ----------
        features : str, list of str or None
            The columns to switch off (one name, or a list, tuple, set or array of names).

        Returns
        -------
        None
            Inactive columns are left out of ``feature_names`` and of the models' input.

        Raises
        ------
        ValueError
            A name that is no column ("Invalid feature name: ... is not a column of the
            table", listing its columns), or a name listed twice.
        RuntimeError
            "Cannot set target feature as inactive features" (and so for the sample-weight
            column).
        TypeError
            ``features`` that is neither a name nor a list of names.
        """
        self.__new_state()
        if features is None:
            features = ()
        features = self.__checked_column_list(features, "set_inactive_features")
        self.__meta_info.set_inactive_features(features)

    def set_target(self, feature):
        """Make ``feature`` the target (None removes it); the task type follows its type.

        Parameters
        ----------
        feature : str or None
            A column of the table; a numerical one makes the task regression, a categorical
            one classification.

        Returns
        -------
        None

        Raises
        ------
        ValueError
            "Invalid feature name: ... is not a column of the table", listing its columns; or
            a column that already holds the sample weight, prediction or predicted
            probability, which is to be reset first. The target stays where it was.
        """
        self.__on_column(self.__meta_info.set_target_feature, feature)

    def set_task_type(self, task_type):
        self.__new_state()
        self.__meta_info.set_task_type(task_type)

    def set_sample_weight(self, feature):
        """Make ``feature`` the sample-weight column (None removes the role). A column of text is
        read as numbers when every value is one; a column with other text, or whose every value
        is 0, is refused by name, and nothing changes.

        Parameters
        ----------
        feature : str or None
            A column of the table.

        Returns
        -------
        None
            ``train_sample_weight`` and ``test_sample_weight`` then give the weights.

        Raises
        ------
        ValueError
            A name that is no column; a column that is not all numbers, or whose every value
            is 0 (named); a column that already holds the target, prediction or predicted
            probability.
        """
        if feature is not None and self.__data is not None and _is_known_label(feature, self.all_feature_names):
            column = self.__data.iloc[:, self.all_feature_names.index(feature)].to_numpy()
            problem = _weight_column_problem(feature, column)
            if problem is not None:
                raise ValueError(problem)
        self.__on_column(self.__meta_info.set_sample_weight, feature)

    def set_prediction(self, feature):
        self.__on_column(self.__meta_info.set_prediction, feature)

    def set_prediction_proba(self, feature):
        self.__on_column(self.__meta_info.set_prediction_proba, feature)

    # ------------------------------------------------------------------ active and inactive samples

    @property
    def active_sample_idx(self):
        """Active row positions of the whole data, ascending."""
        # The record first: before any load, that is what is missing.
        inactive = self.__meta_info.inactive_sample_idx
        n_rows = int(self.__data.shape[0])
        return self.__active_rows["main"].rows(n_rows, inactive)

    @property
    def inactive_sample_idx(self):
        return self.__meta_info.inactive_sample_idx

    @property
    def inactive_sample_idx_train(self):
        return self.__meta_info.inactive_sample_idx_train

    @property
    def inactive_sample_idx_test(self):
        return self.__meta_info.inactive_sample_idx_test

    def __raw_split_list(self, dataset):
        raw = self.__meta_info.raw_train_idx if dataset == "train" else self.__meta_info.raw_test_idx
        if raw is None:
            raise IndexError("The data set is not split: there are no " + dataset + " rows to select.")
        return np.asarray(raw)

    def __store_inactive(self, dataset, rows):
        self.__new_state()
        if dataset == "main":
            self.__meta_info.set_inactive_sample_idx(rows)
        elif dataset == "train":
            self.__meta_info.set_inactive_sample_idx_train(rows)
        else:
            self.__meta_info.set_inactive_sample_idx_test(rows)

    def set_active_samples(self, dataset="main", sample_idx=None):
        """Keep the given rows of a split active and switch its other rows off.

        For "main" the rows are positions in the whole data (0 to n - 1; any other row is refused
        before anything changes, as it would switch off the rows meant to stay); for "train" and
        "test" they are positions within the stored split list.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="main"
            The split whose rows are chosen: "main" the whole table, "train" and "test" the
            rows of a split (``raw_train_idx``, ``raw_test_idx``).
        sample_idx : array-like of int or bool, or None
            For "main", row numbers of the table (0 to n - 1). For "train" and "test",
            positions in that split's list of rows, ``raw_train_idx`` or ``raw_test_idx``
            (position 0 is the split's first row, whatever its row number; negative ones count
            from the end), or a boolean mask of that list's length. None makes every row of
            the split active.

        Returns
        -------
        None
            ``active_sample_idx``, ``train_idx`` and ``test_idx`` then give the active rows.

        Raises
        ------
        ValueError
            "Invalid dataset name." for another ``dataset``.
        IndexError
            A row outside the table (for "main"), a position outside the split's list or a
            mask of another length (for "train" and "test"), or a split asked of a data set
            that is not split. Nothing changes.
        TypeError
            ``sample_idx`` holds values that are not whole numbers.
        """
        if dataset not in _BUILT_IN_SPLITS:
            raise ValueError(_MSG_INVALID_SPLIT)
        if sample_idx is None:
            self.__store_inactive(dataset, None)
            return
        if dataset == "main":
            keep = self.__checked_rows(sample_idx, "sample_idx")
            inactive = np.setdiff1d(np.arange(self.__data.shape[0]), keep)
        else:
            raw = self.__raw_split_list(dataset)
            inactive = np.setdiff1d(raw, self.__split_rows(dataset, sample_idx))
        self.__store_inactive(dataset, inactive.astype(np.int64).tolist())

    def set_inactive_samples(self, dataset="main", sample_idx=None):
        """Switch the given rows of a split off and every other row of it on.

        Rows are counted as in ``set_active_samples``; a row outside the table, or a position
        outside the split's list, is refused before anything changes. Inactive rows are left
        out of the split's active rows (``train_idx``, ``train_x``, ...).

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="main"
            The split whose rows are switched off: "main" the whole table, "train" and "test"
            the rows of a split (``raw_train_idx``, ``raw_test_idx``).
        sample_idx : array-like of int or bool, or None
            For "main", row numbers of the table (0 to n - 1). For "train" and "test",
            positions in that split's list of rows, ``raw_train_idx`` or ``raw_test_idx``:
            ``sample_idx=[0, 5]`` with ``dataset="train"`` switches off the rows
            ``raw_train_idx[0]`` and ``raw_train_idx[5]`` (negative positions count from the
            end; a boolean mask of the list's length marks the rows). None makes every row of
            the split active again.

        Returns
        -------
        None
            ``inactive_sample_idx`` (and ``_train``, ``_test``) then give the rows switched off.

        Raises
        ------
        ValueError
            "Invalid dataset name." for another ``dataset``.
        IndexError
            A row outside the table (for "main"), a position outside the split's list or a
            mask of another length (for "train" and "test"), or a split asked of a data set
            that is not split. Nothing changes.
        TypeError
            ``sample_idx`` holds values that are not whole numbers.
        """
        if dataset not in _BUILT_IN_SPLITS:
            raise ValueError(_MSG_INVALID_SPLIT)
        if sample_idx is None:
            self.__store_inactive(dataset, None)
            return
        if dataset == "main":
            rows = self.__checked_rows(sample_idx, "sample_idx")
        else:
            rows = self.__split_rows(dataset, sample_idx).tolist()
        self.__store_inactive(dataset, rows)

    def __split_rows(self, dataset, sample_idx):
        """The rows of the stored list of ``dataset`` ("train" or "test") at the positions
        ``sample_idx``: negative ones count from its end, and a boolean mask of its length picks
        the positions it marks. A position outside the list is refused, naming the argument."""
        raw = self.__raw_split_list(dataset)
        # Lists, index objects and one-column frames are taken like the array of their values.
        positions = np.asarray(sample_idx)
        if positions.ndim > 1:
            positions = positions.ravel()
        if positions.size == 0:
            return raw[positions.astype(np.int64)]
        n_rows = int(raw.size)
        if positions.dtype.kind == "b":
            if positions.size != n_rows:
                raise IndexError("sample_idx is a mask of " + str(positions.size) + " entries, but the " + dataset
                                 + " split lists " + str(n_rows) + " rows: give one entry per row of it.")
            return raw[positions]
        positions = _integral_positions(positions, "sample_idx")
        outside = positions[(positions < -n_rows) | (positions >= n_rows)]
        if outside.size:
            shown = ", ".join(str(v) for v in outside[:_MAX_SHOWN].tolist())
            more = outside.size - min(outside.size, _MAX_SHOWN)
            raise IndexError(
                "sample_idx holds position" + ("s " if outside.size > 1 else " ") + shown
                + (" and " + str(more) + " more" if more else "") + " outside the " + dataset + " split: it lists "
                + str(n_rows) + " row" + ("" if n_rows == 1 else "s") + ", at positions 0 to " + str(n_rows - 1)
                + " (-1 and below count from its end); rows of the whole table are set with dataset=\"main\"."
            )
        return raw[positions]

    # ------------------------------------------------------------------ train/test split

    def set_random_split(self, test_ratio=0.2, shuffle=True, random_state=0):
        """Split the active rows of the whole data into train and test.

        ``test_ratio`` is the share of the active rows that go to test, a number strictly
        between 0 and 1; a ratio outside, or a table too small to give both splits a row,
        is refused before anything changes.

        ``shuffle`` (default True) draws the rows of each split at random; False keeps the
        table's order, the first rows going to train and the last to test (an out-of-time
        split of a table sorted by time). ``random_state`` is the seed of the draw, a whole
        number from 0 to 2**32 - 1 (default 0), so that the same seed gives the same split;
        with ``shuffle`` False it is still checked and has no effect. Both lists of rows are
        replaced.

        Parameters
        ----------
        test_ratio : float, default=0.2
            Share of the active rows that go to test, strictly between 0 and 1.
        shuffle : bool, default=True
            Draw the rows at random (else the first rows train, the last test).
        random_state : int, default=0
            Seed of the draw, from 0 to 2**32 - 1.

        Returns
        -------
        None
            ``train_idx``, ``test_idx``, ``train_x``, ``train_y``, ... then give the splits.

        Raises
        ------
        ValueError
            A ``test_ratio`` outside (0, 1), too few active rows to give each split a row, or a
            ``random_state`` that is not a whole number from 0 to 2**32 - 1. Nothing changes.
        """
        self.__new_state()
        check_seed(random_state)
        rows = self.active_sample_idx
        _checked_test_ratio(test_ratio, len(rows))
        train, test = train_test_split(
            rows, test_size=test_ratio, shuffle=shuffle, random_state=random_state
        )
        # Both lists are replaced, so the new train rows are not compared with the old test rows.
        meta_info = self.__meta_info
        meta_info.set_train_idx(self.__checked_rows(train, "train_idx"))
        meta_info.set_test_idx(self.__checked_rows(test, "test_idx"))
        self.__random_split = (meta_info, meta_info.raw_train_idx, meta_info.raw_test_idx, random_state)

    def set_train_idx(self, train_idx):
        """Store the train rows (array or list of row numbers) as given, order and repeats kept.

        Rows are positions 0 to n - 1 of the table's n rows; any other row is refused before
        anything is stored. Rows that the test split holds as well are stored with a warning
        that counts them, and so are rows given more than once.

        Parameters
        ----------
        train_idx : array-like of int
            Row numbers of the table.

        Returns
        -------
        None
            ``raw_train_idx`` then holds the rows as given, ``train_idx`` the active ones.

        Raises
        ------
        IndexError
            A row outside the table (the message gives its row count).
        TypeError
            Values that are not whole numbers.
        ValueError
            No data loaded yet.
        """
        self.__new_state()
        meta_info = self.__meta_info  # before any load, this is what is missing
        rows = self.__checked_rows(train_idx, "train_idx")
        meta_info.set_train_idx(rows)
        _warn_repeated_rows(rows, "train_idx", "train")
        self.__note_overlap("train_idx")

    def set_test_idx(self, test_idx):
        """Store the test rows (array or list of row numbers) as given, order and repeats kept.

        Rows are positions 0 to n - 1 of the table's n rows; any other row is refused before
        anything is stored. Rows that the train split holds as well are stored with a warning
        that counts them, and so are rows given more than once.

        Parameters
        ----------
        test_idx : array-like of int
            Row numbers of the table.

        Returns
        -------
        None
            ``raw_test_idx`` then holds the rows as given, ``test_idx`` the active ones.

        Raises
        ------
        IndexError
            A row outside the table (the message gives its row count).
        TypeError
            Values that are not whole numbers.
        ValueError
            No data loaded yet.
        """
        self.__new_state()
        meta_info = self.__meta_info  # before any load, this is what is missing
        rows = self.__checked_rows(test_idx, "test_idx")
        meta_info.set_test_idx(rows)
        _warn_repeated_rows(rows, "test_idx", "test")
        self.__note_overlap("test_idx")

    # The last split list set on its own: (metadata record, "train_idx" or "test_idx", the train
    # and test lists after it), and the overlap warning held back for its half-set split.
    __split_setting = None
    __held_overlap = None

    def __note_overlap(self, argument):
        """Warn when the train and test lists share rows: a model fitted on train is then
        scored on rows it has seen, and the gaps between the two splits shrink.

        A list set right after the other one (set_train_idx then set_test_idx) completes a
        split, and is warned of at once. A list set alone may be the first half of a split
        being put in place, its other list still the old one: its warning waits until the
        split is read (``train_idx``, ``test_idx`` and what reads them), and is dropped when
        the other list set next leaves no row in both."""
        meta_info = self.__meta_info
        train, test = meta_info.raw_train_idx, meta_info.raw_test_idx
        other = "test_idx" if argument == "train_idx" else "train_idx"
        previous = self.__split_setting
        completes = (previous is not None and previous[0] is meta_info and previous[1] == other
                     and (previous[2] is train if argument == "test_idx" else previous[3] is test))
        self.__split_setting = (meta_info, argument, train, test)
        self.__held_overlap = None
        message = _overlap_message(train, test, argument)
        if message is None:
            return
        if completes:
            warn(message, QuorlinWarning, stacklevel=3)
        else:
            self.__held_overlap = (meta_info, train, test, message)

    def __release_overlap(self):
        """Give the held overlap warning when the split it counts is the one read now."""
        held, self.__held_overlap = self.__held_overlap, None
        meta_info = self.__meta_info
        if held[0] is meta_info and held[1] is meta_info.raw_train_idx and held[2] is meta_info.raw_test_idx:
            warn(held[3], QuorlinWarning, stacklevel=caller_stacklevel())

    def __checked_rows(self, rows, argument):
        """``rows`` as a plain list of integers, each a row of the table."""
        positions = np.asarray(rows)
        if positions.ndim > 1:
            positions = positions.ravel()
        if positions.size == 0:
            return []
        positions = _integral_positions(positions, argument)
        n_rows = int(self.__data.shape[0])
        outside = positions[(positions < 0) | (positions >= n_rows)]
        if outside.size:
            shown = ", ".join(str(v) for v in outside[:_MAX_SHOWN].tolist())
            more = outside.size - min(outside.size, _MAX_SHOWN)
            raise IndexError(
                argument + " holds row" + ("s " if outside.size > 1 else " ") + shown
                + (" and " + str(more) + " more" if more else "") + " outside the table: it has "
                + str(n_rows) + " row" + ("" if n_rows == 1 else "s") + ", numbered 0 to "
                + str(n_rows - 1) + "."
            )
        return positions.tolist()

    def is_splitted(self):
        """Whether the data set holds train and test lists of rows (a bool).

        Raises
        ------
        ValueError
            No data loaded yet.
        """
        meta_info = self.__meta_info
        return meta_info.raw_train_idx is not None and meta_info.raw_test_idx is not None

    @property
    def random_state(self):
        """Seed of the random split that produced the current split, else None."""
        if not self.is_splitted() or self.__random_split is None:
            return None
        meta_info, train, test, seed = self.__random_split
        if (
            meta_info is self.__meta_info
            and train == meta_info.raw_train_idx
            and test == meta_info.raw_test_idx
        ):
            return seed
        return None

    @property
    def raw_train_idx(self):
        return self.__meta_info.raw_train_idx

    @property
    def raw_test_idx(self):
        return self.__meta_info.raw_test_idx

    @property
    def main_idx(self):
        return self.active_sample_idx

    @property
    def train_idx(self):
        """Active train rows, ascending (empty while the data set is not split)."""
        if self.__held_overlap is not None:
            self.__release_overlap()
        raw = self.__meta_info.raw_train_idx
        if raw is None:
            return np.array([], dtype=np.int64)
        return self.__active_rows["train"].rows(raw, self.__meta_info.inactive_sample_idx_train)

    @property
    def test_idx(self):
        """Active test rows, ascending (empty while the data set is not split)."""
        if self.__held_overlap is not None:
            self.__release_overlap()
        raw = self.__meta_info.raw_test_idx
        if raw is None:
            return np.array([], dtype=np.int64)
        return self.__active_rows["test"].rows(raw, self.__meta_info.inactive_sample_idx_test)

    def __split_columns(self, part, column):
        # The column property is read only once the split exists: without a target,
        # its position cannot be looked up, yet an unsplit data set still answers None.
        if not self.is_splitted():
            return None
        rows = self.train_idx if part == "train" else self.test_idx
        return self.__named(_model_values(self.__data.iloc[rows, getattr(self, column)]), column)

    def __named(self, values, column):
        # A model that refuses a column of the feature array, or the target, can then name it.
        if column == "feature_indices":
            name_columns(values, self.feature_names)
        elif column == "target_feature_index":
            name_columns(values, [self.target_feature_name])
        return values

    def __split_sample_weight(self, part):
        if not self.__meta_info.has_sample_weight():
            return None
        return _weight_values(self.__split_columns(part, "sample_weight_index"))

    @property
    def train_x(self):
        return self.__split_columns("train", "feature_indices")

    @property
    def train_y(self):
        return self.__split_columns("train", "target_feature_index")

    @property
    def train_sample_weight(self):
        return self.__split_sample_weight("train")

    @property
    def test_x(self):
        return self.__split_columns("test", "feature_indices")

    @property
    def test_y(self):
        return self.__split_columns("test", "target_feature_index")

    @property
    def test_sample_weight(self):
        return self.__split_sample_weight("test")

    # ------------------------------------------------------------------ data access

    def __active_columns(self, present, column):
        # As for a split, the column property is read only when the role is present.
        if not present:
            return None
        values = _model_values(self.__data.iloc[self.active_sample_idx, getattr(self, column)])
        return self.__named(values, column)

    @property
    def x(self):
        return self.__active_columns(self.__meta_info.has_features(), "feature_indices")

    @property
    def y(self):
        return self.__active_columns(self.__meta_info.has_target(), "target_feature_index")

    @property
    def sample_weight(self):
        return _weight_values(self.__active_columns(self.__meta_info.has_sample_weight(), "sample_weight_index"))

    def get_X_y_data(self, dataset="main"):
        """(X, y, sample weight) of the active rows of a split; None for an unknown name.

        Parameters
        ----------
        dataset : str, default="main"
            "main", "train", "test" or an extra split's name.

        Returns
        -------
        tuple or None
            Arrays of the active features, the target and the weights (None without a
            sample-weight column); each None for "train" and "test" while the data set is not
            split; None for a name the data set does not hold.
        """
        if dataset == "main":
            return self.x, self.y, self.sample_weight
        if dataset == "train":
            return self.train_x, self.train_y, self.train_sample_weight
        if dataset == "test":
            return self.test_x, self.test_y, self.test_sample_weight
        if dataset in self.__extra_data:
            table = self.__extra_data[dataset]
            x = self.__named(_model_values(table.iloc[:, self.feature_indices]), "feature_indices")
            y = _model_values(table.iloc[:, [self.target_feature_index]])
            weight_index = self.sample_weight_index
            weight = None if weight_index is None else _weight_values(table.iloc[:, weight_index].to_numpy())
            return x, y, weight
        return None

    def get_active_sample_idx(self, dataset="main"):
        """Row numbers of the active rows of a split (all rows of an extra split).

        Parameters
        ----------
        dataset : str, default="main"
            "main", "train", "test" or an extra split's name.

        Returns
        -------
        numpy.ndarray of int64
            Ascending (empty for "train" and "test" while the data set is not split).

        Raises
        ------
        ValueError
            "dataset NAME not available." for another name.
        """
        if dataset == "main":
            return self.main_idx
        if dataset == "train":
            return self.train_idx
        if dataset == "test":
            return self.test_idx
        if dataset in self.__extra_data:
            return np.arange(self.__extra_data[dataset].shape[0])
        raise ValueError("dataset " + str(dataset) + " not available.")

    def get_active_feature_idx(self):
        """Positions of the columns whose active flag is set (role columns included)."""
        meta_info = self.__meta_info
        positions = [
            i for i, name in enumerate(meta_info.all_feature_names)
            if meta_info.get_feature(name).is_active()
        ]
        return np.asarray(positions, dtype=np.int64)

    # The formats of the main table's date columns, with the table and types they were read for.
    __date_formats = None

    def _date_format(self, position):
        """The format in which every table of the data set reads the date column at
        ``position`` (among all columns): the one its texts in the main table read in (as
        ``to_dates`` chooses it), so that an extra split or a test frame whose dates would read
        another way on their own (day-first dates whose days are all 12 or less) reads them as
        the main table does. None when the main table holds the column as dates (a datetime
        storage type, or time stamps among general objects): each table's texts are then read
        on their own."""
        table = self.__data
        types = tuple(self.all_feature_types)
        cached = self.__date_formats
        if cached is None or cached[0] is not table or cached[1] != types:
            cached = self.__date_formats = (table, types, {})
        formats = cached[2]
        if position not in formats:
            column = table.iloc[:, position]
            dtype = column.dtype
            if isinstance(dtype, pd.CategoricalDtype):
                dtype = dtype.categories.dtype
            fmt = None if pd.api.types.is_datetime64_any_dtype(dtype) else date_format(column)
            # "mixed" (no text entry to read a format from, such as a column of time stamps
            # held as objects) names no format: another table's texts read on their own.
            formats[position] = None if fmt == "mixed" else fmt
        return formats[position]

    def _dates_of(self, feature, values):
        """``values`` of the column ``feature`` (a name, or a position among all columns) read
        as dates in the data set's format of that column (``_date_format``): an entry that
        does not read in it is missing, never read in another format."""
        position = feature if isinstance(feature, numbers.Integral) else self.all_feature_names.index(feature)
        fmt = self._date_format(position)
        return to_dates(values) if fmt is None else to_dates(values, fmt)

    def _with_dates(self, values, names):
        """A 2-D array whose columns are the columns ``names`` of the data set, with its date
        columns read as dates (``_dates_of``); ``values`` itself when it has none written as
        text. Tests that compare splits read dates this way, as dates, not as their text."""
        values = np.asarray(values)
        if values.dtype.kind == "M":
            return values
        positions = {name: i for i, name in enumerate(self.all_feature_names)}
        types = self.all_feature_types
        for j, name in enumerate(names):
            position = positions.get(name) if isinstance(name, str) else None
            if position is None or types[position] != DATE:
                continue
            if values.dtype != object:
                values = values.astype(object)
            values[:, j] = np.asarray(self._dates_of(position, values[:, j]), dtype=object)
        return values

    def __warn_date_reading(self, position, stacklevel):
        """Warn of what the reading of the main table's text column of dates assumed
        (``_dates.table_messages``)."""
        fmt = self._date_format(position)
        if fmt is None:
            return
        for message in _dates.table_messages(self.all_feature_names[position], self.__data.iloc[:, position], fmt):
            warn(message, QuorlinWarning, stacklevel=stacklevel)

    def get_data(self, dataset="main", active_sample=False, active_feature=False, columns=None):
        """Array of a split's preprocessed table with date and numerical columns converted.

        "train" and "test" give every row of the table unless ``active_sample`` is set.
        ``columns`` (positions among all columns, instead of ``active_feature``) gives only
        those columns, in that order, column by column in memory, with the values and the
        element type they have in the whole array; it is always a copy.
        """
        if dataset in _BUILT_IN_SPLITS:
            table = self.__data
        elif dataset in self.__extra_data:
            table = self.__extra_data[dataset]
        else:
            raise ValueError(str(dataset) + " not found.")
        if columns is not None:
            if active_feature:
                raise ValueError("get_data takes 'columns' or 'active_feature', not both.")
            return self.__selected_columns(table, dataset, columns, active_sample)
        # A copy: the conversions below must not reach the stored table.
        values = _missing_as_nan(table, table.to_numpy(copy=True))
        types = self.all_feature_types
        # Converted columns must fit into the array; fall back to general objects when not.
        if (DATE in types and values.dtype.kind not in "OM") or (
            NUMERICAL in types and values.dtype.kind == "M"
        ):
            values = values.astype(object)
        for i, feature_type in enumerate(types):
            if feature_type == DATE:
                converted = self._dates_of(i, values[:, i])
                values[:, i] = (
                    converted.to_numpy(dtype=object) if values.dtype == object else converted.to_numpy()
                )
            elif feature_type == NUMERICAL:
                values[:, i] = pd.to_numeric(values[:, i], errors="coerce")
        if active_sample:
            values = values[self.get_active_sample_idx(dataset=dataset)]
        if active_feature:
            values = values[:, self.get_active_feature_idx()]
        return values

    def __selected_columns(self, table, dataset, columns, active_sample):
        positions = np.asarray(columns, dtype=np.int64).ravel()
        width = table.shape[1]
        if np.any((positions < -width) | (positions >= width)):
            raise ValueError("get_data: column positions must lie within the table's %d columns." % width)
        # The element type of the whole table's array; asked of no rows, it costs nothing.
        plain = all(isinstance(dtype, np.dtype) and dtype.kind in "biuf" for dtype in table.dtypes)
        dtype = table.iloc[:0].to_numpy().dtype if plain else None
        if dtype is None or dtype.kind not in "iuf" or DATE in self.all_feature_types:
            # Dates, texts or mixed types: the conversions of the whole array decide the values.
            values = self.get_data(dataset=dataset, active_sample=active_sample)
            return np.asfortranarray(values[:, positions])
        rows = self.get_active_sample_idx(dataset=dataset) if active_sample else None
        n_rows = table.shape[0] if rows is None else len(rows)
        types = self.all_feature_types
        out = np.empty((n_rows, len(positions)), dtype=dtype, order="F")
        for k, i in enumerate(positions):
            # The stored column as the whole array holds it (a view of the table at most: only
            # values copied into ``out`` leave this method).
            column = np.asarray(table.iloc[:, i].to_numpy(), dtype=dtype)
            if types[i] == NUMERICAL:
                column = np.asarray(pd.to_numeric(column, errors="coerce"), dtype=dtype)
            if rows is None:
                out[:, k] = column
            else:
                np.take(column, rows, out=out[:, k])
        return out

    def get_raw_data(self, dataset="main"):
        """Array of a split's raw table (inactive rows included); None for an unknown name.

        Returns
        -------
        numpy.ndarray or None
            None also for "train" and "test" while the data set is not split.
        """
        if dataset == "main":
            # Read-only where it shares the stored values, as the tables handed out are.
            return handed_out(self.__raw_data).to_numpy()
        if dataset in ("train", "test"):
            rows = self.raw_train_idx if dataset == "train" else self.raw_test_idx
            if rows is None:
                return None
            return self.__raw_data.iloc[list(rows)].to_numpy()
        if dataset in self.__raw_extra_data:
            return handed_out(self.__raw_extra_data[dataset]).to_numpy()
        return None

    def get_protected_data(self, dataset="main"):
        """Array of the protected columns of the active rows of a split.

        Parameters
        ----------
        dataset : str, default="main"
            "main", "train", "test" or an extra split's name.

        Returns
        -------
        numpy.ndarray
            One row per active row of the split.

        Raises
        ------
        ValueError
            "No protected data is set for dataset NAME." with the way to set it, or an
            unknown split.
        """
        rows = self.get_active_sample_idx(dataset=dataset)
        if dataset in _BUILT_IN_SPLITS:
            table = self.__protected_data
        else:
            table = self.__protected_extra_data.get(dataset)
        if table is None:
            raise ValueError(
                "No protected data is set for dataset " + str(dataset) + "." + _MSG_SET_PROTECTED
            )
        return table.to_numpy()[rows]

    # ------------------------------------------------------------------ tracking store: save, register

    def _init_mlflow_settings(self):
        """Name the data set's experiment; the store opens at its first use (``_open_store_now``
        opens it at once)."""
        self.mlflow_tag = QUORLIN_DATASET_TAG
        self.experiment_name = self.__experiment_name

    def _get_mlflow_run_id_(self):
        """A run of the data set's experiment: the first one listed, or a new one."""
        runs = self.mlflow_client.search_runs([self.experiment_id], max_results=1)
        if len(runs) > 0:
            return runs[0].info.run_id
        return self.mlflow_client.create_run(self.experiment_id).info.run_id

    def __stacked(self, tables):
        """The tables one under another, each row tagged with its split name (copies only)."""
        label = self.__extra_data_colname
        blocks = []
        for split, table in tables.items():
            block = table.copy()
            block[label] = split
            blocks.append(block)
        return pd.concat(blocks, axis=0, ignore_index=True, sort=False)

    def save(self, path_or_buf, run_id):
        """Write the tables next to the prefix ``path_or_buf`` and log them to a run.

        Each layer becomes a CSV file (as pandas' ``to_csv`` writes it, without the row
        labels); all of them also go into one archive that keeps their dtypes and exact
        values, which is what a load reads (the CSV files stay for readers of the text form
        and of older versions).  The archive's size and digest become a tag of the run,
        which a load checks the archive against.
        """
        self.__refuse_unencodable_texts("save the data set")
        self.__save_tables(str(path_or_buf), run_id, lambda: None, private=False)

    def __refuse_unencodable_texts(self, action):
        """Refuse, before anything is written, a table whose CSV copy UTF-8 cannot encode."""
        from quorlin.data._csv_copy import surrogate_in, unencodable_text

        seen = []
        for layer, content in self.__table_layers():
            if content is None or any(_same_tables(content, done) for done in seen):
                continue
            seen.append(content)
            tables = content.items() if isinstance(content, dict) else [(None, content)]
            for split, table in tables:
                where = _LAYER_WORDS[layer] + ("" if split is None else " of the extra split " + repr(split))
                char = None if split is None else surrogate_in(str(split))
                if char is not None:
                    place = "the name of the extra split " + repr(split)
                else:
                    problem = unencodable_text(table)
                    if problem is None:
                        continue
                    column, row, char = problem
                    if row is None:
                        place = "the label of column " + repr(column) + " of " + where
                    else:
                        place = "column " + repr(column) + " of " + where + " (row " + repr(row) + ")"
                raise ValueError(
                    "Cannot " + action + ": " + place + " holds a text that UTF-8 cannot encode (the lone "
                    "surrogate " + repr(char) + "), and the data set's CSV files are UTF-8. Nothing was "
                    "written; replace the character (for example with "
                    "text.encode('utf-8', 'replace').decode('utf-8')) and try again."
                )

    def __table_layers(self):
        """(layer, table or dictionary of tables, None when absent) in the order of the files."""
        return [
            ("raw", self.__raw_data),
            ("protected", self.__protected_data),
            ("raw_extra", self.__raw_extra_data or None),
            ("protected_extra", self.__protected_extra_data or None),
            ("data", self.__data),
            ("extra", self.__extra_data or None),
        ]

    def __save_tables(self, prefix, run_id, tick, private):
        """``save``, calling ``tick()`` once per file written.  With ``private``, the prefix
        lies in a temporary folder of the caller's own whose files nothing writes to again:
        the run keeps those very files (no bytes are copied where the store's folder allows),
        and a layer that is another layer's tables is a second name of that layer's file,
        so that the store holds each table once per format."""
        from concurrent.futures import ThreadPoolExecutor

        from quorlin.data._csv_copy import write_csv
        from quorlin.data._table_archive import write_archive
        from quorlin.utils.mlflow import local_artifact_folder, log_artifact, log_private_artifact

        layers = self.__table_layers()
        archive_file = prefix + _ARTIFACT_SUFFIXES["tables"]
        written = []
        # The archive's columnar work leaves the interpreter free: the text is written meanwhile.
        with ThreadPoolExecutor(max_workers=1, thread_name_prefix="quorlin-archive") as pool:
            archive = pool.submit(write_archive, archive_file, dict(layers))
            for kind, content in layers:
                if content is None:
                    continue
                file = prefix + _ARTIFACT_SUFFIXES[kind]
                # Until a pipeline runs, the preprocessed layers are the raw frames themselves:
                # their text is the same, so the file is not formatted again.
                same = next((done for layer, done, _ in written if _same_tables(layer, content)), None)
                if same is not None:
                    _same_file(same, file, private)
                else:
                    write_csv(self.__stacked(content) if isinstance(content, dict) else content, file)
                written.append((content, file, same))
                tick()
            record = archive.result()
            tick()
        folder = local_artifact_folder(self.mlflow_client, run_id) if private else None
        for _, file, same in written + [(None, archive_file, None)]:
            if private:
                log_private_artifact(self.mlflow_client, run_id, file, folder,
                                     same_as=None if same is None else os.path.basename(same))
            else:
                log_artifact(self.mlflow_client, run_id, file)
        # Kept in the store's database, apart from the files it vouches for.
        self.mlflow_client.set_tag(run_id, _TABLES_RECORD_TAG, json.dumps(record))

    def save_meta_info(self, path_or_buf, run_id):
        """Write the metadata record as one-line ASCII JSON and log it to a run."""
        from quorlin.utils.mlflow import log_artifact

        log_artifact(self.mlflow_client, run_id, self.__write_meta_info(path_or_buf))

    def __write_meta_info(self, path_or_buf):
        prefix = "./" + str(self.__name) if path_or_buf is None else str(path_or_buf)
        file = prefix + _ARTIFACT_SUFFIXES["meta"]
        # Encode first, so a value without a JSON form leaves no partial file behind.
        text = json.dumps(
            self.__meta_info.to_dict(), cls=NumpyEncoder, separators=(", ", ": "), ensure_ascii=True
        )
        with open(file, "w") as handle:
            handle.write(text)
        return file

    def __split_row_counts(self):
        counts = {}
        for split in self.get_data_list():
            if split in ("train", "test"):
                # The rows the split really holds, not the whole table.
                counts[split] = int(self.get_active_sample_idx(split).shape[0])
            elif split == "main":
                counts[split] = int(self.__data.shape[0])
            else:
                counts[split] = int(self.__extra_data[split].shape[0])
        return counts

    def __registered_entry(self, name):
        from mlflow.exceptions import MlflowException

        try:
            return self.mlflow_client.get_registered_model(name)
        except MlflowException:
            return None

    def register(self, name=None, description=None, tags=None, override=False):
        """Register the data set in the tracking store as a new version of ``name``.

        ``name`` defaults to the data set's name; it is used in file names, so it must not
        be empty, hold a path separator, "..", NUL or another control character, or be too
        long for a file name with its longest ending ("-protected-extra-data.csv"); and the
        dashboard's experiments link it, so it must not hold "," or ":" nor be "{}". Such a
        name is refused before anything is written (data sets stored under such names still
        load and delete).  The registration is all or nothing:
        its files are written first and the version becomes visible last, so a registration
        that stops at any point (even a killed process) lists nothing that cannot be loaded.
        Every registered model version trained on a data set of this name is deleted once the
        new version has been written, whichever experiment registered it (the models of the
        whole store, not only those of the data set's experiment), and a model with it when
        none of its versions is left, with the experiments' links to them; a ``QuorlinWarning``
        then names them, with their count and the experiments that registered them (those that
        linked them, "registered from no experiment" when none did).  A registration that fails
        removes the version it created and leaves those models and the data set's metadata as
        they were.  The whole registration holds the store's lock, so that registrations and
        deletions of other processes never interleave with it.  The files
        are staged in the store's folder ``staging``, in a folder named by the registering
        process; what a killed registration left there and in the store (the files of a run
        that never became a version) is removed by the next registration of any kind.

        Parameters
        ----------
        name : str, optional
            The registered name (default: the data set's name).
        description : str, optional
            Kept with the version.
        tags : dict, optional
            Further tags of the version, beside "splitted", "dataset" and "data_splits".
        override : bool, default=False
            Register a new version of a name already registered (else refused).

        Returns
        -------
        None
            ``load_registered_data(name)`` then loads the new version, and the data set is
            named by the registered name (``ds.name``), as the loaded one is.

        Raises
        ------
        ValueError
            A name that cannot name a file or that a link cannot hold ("Invalid register name
            ...", naming the character); a name already
            registered without ``override`` ("Register name is exist, set argument "override"
            to True to replace existing registered dataset"); a name that belongs to a
            registered model; or text values that the stored files cannot encode. Nothing is
            registered then.
        """
        from mlflow.exceptions import MlflowException

        from quorlin.utils._fit_rows import remember_split_rows
        from quorlin.utils._staging import STAGING_TAG, clean_up_killed_registrations, new_staging_folder
        from quorlin.utils.mlflow import client_lock, log_artifact_whole
        from quorlin.utils.registry import delete_related_models_, undo_registration_

        self.__new_state()
        register_name = self.__name if name is None else name
        _check_register_name(register_name)
        self.__refuse_unencodable_texts("register the data set " + repr(str(register_name)))
        description = "" if description is None else description
        client = self.mlflow_client
        # One step for other processes: from the look at the registered names to the last
        # clean-up, no other registration or deletion of the store runs in between.
        with client_lock(client):
            clean_up_killed_registrations(client)
            entry = self.__registered_entry(register_name)
            # Registered: a data set's entry that holds a version (the one entry read, not the listing).
            if (not override and entry is not None and entry.latest_versions
                    and entry.tags.get("artifact_type") == QUORLIN_DATASET_TAG):
                raise ValueError(_MSG_REGISTER_EXISTS)

            register_tags = {
                "splitted": bool(self.is_splitted()),
                "dataset": register_name,
                "data_splits": self.__split_row_counts(),
            }
            if tags is not None:
                for key, value in tags.items():
                    register_tags[key] = value

            deleted = []

            def delete_related():
                deleted.extend(delete_related_models_(
                    mlflow_client=client, dataset=register_name, experiment_id=self.experiment_id
                ))

            # The name of a registered model is not free for a data set: its versions would mix.
            if entry is not None and entry.tags.get("artifact_type") == QUORLIN_MODEL_TAG:
                raise ValueError(
                    "The name '" + str(register_name) + "' already belongs to a registered model; "
                    "register the data set under another name."
                )
            # An entry of any other kind would receive the new version, and that version would
            # match the related-model scan itself: clear it first then.
            related_cleared = entry is not None and entry.tags.get("artifact_type") != self.mlflow_tag
            if related_cleared:
                delete_related()

            # The files are staged in the store, in a folder named by this process, and the run
            # names that folder: a registration whose process is killed is cleaned up later.
            folder, staging = new_staging_folder(client, entry=register_name)
            try:
                run_id = client.create_run(self.experiment_id, tags={STAGING_TAG: staging}).info.run_id
            except BaseException:
                shutil.rmtree(folder, ignore_errors=True)
                raise
            # A bar for the registrations that take a while (it shows after a few seconds):
            # one step per table file, the archive, the metadata and the pipeline.
            n_files = sum(content is not None for _, content in self.__table_layers())
            progress = tqdm(total=n_files + 3, desc="register " + str(register_name), unit="file",
                            leave=True, delay=_PROGRESS_DELAY)
            created_entry = False
            model_version = None
            meta_info = self.__meta_info
            previous = (meta_info.description, meta_info.tags, meta_info.version)
            try:
                # Every file is written before the entry and its version exist, so the store never
                # lists a version whose files are missing, whenever the process stops.  The JSON
                # record carries the version number, known only once the version exists: it is
                # written with the number the store gives next, and rewritten in the rare case
                # that another registration of this name took that number meanwhile.
                version = self.__next_version_number(register_name)
                meta_info.set_description(description)
                meta_info.set_tags(register_tags)
                meta_info.set_version(version)
                prefix = folder + "/" + str(register_name)
                self.__save_tables(prefix, run_id, progress.update, private=True)
                self.save_meta_info(prefix, run_id=run_id)
                progress.update()
                self.save_preprocessing(prefix, run_id=run_id)
                progress.update()
                try:
                    client.create_registered_model(register_name, tags={"artifact_type": self.mlflow_tag})
                    created_entry = True
                except MlflowException:
                    pass
                model_version = client.create_model_version(
                    register_name,
                    "runs:/" + run_id,
                    run_id,
                    description=description,
                    tags={key: str(value) for key, value in register_tags.items()},
                )
                if int(model_version.version) != version:
                    meta_info.set_version(int(model_version.version))
                    log_artifact_whole(client, run_id, self.__write_meta_info(prefix))
                # The run is the registration: it ends with it (else the store shows it running).
                client.set_terminated(run_id)
            except BaseException:
                meta_info.set_description(previous[0])
                meta_info.set_tags(previous[1])
                meta_info.set_version(previous[2])
                undo_registration_(self.mlflow_client, register_name, model_version, created_entry, run_id)
                raise
            finally:
                progress.close()
                shutil.rmtree(folder, ignore_errors=True)
            # Registered, the object is that data set, as one loaded by the name is: a model zoo
            # on it tags and checks its models against the registered version.
            self._set_name(name=register_name)
            if not related_cleared:
                delete_related()
            if deleted:
                warn(_deleted_models_notice(register_name, deleted), QuorlinWarning, stacklevel=2)
            # What registering a model compares the rows it was fitted on with.
            remember_split_rows(client, run_id, self, register_name, int(model_version.version))

    def __next_version_number(self, name):
        """The number the store gives the next version of ``name`` (1 for a new name)."""
        entry = self.__registered_entry(name)
        if entry is None or not entry.latest_versions:
            return 1
        return max(int(version.version) for version in entry.latest_versions) + 1

    # ------------------------------------------------------------------ tracking store: list, load, delete

    def list_registered_data(self, name=None):
        """Registered data sets (or, with a name, every version registered under it).

        Parameters
        ----------
        name : str, optional
            A registered name.

        Returns
        -------
        pandas.DataFrame
            One row per registered data set (or version); a name that is not registered gives
            an empty table, not an error.
        """
        from quorlin.utils.registry import list_registered_data_

        return list_registered_data_(mlflow_client=self.mlflow_client, name=name)

    def __registered_version(self, name, version):
        from mlflow.exceptions import MlflowException

        from quorlin.utils.registry import search_named

        client = self.mlflow_client
        if self.__registered_entry(name) is None:
            raise ValueError("Cannot find registered dataset " + str(name) + ".")
        if version is None:
            versions = search_named(client.search_model_versions, "name", name, lambda entry: entry.name)
            if len(versions) == 0:
                raise IndexError("The registered dataset " + str(name) + " has no version.")
            return max(versions, key=lambda entry: int(entry.version))
        try:
            return client.get_model_version(name, str(version))
        except MlflowException:
            raise ValueError("Cannot find registered dataset version " + str(version) + ".") from None

    def __stored_run(self, run_id):
        """(local folder of a run's artefacts, the run's tags, the store's home): the folder in
        the home of the store that lists the run, wherever that home is now (a store moved or
        copied to another folder reads its own files); the tags are empty for a run that the
        store no longer knows."""
        from mlflow.exceptions import MlflowException

        from quorlin.utils.mlflow import ARTIFACT_FOLDER_NAME, _home_of, run_artifacts_now

        home = _home_of(self.mlflow_client)
        artifact_root = os.path.join(home, ARTIFACT_FOLDER_NAME)
        try:
            run = self.mlflow_client.get_run(run_id)
        except MlflowException:
            return os.path.join(artifact_root, str(self.experiment_id), run_id, "artifacts"), {}, home
        folder = run_artifacts_now(run, home)
        if folder is None:
            folder = os.path.join(artifact_root, str(run.info.experiment_id), run_id, "artifacts")
        return folder, dict(run.data.tags), home

    @staticmethod
    def __stored_tables(name, version, path, tags, home):
        """The layers of a registration's typed archive, checked against the run's record of it;
        None for a registration made before the archive existed.  A damaged or mismatched
        archive is refused with one message, whatever went wrong in it; a missing one with
        another, that says where it was looked for."""
        from quorlin.data._table_archive import DamagedArchive, read_archive

        text = tags.get(_TABLES_RECORD_TAG)
        if not os.path.exists(path):
            if text is None:
                return None
            raise ValueError(_MSG_MISSING.format(name=str(name), version=version, file=str(path), home=home)) from None
        try:
            # Registrations made before the record existed are read without one.
            record = None if text is None else json.loads(text)
            if record is not None and not isinstance(record, dict):
                raise DamagedArchive("unreadable record")
            return read_archive(path, record)
        except (DamagedArchive, json.JSONDecodeError):
            raise ValueError(_MSG_DAMAGED.format(name=str(name), version=version, file=str(path))) from None

    @staticmethod
    def __splits_of(stacked, label):
        """(split name, rows) of a stacked table, in order of first appearance."""
        for split in pd.unique(stacked[label]):
            yield split, stacked[stacked[label] == split]

    def load_registered_data(self, name, version=None):
        """Replace the whole data set by a registered version (the latest when ``version`` is None).

        Everything is read and checked before the data set changes, so a failed load leaves
        it as it was.  The tables come from the registration's typed archive, with the values,
        dtypes and column order they had, once the archive matches the size and digest that
        its registration recorded: an archive that does not (another version's, altered,
        truncated) is refused with a ``ValueError`` that names the data set, the version and
        the file, and a missing one with a ``ValueError`` that says where it was looked for.
        The files are read from the home of the store that lists the version, wherever that
        home is now: a store moved or copied to another folder reads its own copies.  A registration made before the archive existed is read from
        its CSV files, floats to their last digit.  The preprocessing state is a pickled (dill) file, as may be
        a table of the archive, and unpickling runs code: load only from tracking stores that
        you trust.

        Parameters
        ----------
        name : str
            A registered name (``list_registered_data()`` lists them).
        version : int, optional
            The version (default: the latest).

        Returns
        -------
        None
            The data set holds the registered tables, roles, split and preprocessing, and is
            named ``name``.

        Raises
        ------
        ValueError
            "Cannot find registered dataset ..." for a name the store does not hold, "Cannot
            find registered dataset version ..." for a version it does not hold, an invalid
            name, or a damaged or missing stored copy (naming the data set, the version and the
            file).
        IndexError
            "The registered dataset ... has no version."
        """
        self.__new_state()
        _check_register_name(name, new=False)
        model_version = self.__registered_version(name, version)
        run_id = model_version.run_id or str(model_version.source).rsplit("/", 1)[-1]
        folder, run_tags, home = self.__stored_run(run_id)
        if not os.path.isdir(folder):
            raise ValueError(_MSG_MISSING.format(name=str(name), version=model_version.version, file=folder,
                                                 home=home))

        def artifact(kind):
            return os.path.join(folder, str(name) + _ARTIFACT_SUFFIXES[kind])

        def read_csv(kind, **kwargs):
            # The files hold each float's shortest exact text; the default parser can miss
            # the last digit, the round-trip one gives the very number back.
            return pd.read_csv(artifact(kind), float_precision="round_trip", **kwargs)

        def stacked_table(kind, label):
            # The split names stay text, whatever they look like.
            return read_csv(kind, dtype={label: str})

        def copy_if_same(kind, read_kind, table):
            # A preprocessed file that is the raw file byte for byte needs no second parse.
            if table is None or not (os.path.samefile(artifact(read_kind), artifact(kind))
                                     or filecmp.cmp(artifact(read_kind), artifact(kind), shallow=False)):
                return None
            return table.copy(deep=True)

        # The typed archive holds every table as it was; stores written before it have only
        # the CSV files, which are read as before.
        archived = self.__stored_tables(name, model_version.version, artifact("tables"), run_tags, home)
        record = None
        if os.path.exists(artifact("meta")):
            record = DataMetaInfo.from_json(str(artifact("meta")))
            # The version number is the store's: a record written while another registration
            # of the name took the number it expected is set right here.
            if record.version != int(model_version.version):
                record.set_version(int(model_version.version))
        staged = DataSetBase(name=name, experiment_name=self.__experiment_name)
        raw_table = raw_extra_table = None
        if archived is not None:
            if "raw" in archived:
                # The stored record describes the columns: none is built from the table to be replaced.
                staged._set_raw_data(data=archived["raw"], meta_info=record)
            if "protected" in archived:
                staged.set_protected_data(data=archived["protected"])
            for split, rows in archived.get("raw_extra", {}).items():
                staged._set_raw_extra_data(name=split, data=rows)
            for split, rows in archived.get("protected_extra", {}).items():
                staged.set_protected_extra_data(name=split, data=rows)
        else:
            if os.path.exists(artifact("raw")):
                raw_table = read_csv("raw")
                staged._set_raw_data(data=raw_table, meta_info=record)
            if os.path.exists(artifact("protected")):
                staged.set_protected_data(data=read_csv("protected"))
            if os.path.exists(artifact("raw_extra")):
                label = staged.__extra_data_colname
                columns = list(staged.raw_data.columns)
                raw_extra_table = stacked_table("raw_extra", label)
                for split, rows in self.__splits_of(raw_extra_table, label):
                    staged._set_raw_extra_data(name=split, data=rows[columns])
            if os.path.exists(artifact("protected_extra")):
                label = staged.__extra_data_colname
                for split, rows in self.__splits_of(stacked_table("protected_extra", label), label):
                    staged.set_protected_extra_data(name=split, data=rows.drop(columns=[label]))
        if record is not None:
            staged._set_meta_info(meta_info=record)
        if archived is not None and "data" in archived:
            staged._set_data(data=archived["data"])
        else:
            table = copy_if_same("data", "raw", raw_table)
            staged._set_data(data=read_csv("data") if table is None else table)
        if archived is not None:
            for split, rows in archived.get("extra", {}).items():
                staged._set_extra_data(name=split, data=rows)
        elif os.path.exists(artifact("extra")):
            label = staged.__extra_data_colname
            columns = list(staged.data.columns)
            table = copy_if_same("extra", "raw_extra", raw_extra_table)
            if table is None:
                table = stacked_table("extra", label)
            for split, rows in self.__splits_of(table, label):
                staged._set_extra_data(name=split, data=rows[columns].reset_index(drop=True))

        # The pipeline hook replaces its state whole, so it is the last step that can fail.
        if os.path.exists(artifact("pipeline")):
            self.load_preprocessing(str(artifact("pipeline")))

        self.__raw_data = staged.__raw_data
        self.__data = staged.__data
        self.__protected_data = staged.__protected_data
        self.__raw_extra_data = staged.__raw_extra_data
        self.__extra_data = staged.__extra_data
        self.__protected_extra_data = staged.__protected_extra_data
        if "_DataSetBase__meta_info" in vars(staged):
            self.__meta_info = staged.__meta_info
        self.__random_split = None
        self._built_in_ = False
        self._set_name(name=name)

    def delete_registered_data(self, name):
        """Delete a registered data set with all its versions (runs and artefacts stay).

        A name that the store does not hold is refused with the ``ValueError`` "Cannot find
        registered dataset " that loading it gives.

        Parameters
        ----------
        name : str
            A registered name.

        Returns
        -------
        None

        Raises
        ------
        ValueError
            "Cannot find registered dataset NAME.", or an invalid name.
        """
        from mlflow.exceptions import MlflowException

        from quorlin.utils.mlflow import client_lock
        from quorlin.utils.registry import is_gone

        _check_register_name(name, new=False)
        with client_lock(self.mlflow_client):
            try:
                self.mlflow_client.delete_registered_model(name=name)
            except MlflowException as error:
                if not is_gone(error):
                    raise
                raise ValueError("Cannot find registered dataset " + str(name) + ".") from None
