"""The rows a model was fitted on, kept as one 64-bit digest per row, and how they compare with
the split of a registered data set.

A fit of the toolkit's model families and wrappers records the digests of the rows it was given
(their features and target, by value: an integer and a float of the same value, or a text stored
as ``object``, ``string`` or ``category``, give the same digest). A registration compares them
with the train and test rows of the registered version of the model's data set, on which the
panels score it: a model fitted on registered test rows would be scored on rows it was trained
on, whatever its data set holds at the time of registration.
"""
import ast
import collections
import os
import re
import threading
import weakref
import zipfile

import numpy as np
import pandas as pd

# The key of a missing value, whatever the column holds: one NaN for all of them.
_MISSING_KEY = np.array([np.nan]).view(np.uint64)[0]
# Text and dates are keyed apart from numbers, so that no text collides with a number's key.
_TEXT_TAG = np.uint64(0x5A17C0DE5A17C0DE)
_DATE_TAG = np.uint64(0x0DA7E0DA7E0DA7E0)


class FitRows:
    """What a fit records: the digests of its rows, sorted (the rows' order does not matter), and
    the number of feature columns."""

    def __init__(self, digests, n_columns):
        self.digests = np.sort(np.asarray(digests, dtype=np.uint64))
        self.n_columns = n_columns

    @property
    def n_rows(self):
        return int(self.digests.size)

    def __setstate__(self, state):
        self.__dict__.update(state)
        digests = state.get("digests")
        if isinstance(digests, np.ndarray) and digests.dtype == np.uint64 and digests.ndim == 1:
            self.digests = _shared_digests(digests)


# The digests of one fit, as loaded: every copy of the model that this process loads or copies
# (each panel, zoo and suite loads its own) reads one array of them, not one array each.
_loaded_digests = weakref.WeakValueDictionary()
_loaded_lock = threading.Lock()


def _shared_digests(digests):
    """The array of the same digests that another loaded copy holds, else ``digests`` itself;
    either read-only, since copies share it."""
    import hashlib

    digests = np.ascontiguousarray(digests)
    key = (digests.size, hashlib.blake2b(memoryview(digests).cast("B"), digest_size=16).digest())
    with _loaded_lock:
        shared = _loaded_digests.get(key)
        if shared is not None and np.array_equal(shared, digests):
            return shared
        digests.setflags(write=False)
        _loaded_digests[key] = digests
    return digests


def _number_keys(values):
    values = np.array(values, dtype=np.float64)
    values[values == 0] = 0.0  # -0.0 is 0.0
    keys = values.view(np.uint64)
    keys[np.isnan(values)] = _MISSING_KEY
    return keys


def _column_keys(column):
    """One key per value of a column (a Series or a 1-D array), by value, not by storage."""
    series = column if isinstance(column, pd.Series) else pd.Series(np.asarray(column))
    dtype = series.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        series = series.astype(object)
        dtype = series.dtype
    if pd.api.types.is_bool_dtype(dtype) or pd.api.types.is_numeric_dtype(dtype):
        if pd.api.types.is_complex_dtype(dtype):
            return None
        return _number_keys(series.to_numpy(dtype=np.float64, na_value=np.nan))
    if pd.api.types.is_datetime64_any_dtype(dtype) or pd.api.types.is_timedelta64_dtype(dtype):
        missing = series.isna().to_numpy()
        # Nanoseconds since the epoch (in UTC for a time zone's dates).
        keys = np.asarray(series.array.asi8).astype(np.uint64) ^ _DATE_TAG
        keys[missing] = _MISSING_KEY
        return keys
    values = series.astype(object)
    missing = values.isna().to_numpy()
    # Numbers held as general objects key as numbers; everything else by its text.
    numbers = pd.to_numeric(values.where(~missing), errors="coerce").to_numpy(dtype=np.float64, na_value=np.nan)
    keys = _number_keys(numbers)
    text = ~missing & np.isnan(numbers)
    if text.any():
        texts = values[text].map(str).to_numpy(dtype=object)
        keys[text] = pd.util.hash_array(texts, categorize=True) ^ _TEXT_TAG
    keys[missing] = _MISSING_KEY
    return keys


# Rows are digested in blocks of about this many bytes of cell keys: the keys of a value column
# (text, mixed objects) are worked out from the block's unique values, and the block bounds
# the memory that takes.
_BLOCK_BYTES = 1 << 25

# Columns of objects whose unique values are all of these kinds are keyed by their unique values
# (one key each, then their codes): equal values there always have equal keys. Other mixes
# (booleans beside numbers, lists, odd objects) are keyed value by value.
_KEYED_BY_UNIQUES = frozenset(["string", "empty", "floating", "integer", "mixed-integer-float", "decimal"])


def _value_keys(block):
    """The keys of a block of text or other objects, as ``(codes, table)``: a key per unique
    value and each row's code in it (-1 for a missing value); ``(None, keys)`` when the block is
    keyed value by value."""
    try:
        codes, uniques = block.factorize()
    except TypeError:  # unhashable cells
        return None, _column_keys(block)
    if pd.api.types.infer_dtype(uniques, skipna=True) not in _KEYED_BY_UNIQUES:
        return None, _column_keys(block)
    values = np.asarray(uniques, dtype=object)
    if codes.size and codes.min() < 0:
        # The block's values as a set, a missing value included, key as the block would.
        values = np.append(values, np.nan)
    return codes, _column_keys(pd.Series(values, dtype=object))[:len(uniques)]


def _category_keys(codes, categories):
    """The table of keys of the categories a block of codes uses (keyed as those values
    would be, missing one included)."""
    present = pd.unique(codes)
    used = present[present >= 0]
    values = np.asarray(categories.take(used).astype(object), dtype=object)
    if used.size < present.size:
        values = np.append(values, np.nan)
    table = np.zeros(len(categories), dtype=np.uint64)
    table[used] = _column_keys(pd.Series(values, dtype=object))[:used.size]
    return table


_MASKED = (pd.arrays.IntegerArray, pd.arrays.FloatingArray, pd.arrays.BooleanArray)


def _column_folder(column):
    """How a column (a Series or a 1-D array) is folded into the digests, block by block:
    ``fold(digests, j, start, stop)`` folds its rows start to stop in as column j of the rows
    ``digests`` (a view of those rows' digests). None when the column holds what has no key
    (complex numbers). The keys are those of ``_column_keys``, read from the column's buffers."""
    from quorlin import _native

    series = column if isinstance(column, pd.Series) else pd.Series(np.asarray(column), copy=False)
    dtype, array = series.dtype, series.array
    if isinstance(dtype, pd.CategoricalDtype):
        codes, categories = array.codes, array.categories

        def fold(digests, j, start, stop):
            block = codes[start:stop]
            _native.digests_fold_codes(digests, j, block, _category_keys(block, categories))
        return fold
    if pd.api.types.is_bool_dtype(dtype) or pd.api.types.is_numeric_dtype(dtype):
        if pd.api.types.is_complex_dtype(dtype):
            return None
        if isinstance(array, _MASKED):
            values, missing = array._data, array._mask
            return lambda digests, j, start, stop: _native.digests_fold_numbers(
                digests, j, values[start:stop], missing[start:stop])
        if isinstance(dtype, np.dtype) and dtype.kind in "biuf" and dtype.itemsize in (1, 2, 4, 8) \
                and dtype != np.float16:
            values = series.to_numpy()
            return lambda digests, j, start, stop: _native.digests_fold_numbers(digests, j, values[start:stop])
        return lambda digests, j, start, stop: _native.digests_fold_numbers(
            digests, j, series.iloc[start:stop].to_numpy(dtype=np.float64, na_value=np.nan))
    if pd.api.types.is_datetime64_any_dtype(dtype) or pd.api.types.is_timedelta64_dtype(dtype):
        counts = getattr(array, "asi8", None)
        if counts is not None:
            # Nanoseconds (or the storage's unit) since the epoch, in UTC for a time zone's dates.
            return lambda digests, j, start, stop: _native.digests_fold_dates(digests, j, counts[start:stop])

    def fold(digests, j, start, stop):
        codes, keys = _value_keys(series.iloc[start:stop])
        if codes is None:
            _native.digests_fold_keys(digests, j, np.ascontiguousarray(keys, dtype=np.uint64))
        else:
            _native.digests_fold_codes(digests, j, codes, np.ascontiguousarray(keys, dtype=np.uint64))
    return fold


def row_digests(X, y=None):
    """One digest per row of X (and of y, its target, when given); None when X is not a table
    of rows or y does not hold one value per row."""
    if isinstance(X, (list, tuple)):
        X = np.asarray(X)
    if not isinstance(X, (pd.DataFrame, np.ndarray)) or np.ndim(X) != 2:
        return None
    target = None
    if y is not None:
        target = y.iloc[:, 0] if isinstance(y, pd.DataFrame) and y.shape[1] == 1 else y
        if not isinstance(target, pd.Series):
            target = np.asarray(target)
            if target.ndim == 2 and target.shape[1] == 1:
                target = target[:, 0]
            if target.ndim != 1:
                return None
        if len(target) != X.shape[0]:
            return None
    n_rows, n_columns = X.shape
    columns = [X.iloc[:, j] for j in range(n_columns)] if isinstance(X, pd.DataFrame) else \
        [X[:, j] for j in range(n_columns)]
    if target is not None:
        columns.append(target)
    return _column_digests(columns, n_rows, n_columns)


def _column_digests(columns, n_rows, n_columns):
    """The digests of the rows of ``columns`` (Series or 1-D arrays of ``n_rows`` values: the
    ``n_columns`` feature columns, then the target when there is one); None when a column
    holds what has no key."""
    from quorlin import _native

    folders = [_column_folder(column) for column in columns]
    if any(fold is None for fold in folders):
        return None
    digests = _native.digests_start(n_rows, len(columns))
    block = max(1, _BLOCK_BYTES // (8 * (n_columns + 1)))
    for start in range(0, n_rows, block):
        stop = min(start + block, n_rows)
        rows = digests[start:stop]
        for j, fold in enumerate(folders):
            fold(rows, j, start, stop)
    return digests


def record_fit_rows(model, X, y):
    """Record on ``model`` the rows it is being fitted on; a table whose rows cannot be read
    leaves nothing recorded (and forgets what an earlier fit recorded)."""
    model.__dict__.pop("_fit_rows", None)
    try:
        digests = row_digests(X, y)
    except (TypeError, ValueError, AttributeError):
        # Cells the digests cannot key (lists, odd objects): the fit goes on, unrecorded, and
        # its registration checks the data set instead.
        return
    if digests is not None:
        model.__dict__["_fit_rows"] = FitRows(digests, int(np.shape(X)[1]))


def fit_rows_of(model):
    """The rows recorded by the model's last fit; None when nothing was recorded (a model fitted
    outside the toolkit's wrappers and model zoo, or saved before they recorded them)."""
    recorded = getattr(model, "__dict__", {}).get("_fit_rows")
    return recorded if isinstance(recorded, FitRows) else None


# ---------------------------------------------------------------------- comparison with a split


def _tally(digests):
    return np.unique(np.asarray(digests, dtype=np.uint64), return_counts=True)


def _tally_sorted(digests):
    """The tally of digests already in order, without sorting them again."""
    if digests.size == 0:
        return digests, np.zeros(0, dtype=np.int64)
    starts = np.flatnonzero(np.concatenate(([True], digests[1:] != digests[:-1])))
    return digests[starts], np.diff(np.append(starts, digests.size))


def _counts_at(tally, query):
    """The counts of the digests ``query`` in ``tally`` (0 for those it does not hold)."""
    values, counts = tally
    if values.size == 0:
        return np.zeros(len(query), dtype=np.int64)
    at = np.minimum(np.searchsorted(values, query), values.size - 1)
    return np.where(values[at] == query, counts[at], 0)


class SplitRows:
    """The train and test rows of a registered version, as digest tallies; ``written_for`` is
    what a stored copy was written for (run id, data-set name, version), None for one made here."""

    def __init__(self, train, test, n_columns, tallied=False, written_for=None):
        self.n_columns = n_columns
        self.train = train if tallied else _tally(train)
        self.test = test if tallied else _tally(test)
        self.n_train = int(self.train[1].sum())
        self.n_test = int(self.test[1].sum())
        self.written_for = written_for

    def save(self, path, run_id, name, version):
        """Write the tallies to ``path`` whole (another process may read it at any time), with the
        run, data-set name and version they belong to, so that a reader can tell them apart from
        another version's."""
        from quorlin.utils._process_names import own_staging_name

        folder = os.path.dirname(path)
        os.makedirs(folder, exist_ok=True)
        # Named by this process, so that a clean-up removes what a kill of it leaves.
        staged = os.path.join(folder, _STAGED_PREFIX + own_staging_name() + _STAGED_SUFFIX)
        handle = os.open(staged, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        try:
            with os.fdopen(handle, "wb") as file:
                np.savez(file, train_values=self.train[0], train_counts=self.train[1], test_values=self.test[0],
                         test_counts=self.test[1], n_columns=np.int64(self.n_columns), n_train=np.int64(self.n_train),
                         n_test=np.int64(self.n_test), run_id=np.str_(run_id), name=np.str_(name),
                         version=np.int64(version))
            os.replace(staged, path)
        except BaseException:
            if os.path.exists(staged):
                os.remove(staged)
            raise

    @classmethod
    def load(cls, path):
        """The tallies stored at ``path``; ``ValueError`` when the file is not a whole one."""
        with open(path, "rb") as file:
            stored = np.load(file, allow_pickle=False)
            if not isinstance(stored, np.lib.npyio.NpzFile):
                raise ValueError("not an archive of split rows")
            with stored:
                tallies = [(stored[split + "_values"], stored[split + "_counts"]) for split in ("train", "test")]
                counts = int(stored["n_train"]), int(stored["n_test"])
                written_for = (str(stored["run_id"].item()), str(stored["name"].item()), int(stored["version"]))
                n_columns = int(stored["n_columns"])
        for (values, held), count in zip(tallies, counts):
            whole = (values.dtype == np.uint64 and held.dtype.kind == "i" and values.ndim == held.ndim == 1
                     and values.size == held.size and bool(np.all(values[1:] > values[:-1]))
                     and bool(np.all(held > 0)) and int(held.sum()) == count)
            if not whole:
                raise ValueError("split rows that do not add up")
        return cls(tallies[0], tallies[1], n_columns, tallied=True, written_for=written_for)


Comparison = collections.namedtuple("Comparison",
                                    "test_rows_fitted n_test n_test_apart not_in_train train_not_fitted n_fitted")


def compare(fit_rows, split):
    """How the rows of a fit stand to a registered split, by their values. A fitted row whose
    values stand among the train rows is a train row, however often the fit repeats it
    (oversampling); a test row whose values stand among the train rows tells nothing of a fit.
    ``test_rows_fitted`` counts the test rows whose values the fit holds and the train split does
    not, among the ``n_test_apart`` test rows whose values the train split does not hold."""
    values, counts = _tally_sorted(fit_rows.digests)
    train_values, train_counts = split.train
    test_values, test_counts = split.test
    in_train = _counts_at(split.train, values) > 0
    apart = _counts_at(split.train, test_values) == 0
    fitted = _counts_at((values, counts), test_values) > 0
    test_rows_fitted = int(test_counts[apart & fitted].sum())
    train_not_fitted = int(train_counts[_counts_at((values, counts), train_values) == 0].sum())
    return Comparison(test_rows_fitted, split.n_test, int(test_counts[apart].sum()), int(counts[~in_train].sum()),
                      train_not_fitted, fit_rows.n_rows)


def fitted_on_split(fit_rows, split):
    """Whether the fit's rows are those of the registered train split: every train row, and no
    other (repeats of train rows included)."""
    if split is None:
        return False
    comparison = compare(fit_rows, split)
    return comparison.not_in_train == 0 and comparison.train_not_fitted == 0


# ---------------------------------------------------------------------- registered versions

# The split rows of the registered versions met lately, by store and run: a registered version
# never changes, and several models are registered for one data set.
_CACHE_SIZE = 4
_cache = collections.OrderedDict()
_cache_lock = threading.Lock()


# The tallies of a registered version are kept beside the store, by its run (a run id is hex
# digits): a later process, a second notebook, reads them instead of loading the data set.
_STORED_FOLDER = "split-rows"
_RUN_ID = re.compile(r"[0-9a-f]{8,64}")


# A file being written is hidden under a name of its writer's (``own_staging_name``) until it is whole.
_STAGED_PREFIX = ".staged-"
_STAGED_SUFFIX = ".npz"


def _stored_folder(mlflow_client):
    uri = str(getattr(mlflow_client, "tracking_uri", "") or "")
    if not uri.startswith("sqlite:///"):
        return None
    return os.path.join(os.path.dirname(uri[len("sqlite:///"):]), _STORED_FOLDER)


def _stored_path(mlflow_client, run_id):
    folder = _stored_folder(mlflow_client)
    if folder is None or not _RUN_ID.fullmatch(str(run_id or "")):
        return None
    return os.path.join(folder, str(run_id) + ".npz")


def remove_killed_split_files(mlflow_client, writer_gone):
    """Remove the split-rows files that were being written by a process that is gone
    (``writer_gone(name)`` of the writer's staging name); other files are left alone."""
    folder = _stored_folder(mlflow_client)
    try:
        entries = os.listdir(folder) if folder is not None else []
    except OSError:
        return
    for entry in entries:
        if not (entry.startswith(_STAGED_PREFIX) and entry.endswith(_STAGED_SUFFIX)):
            continue
        if writer_gone(entry[len(_STAGED_PREFIX):-len(_STAGED_SUFFIX)]):
            try:
                os.remove(os.path.join(folder, entry))
            except OSError:
                pass


def _split_counts(version):
    """The train and test row counts a registered version's tags give; None when they give none."""
    try:
        counts = ast.literal_eval(version.tags.get("data_splits", ""))
        return int(counts["train"]), int(counts["test"])
    except (ValueError, TypeError, SyntaxError, KeyError):
        return None


def _stored_split(path, version):
    """The split rows kept at ``path`` for the registered ``version``; None when there is no
    file, or when it is damaged (cut short, emptied) or was written for another run, data set or
    version, or for other row counts: the caller makes them again from the version."""
    if path is None or not os.path.exists(path):
        return None
    try:
        split = SplitRows.load(path)
    except (OSError, EOFError, ValueError, KeyError, TypeError, zipfile.BadZipFile):
        return None
    if split.written_for != (str(version.run_id), str(version.name), int(version.version)):
        return None
    counts = _split_counts(version)
    if counts is not None and counts != (split.n_train, split.n_test):
        return None
    return split


def _store_split(path, split, run_id, name, version):
    if path is None:
        return
    try:
        split.save(path, run_id, name, version)
    except OSError:
        pass  # a store that cannot take the file costs the next registration a load, nothing more


def _read_as_floats(dtype):
    """Whether a data set's feature arrays read a stored column of this type as floats: pandas'
    nullable and pyarrow numbers and booleans are (so that no model meets pd.NA)."""
    return (pd.api.types.is_extension_array_dtype(dtype) and not isinstance(dtype, pd.CategoricalDtype)
            and (pd.api.types.is_numeric_dtype(dtype) or pd.api.types.is_bool_dtype(dtype)))


def _holds_numbers(dtype):
    return _read_as_floats(dtype) or (isinstance(dtype, np.dtype) and dtype.kind in "iuf")


def _feature_array_dtype(empty):
    """The type of the feature array of the table's columns ``empty`` (none of its rows): what
    the data set's reader gives for them (general objects once one column holds text)."""
    cast = [label for label, dtype in empty.dtypes.items() if _read_as_floats(dtype)]
    if cast:
        empty = empty.astype(dict.fromkeys(cast, "float64"))
    return empty.to_numpy().dtype


def _as_general_objects(column):
    """A stored column as an array of general objects holds it: its values, with every missing
    marker but None (pd.NA, NaT) as NaN in columns of pandas' own types and of general objects
    (not in categories, dates and NumPy's other types)."""
    dtype = column.dtype
    own_type = (pd.api.types.is_extension_array_dtype(dtype) and not isinstance(dtype, pd.CategoricalDtype)
                and not pd.api.types.is_datetime64_any_dtype(dtype))
    if own_type and column.hasnans:
        return column.to_numpy(dtype=object, na_value=np.nan)
    values = np.asarray(column.astype(object))
    if dtype == object:
        other = pd.isna(values) & (values != None)  # noqa: E711 (NumPy's elementwise test)
        if other.any():
            values = values.copy()
            values[other] = np.nan
    return values


def split_rows_of(dataset):
    """The train and test rows of a split data set, as the zoo fits and scores models on them:
    the digests of the rows of its feature arrays and target (``get_X_y_data``), read from the
    stored columns of both splits at once, without building the arrays."""
    if not dataset.is_splitted():
        return None  # no split to read
    table, features = dataset._stored("data"), list(dataset.feature_indices)
    target = dataset.target_feature_index
    train, test = np.asarray(dataset.train_idx, dtype=np.int64), np.asarray(dataset.test_idx, dtype=np.int64)
    types = list(table.dtypes.iloc[features])
    as_objects = _feature_array_dtype(table.iloc[:0, features]) == object
    if not as_objects and not all(_holds_numbers(dtype) for dtype in types):
        # Dates or categories alone in the array keep a type of their own: read them as the models do.
        return _split_rows_read(dataset)
    # Numbers key by value in any array; in one of general objects every other column holds
    # its values as objects, which key as the models' arrays give them (dates as dates).
    rows = np.concatenate([train, test])
    # A row's digest is its own: splits that share out the whole table digest it as stored.
    whole = rows.size == len(table) and _covers(rows, len(table))
    columns = []
    for position, dtype in zip(features, types):
        column = table.iloc[:, position] if whole else table.iloc[rows, position]
        columns.append(column if _holds_numbers(dtype) else _as_general_objects(column))
    columns.append((table.iloc[:, target] if whole else table.iloc[rows, target]).to_numpy())
    parts = (train, test) if whole else (slice(0, train.size), slice(train.size, rows.size))
    if not all(_read_alike(column, parts) for column in columns):
        return _split_rows_read(dataset)
    digests = _column_digests(columns, len(table) if whole else rows.size, len(features))
    if digests is None:
        return None
    if whole:
        return SplitRows(digests[train], digests[test], len(features))
    return SplitRows(digests[:train.size], digests[train.size:], len(features))


def _read_alike(column, parts):
    """Whether the digests read each part of ``column`` as they read the whole: an array of
    general objects is read as dates only where all its values are dates, so an array of one
    split can be read as dates and the other's not."""
    if not isinstance(column, np.ndarray) or column.dtype != object:
        return True
    kind = pd.Series(column, copy=False).dtype
    return all(pd.Series(column[part], copy=False).dtype == kind for part in parts)


def _covers(rows, n_rows):
    seen = np.zeros(n_rows, dtype=bool)
    seen[rows] = True
    return bool(seen.all())


def _split_rows_read(dataset):
    train_x, train_y, _ = dataset.get_X_y_data(dataset="train")
    test_x, test_y, _ = dataset.get_X_y_data(dataset="test")
    train, test = row_digests(train_x, train_y), row_digests(test_x, test_y)
    if train is None or test is None:
        return None
    return SplitRows(train, test, int(np.shape(train_x)[1]))


def remember_split_rows(mlflow_client, run_id, dataset, name, version):
    """Keep the split rows of a data set just registered by the run ``run_id`` as the version
    ``version`` of ``name``, so that the first model registered for it compares its rows without
    loading the data set."""
    path = _stored_path(mlflow_client, run_id)
    if path is None or not dataset.is_splitted():
        return
    try:
        split = split_rows_of(dataset)
    except (ValueError, TypeError, KeyError):
        # The registration is complete: a table the digests cannot read costs the first model
        # registration a load of the data set, as one without the file.
        return
    if split is not None:
        _store_split(path, split, run_id, name, version)


class RegisteredVersion:
    """The newest registered version of a data set: its name, version, whether it is split, and
    (when it is) its split rows; the data set itself is loaded only when asked for."""

    def __init__(self, name, version, split, load, dataset=None):
        self.name = name
        self.version = version
        self.split = split
        self.__load = load
        self.__dataset = dataset

    def dataset(self):
        if self.__dataset is None:
            self.__dataset = self.__load()
        return self.__dataset


def registered_version(mlflow_client, name, dataset_class):
    """The newest registered version of the data set ``name``, loaded (when needed) as a
    ``dataset_class``, the caller's data-set class, so that this module imports no data set
    module; None when no data set of that name is registered."""
    from mlflow.exceptions import MlflowException

    from quorlin.utils.constants import QUORLIN_DATASET_TAG
    from quorlin.utils.registry import search_named

    try:
        entry = mlflow_client.get_registered_model(name)
    except MlflowException:
        return None
    if entry.tags.get("artifact_type") != QUORLIN_DATASET_TAG:
        return None
    versions = search_named(mlflow_client.search_model_versions, "name", name, lambda version: version.name)
    if not versions:
        return None
    newest = max(versions, key=lambda version: int(version.version))
    number = int(newest.version)

    def load():
        dataset = dataset_class()
        dataset.load_registered_data(name=name, version=number)
        return dataset

    key = (getattr(mlflow_client, "tracking_uri", None), name, number, newest.run_id, newest.creation_timestamp)
    with _cache_lock:
        split = _cache.get(key)
        if split is not None:
            _cache.move_to_end(key)
    if split is not None:
        return RegisteredVersion(name, number, split or None, load)
    path = _stored_path(mlflow_client, newest.run_id)
    dataset = None
    split = _stored_split(path, newest)
    if split is None:
        dataset = load()
        split = (split_rows_of(dataset) if dataset.is_splitted() else None) or False
        if split:
            _store_split(path, split, newest.run_id, name, number)
    with _cache_lock:
        _cache[key] = split
        while len(_cache) > _CACHE_SIZE:
            _cache.popitem(last=False)
    return RegisteredVersion(name, number, split or None, load, dataset)
