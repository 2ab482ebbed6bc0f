"""Row digests are kept in stored models and beside the store (split files): they must not change.
The digests are checked against the way they were first computed (pandas conversions column by
column, then the native mix of the cell keys), kept here as the reference, on a table of every
storage a data set or a fit may hand over, and against digests recorded once."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from quorlin import _native
from quorlin.utils import _fit_rows
from quorlin.utils._fit_rows import row_digests

_MISSING_KEY = np.array([np.nan]).view(np.uint64)[0]
_TEXT_TAG = np.uint64(0x5A17C0DE5A17C0DE)
_DATE_TAG = np.uint64(0x0DA7E0DA7E0DA7E0)


# ---------------------------------------------------------------- the reference (first rendering)

def _number_keys(values):
    values = np.array(values, dtype=np.float64)
    values[values == 0] = 0.0
    keys = values.view(np.uint64)
    keys[np.isnan(values)] = _MISSING_KEY
    return keys


def _column_keys(column):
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
        keys = np.asarray(series.array.asi8).astype(np.uint64) ^ _DATE_TAG
        keys[missing] = _MISSING_KEY
        return keys
    values = series.astype(object)
    missing = values.isna().to_numpy()
    numbers = pd.to_numeric(values.where(~missing), errors="coerce").to_numpy(dtype=np.float64, na_value=np.nan)
    keys = _number_keys(numbers)
    text = ~missing & np.isnan(numbers)
    if text.any():
        texts = values[text].map(str).to_numpy(dtype=object)
        keys[text] = pd.util.hash_array(texts, categorize=True) ^ _TEXT_TAG
    keys[missing] = _MISSING_KEY
    return keys


def _feature_keys(X):
    if isinstance(X, pd.DataFrame):
        columns = [_column_keys(X.iloc[:, j]) for j in range(X.shape[1])]
    else:
        array = np.asarray(X)
        if array.dtype.kind in "biuf":
            return _number_keys(array).reshape(array.shape)
        columns = [_column_keys(array[:, j]) for j in range(array.shape[1])]
    if any(keys is None for keys in columns):
        return None
    if not columns:
        return np.zeros((X.shape[0], 0), dtype=np.uint64)
    return np.column_stack(columns)


def _rows_of(table, start, stop):
    return table.iloc[start:stop] if isinstance(table, (pd.DataFrame, pd.Series)) else table[start:stop]


def reference_digests(X, y=None, block_bytes=1 << 25):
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
    n_rows = X.shape[0]
    block = max(1, block_bytes // (8 * (X.shape[1] + 1)))
    digests = []
    for start in range(0, max(n_rows, 1), block):
        stop = min(start + block, n_rows)
        keys = _feature_keys(_rows_of(X, start, stop))
        if keys is None:
            return None
        if target is not None:
            target_keys = _column_keys(_rows_of(target, start, stop))
            if target_keys is None:
                return None
            keys = np.column_stack([keys, target_keys])
        digests.append(_native.row_digests(np.ascontiguousarray(keys, dtype=np.uint64)))
    return np.concatenate(digests)


# ---------------------------------------------------------------- every storage

def storages(n=300, seed=0):
    """One column per storage, each with its missing values where the storage has them."""
    rng = np.random.RandomState(seed)
    gaps = rng.rand(n) < 0.1
    levels = np.array(["a", "b", "level-2", "é ü", "1.5", "nan", " 7 ", "1e3", "x" * 40], dtype=object)
    text = levels[rng.randint(0, len(levels), size=n)]
    floats = rng.normal(size=n)
    floats[:4] = [0.0, -0.0, np.inf, -np.inf]
    floats[gaps] = np.nan
    ints = rng.randint(-5, 6, size=n)
    dates = pd.Series(pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.randint(0, 10**6, size=n), unit="min"))
    dates[gaps] = pd.NaT
    frame = pd.DataFrame({
        "float": floats,
        "float32": floats.astype(np.float32),
        "int": ints,
        "int8": ints.astype(np.int8),
        "uint64": rng.randint(0, 2**62, size=n).astype(np.uint64) * np.uint64(3),
        "big int": rng.randint(-2**62, 2**62, size=n, dtype=np.int64) * 2,
        "bool": rng.rand(n) < 0.5,
        "Int64": pd.array(np.where(gaps, None, ints), dtype="Int64"),
        "Float64": pd.array(np.where(gaps, None, floats), dtype="Float64"),
        "boolean": pd.array(np.where(gaps, None, ints > 0), dtype="boolean"),
        "date": dates,
        "date tz": dates.dt.tz_localize("Europe/Paris", ambiguous="NaT", nonexistent="NaT"),
        "date s": dates.astype("datetime64[s]"),
        "span": dates - pd.Timestamp("2020-01-01"),
        "category": pd.Categorical(np.where(gaps, None, text)),
        "int category": pd.Categorical(np.where(gaps, np.nan, ints)),
        "object": np.where(gaps, None, text),
        "object nan": np.where(gaps, np.nan, text).astype(object),
        "string": pd.array(np.where(gaps, None, text), dtype="string"),
        "arrow string": pd.array(np.where(gaps, None, text), dtype="string[pyarrow]"),
        "arrow": pd.array(np.where(gaps, None, text), dtype=pd.ArrowDtype(pa.string())),
        "object numbers": pd.Series(np.where(gaps, None, ints), dtype=object),
        "mixed": pd.Series([[1, 2.5, "a", True, None, "3", np.nan, -0.0][i % 8] for i in range(n)], dtype=object),
        "missing kinds": pd.Series([[None, np.nan, pd.NA, pd.NaT, np.datetime64("NaT"), "a", "2"][i % 7]
                                    for i in range(n)], dtype=object),
        "bool category": pd.Categorical(ints > 0),
        "date category": pd.Categorical(dates.dt.floor("30D")),
        "float16": floats.astype(np.float16),
        "arrow double": pd.array(np.where(gaps, None, floats), dtype=pd.ArrowDtype(pa.float64())),
        "period": dates.dt.to_period("M"),
    })
    target = pd.Series(np.where(rng.rand(n) < 0.3, "good", "bad"), name="label")
    return frame, target


@pytest.fixture(scope="module")
def table():
    return storages()


@pytest.mark.parametrize("block_bytes", [1 << 25, 8 * 24 * 7], ids=["one block", "blocks of 7 rows"])
def test_every_storage_keeps_its_digests(table, block_bytes, monkeypatch):
    monkeypatch.setattr(_fit_rows, "_BLOCK_BYTES", block_bytes)
    frame, target = table
    for name in frame.columns:
        column = frame[[name]]
        np.testing.assert_array_equal(row_digests(column, target), reference_digests(column, target, block_bytes),
                                      err_msg=name)
    np.testing.assert_array_equal(row_digests(frame, target), reference_digests(frame, target, block_bytes))
    np.testing.assert_array_equal(row_digests(frame), reference_digests(frame, block_bytes=block_bytes))
    # Every storage as the target, too.
    for name in ["float", "int", "Int64", "boolean", "date tz", "category", "object", "arrow string"]:
        np.testing.assert_array_equal(row_digests(frame[["float"]], frame[name]),
                                      reference_digests(frame[["float"]], frame[name], block_bytes), err_msg=name)


@pytest.mark.parametrize("X, y", [
    (np.arange(12.0).reshape(6, 2), [0, 1, 0, 1, 1, 0]),
    (np.arange(12).reshape(6, 2)[:, ::-1], np.array([[0], [1], [0], [1], [1], [0]])),
    (np.array([[1, "a"], [2.5, None], [np.nan, "b"]], dtype=object), pd.DataFrame({"y": ["u", "v", "u"]})),
    (np.array([["a", "1.5"], ["b", "c"]]), None),
    (np.array([[1.0, 2.0], [3.0, np.nan]], dtype=np.float32)[::-1], None),
    ([[1, 2], [3, 4]], (5, 6)),
    (np.zeros((0, 3)), np.zeros(0)),
    (pd.DataFrame(index=range(4)), [1, 2, 3, 4]),
    (np.zeros((3, 2)), [1, 2]),  # a target of another length
    (np.zeros((3, 2), dtype=complex), None),
    (pd.DataFrame({"a": [1.0, 2.0], "c": [1j, 2j]}), None),
], ids=["floats", "ints strided", "objects", "unicode", "float32 strided", "lists", "no rows", "no columns",
        "short target", "complex", "complex column"])
def test_arrays_and_odd_shapes_keep_their_digests(X, y):
    new, old = row_digests(X, y), reference_digests(X, y)
    if old is None:
        assert new is None
    else:
        assert new.dtype == np.uint64
        np.testing.assert_array_equal(new, old)


def test_digests_recorded_once_still_come_out():
    """Digests taken before the keys were built natively (stored models and split files hold them)."""
    frame = pd.DataFrame({
        "x": [1.5, np.nan, -0.0, 3.0],
        "n": pd.array([1, None, 3, 4], dtype="Int64"),
        "d": pd.to_datetime(["2021-03-04", None, "1999-12-31 23:59:59", "2021-03-04"], format="ISO8601").tz_localize("UTC"),
        "c": pd.Categorical(["p", "q", None, "p"]),
        "t": ["good", "1.5", None, "bad"],
    })
    got = row_digests(frame, pd.Series(["y", "n", "y", "y"]))
    assert [format(int(d), "016x") for d in got] == RECORDED


RECORDED = ['5a668ce6eb22241a', 'b8a7ba72c7fb6a95', 'fc7597208f8420a3', '3f964dceb9c0e2db']


# ---------------------------------------------------------------- the split rows of a data set

@pytest.fixture(scope="module")
def split_data(module_mlflow_home):
    from quorlin.data.local_dataset import LocalDataSet

    frame, target = storages()
    frame = frame.drop(columns=["period"])  # a data set refuses periods
    # Time stamps among general objects, and one text, in a test row only.
    frame["dates and text"] = pd.Series(list(frame["date"].iloc[:-1]) + ["later"], dtype=object)
    frame["label"] = target
    ds = LocalDataSet(name="split-rows")
    ds.load_dataframe(frame)
    ds.set_target("label")
    return ds, [name for name in frame.columns if name != "label"]


def feature_array_digests(ds):
    """The split's digests as a fit on the data set's feature arrays records them."""
    return [row_digests(*ds.get_X_y_data(dataset=split)[:2]) for split in ("train", "test")]


@pytest.mark.parametrize("active", [
    None, ["date"], ["date s"], ["date tz"], ["span"], ["bool"], ["category"], ["int category"], ["bool category"],
    ["date category"], ["string"], ["missing kinds"], ["Int64", "boolean", "arrow double"], ["float", "date s"],
    ["int", "bool"], ["float32", "date category"], ["uint64", "missing kinds"], ["Float64", "object nan", "date tz"],
    ["float", "dates and text"],
], ids=lambda active: "every column" if active is None else "+".join(active))
@pytest.mark.parametrize("split", ["whole table", "rows in no split"])
def test_split_rows_are_those_of_the_feature_arrays(split_data, active, split):
    """What registration keeps (read from the stored columns) is what a fit on the split's
    arrays records, whatever the columns' storage and their missing values."""
    ds, names = split_data
    ds.set_inactive_features([] if active is None else [name for name in names if name not in active])
    rows = np.arange(ds.data.shape[0])
    test = rows[rows % 3 == 2]  # the last row among them
    ds.set_train_idx(rows[rows % 3 != 2])
    ds.set_test_idx(test if split == "whole table" else test[7:])
    made = _fit_rows.split_rows_of(ds)
    train, test = feature_array_digests(ds)
    assert made.n_columns == len(ds.feature_names) and (made.n_train, made.n_test) == (train.size, test.size)
    for held, digests in ((made.train, train), (made.test, test)):
        expected = _fit_rows._tally(digests)
        np.testing.assert_array_equal(held[0], expected[0])
        np.testing.assert_array_equal(held[1], expected[1])


def _loaded_by(way, model):
    import copy
    import pickle

    if way == "deepcopy":
        return copy.deepcopy(model)
    if way == "dill":
        dill = pytest.importorskip("dill")
        return dill.loads(dill.dumps(model))
    return pickle.loads(pickle.dumps(model))


@pytest.mark.parametrize("way", ["pickle", "dill", "deepcopy"])
def test_loaded_copies_of_a_fit_share_one_array_of_its_digests(way):
    """Each panel, zoo and suite loads its own copy of a model: the copies of one fit hold one
    read-only array of its digests, the fit's own values; another fit's stay its own."""
    from quorlin.models import QoDecisionTreeClassifier
    from quorlin.utils._fit_rows import fit_rows_of

    rng = np.random.RandomState(0)
    X = pd.DataFrame(rng.normal(size=(300, 3)), columns=["a", "b", "c"])
    y = pd.Series((X["a"] > 0).astype(int))
    fitted = QoDecisionTreeClassifier(max_depth=2, random_state=0).fit(X, y)
    other = QoDecisionTreeClassifier(max_depth=2, random_state=0).fit(X.iloc[1:], y.iloc[1:])
    first, second, third = _loaded_by(way, fitted), _loaded_by(way, fitted), _loaded_by(way, other)
    shared = fit_rows_of(first).digests
    assert fit_rows_of(second).digests is shared and not shared.flags.writeable
    np.testing.assert_array_equal(shared, fit_rows_of(fitted).digests)
    assert fit_rows_of(first).n_columns == 3 and fit_rows_of(first).n_rows == 300
    assert fit_rows_of(third).digests is not shared and fit_rows_of(third).n_rows == 299
    # The fitted model's own array stays its own, and writable.
    assert fit_rows_of(fitted).digests is not shared and fit_rows_of(fitted).digests.flags.writeable
