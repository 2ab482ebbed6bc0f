"""Extra and protected data, roles, active samples, splits and data access of the data-set core."""
import re
import warnings

import numpy as np
import pandas as pd
import pytest

from quorlin.data.base import DataSetBase

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")

NO_FORMAT = "No valid format detected for data (pd.DataFrame or np.ndarray)."


def _role_data_set():
    """Columns a, b, p (prediction), q (predicted probability), w (weight), y (target)."""
    rng = np.random.default_rng(1)
    frame = pd.DataFrame({name: rng.normal(size=8) for name in ["a", "b", "p", "q", "w", "y"]})
    ds = DataSetBase()
    ds.load_dataframe(frame)
    ds.set_prediction("p")
    ds.set_prediction_proba("q")
    ds.set_sample_weight("w")
    return ds


def _already(held, reset, role):
    return ("This feature is already assigned to be " + held + ".Please reset " + reset
            + " to be None or another feature before setting it as " + role + " feature.")


# Every message that the data-set operations fix, with the call that raises it.
MESSAGES = [
    ("set_raw_extra_data", lambda ds: ds.set_raw_extra_data("train", ds.raw_data), ValueError,
     "This name is already in use."),
    ("set_raw_extra_data", lambda ds: ds.set_raw_extra_data("x", ds.raw_data.iloc[:, :-1]), ValueError,
     "This data is inconsistent with the original data. It lacks 'y', which the original data holds. An extra "
     "split holds the columns of the original data ('a', 'b', 'p', 'q', 'w', 'y'), in any order."),
    ("set_raw_extra_data", lambda ds: ds.set_raw_extra_data("x", [1, 2]), TypeError, NO_FORMAT),
    ("set_protected_data", lambda ds: ds.set_protected_data(np.ones((3, 1))), ValueError,
     "The number of rows in protected data is inconsistent with raw data."),
    ("set_protected_data", lambda ds: ds.set_protected_data("x"), TypeError, NO_FORMAT),
    ("set_protected_extra_data", lambda ds: ds.set_protected_extra_data("none", np.ones((2, 1))), ValueError,
     "This group of data does not exist."),
    ("set_target", lambda ds: ds.set_target("p"), ValueError, _already("prediction", "prediction", "target")),
    ("set_target", lambda ds: ds.set_target("q"), ValueError,
     _already("prediction_proba", "prediction_proba", "target")),
    ("set_target", lambda ds: ds.set_target("w"), ValueError,
     _already("sample_weight", "sample_weight", "target")),
    ("set_target", lambda ds: ds.set_target("nope"), ValueError,
     "Invalid feature name: 'nope' is not a column of the table. Its columns are 'a', 'b', 'p', 'q', "
     "'w', 'y'."),
    ("set_sample_weight", lambda ds: ds.set_sample_weight("p"), ValueError,
     _already("prediction", "prediction", "sample_weight")),
    ("set_sample_weight", lambda ds: ds.set_sample_weight("q"), ValueError,
     _already("prediction_proba", "prediction_proba", "sample_weight")),
    ("set_sample_weight", lambda ds: ds.set_sample_weight("y"), ValueError,
     _already("target", "target", "sample_weight")),
    ("set_prediction", lambda ds: ds.set_prediction("q"), ValueError,
     _already("prediction_proba", "prediction_proba", "prediction")),
    ("set_prediction", lambda ds: ds.set_prediction("y"), ValueError, _already("target", "target", "prediction")),
    ("set_prediction_proba", lambda ds: ds.set_prediction_proba("p"), ValueError,
     _already("prediction", "prediction", "prediction_proba")),
    ("set_prediction_proba", lambda ds: ds.set_prediction_proba("y"), ValueError,
     _already("target", "target", "prediction_proba")),
    ("set_inactive_features", lambda ds: ds.set_inactive_features(["a", "y"]), RuntimeError,
     "Cannot set target feature as inactive features"),
    ("set_inactive_features", lambda ds: ds.set_inactive_features(["w"]), RuntimeError,
     "Cannot set sample_weight feature as inactive features"),
    ("set_feature_type", lambda ds: ds.set_feature_type("a", "Numerical"), ValueError,
     "Invalid feature type, must be numerical, categorical, mixed, or date"),
    ("set_active_samples", lambda ds: ds.set_active_samples("Main", np.array([0])), ValueError,
     "Invalid dataset name."),
    ("set_inactive_samples", lambda ds: ds.set_inactive_samples("oot", np.array([0])), ValueError,
     "Invalid dataset name."),
    ("get_data", lambda ds: ds.get_data("oot"), ValueError, "oot not found."),
    ("get_active_sample_idx", lambda ds: ds.get_active_sample_idx("oot"), ValueError,
     "dataset oot not available."),
    ("get_protected_data", lambda ds: ds.get_protected_data("oot"), ValueError, "dataset oot not available."),
    ("train_y", lambda ds: (ds.set_target(None), ds.set_random_split(), ds.get_X_y_data("train")), ValueError,
     "Invalid feature name"),
]


@pytest.mark.parametrize("operation, call, error, message", MESSAGES, ids=[m[0] for m in MESSAGES])
def test_fixed_messages(operation, call, error, message):
    ds = _role_data_set()
    with pytest.raises(error) as info:
        call(ds)
    # A refused role column is named after the fixed text.
    assert str(info.value) == message or (error is RuntimeError and str(info.value).startswith(message + ": "))


@pytest.mark.parametrize("call", [
    lambda ds: ds.set_prediction("w"),
    lambda ds: ds.set_prediction_proba("w"),
])
def test_prediction_roles_refuse_the_weight_column(call):
    ds = _role_data_set()
    with pytest.raises(ValueError, match="already assigned to be sample_weight"):
        call(ds)
    assert ds.sample_weight_name == "w"


def test_refused_inactive_features_change_nothing():
    ds = _role_data_set()
    ds.set_active_features(["a", "y", "w"])
    with pytest.raises(RuntimeError):
        ds.set_inactive_features(["b", "y"])
    assert ds.feature_names == ["a"]


# ---------------------------------------------------------------- extra and protected data

def test_extra_splits_and_split_list(loaded):
    raw = loaded.raw_data
    loaded.set_raw_extra_data("oot", raw.iloc[5:15])
    assert loaded.preprocess_calls == 1
    loaded.set_raw_extra_data("late", raw.iloc[:4].to_numpy())
    assert list(loaded.raw_extra_data["oot"].index) == list(range(10))
    assert loaded.get_data_list() == ["main", "oot", "late"]
    loaded.set_random_split()
    assert loaded.get_data_list() == ["main", "train", "test", "oot", "late"]
    with pytest.raises(ValueError, match="This name is already in use."):
        loaded.set_raw_extra_data("oot", raw.iloc[:2])
    assert loaded.raw_extra_data["oot"].shape[0] == 10

    loaded.set_protected_extra_data("oot", np.ones((10, 2)))
    loaded.delete_extra_data("train")
    loaded.delete_extra_data("nothing")
    assert loaded.get_extra_data_list() == ["oot", "late"]
    loaded.delete_extra_data("oot")
    assert "oot" not in loaded.protected_extra_data and "oot" not in loaded.extra_data
    loaded.set_raw_extra_data("oot", raw.iloc[:3])
    assert loaded.get_extra_data_list() == ["late", "oot"] and loaded.protected_extra_data == {}


def test_protected_data_labels(loaded):
    n = loaded.raw_data.shape[0]
    loaded.set_protected_data(np.zeros((n, 2)))
    assert loaded.protected_feature_names == ["Protected-X1", "Protected-X2"]
    own = pd.DataFrame({"sex": np.arange(n)}, index=np.arange(n) + 100)
    loaded.set_protected_data(own)
    assert loaded.protected_feature_names == ["sex"] and list(loaded.protected_data.index) == list(range(n))


def test_numeric_labels_refuse_extra_frame_but_take_array():
    ds = DataSetBase()
    source = pd.DataFrame(np.ones((4, 3)))
    ds.load_dataframe(source)
    with pytest.raises(ValueError, match="inconsistent"):
        ds.set_raw_extra_data("oot", source)
    ds.set_raw_extra_data("oot", source.to_numpy())
    assert list(ds.raw_extra_data["oot"].columns) == ["0", "1", "2"]


def test_split_name_column_label():
    ds = DataSetBase()
    ds.load_dataframe(pd.DataFrame({"Data-Name": [1.0], "Data-Name-1": [2.0], "y": [3.0]}))
    assert ds._DataSetBase__extra_data_colname == "Data-Name-2"
    ds.load_dataframe(pd.DataFrame({"a": [1.0], "y": [2.0]}))
    assert ds._DataSetBase__extra_data_colname == "Data-Name"


def test_operations_before_any_load_fail_cleanly():
    ds = DataSetBase()
    with pytest.raises(ValueError, match="No data is loaded"):
        ds.set_raw_extra_data("oot", np.ones((2, 2)))
    with pytest.raises(ValueError, match="No data is loaded"):
        ds.set_protected_data(np.ones((2, 2)))
    with pytest.raises(ValueError, match="This group of data does not exist."):
        ds.set_protected_extra_data("oot", np.ones((2, 2)))
    assert ds.raw_extra_data == {} and ds.protected_data is None


# ---------------------------------------------------------------- roles and types

def test_target_moves_and_task_type(loaded):
    assert loaded.target_feature_name == "y" and loaded.task_type == "Regression"
    with pytest.warns(UserWarning, match="^'y' is no longer the target and is now an inactive column"):
        loaded.set_target("b")
    assert loaded.task_type == "Classification" and "y" not in loaded.feature_names and "b" not in loaded.feature_names
    with pytest.warns(UserWarning, match="^'b' is no longer the target"):
        loaded.set_target(None)
    assert loaded.target_feature_name is None and loaded.task_type == "Classification"
    with pytest.raises(ValueError, match="Invalid feature name"):
        loaded.target_feature_index
    loaded.set_active_features(["a"])
    loaded.set_target("c")
    assert loaded.feature_names == ["a"] and loaded.target_feature_name == "c"


def test_active_features_and_types(loaded):
    loaded.set_active_features(["a"])
    assert loaded.feature_names == ["a"] and loaded.target_feature_name == "y"
    loaded.set_active_features()
    assert loaded.feature_names == ["a", "b", "c", "w"]
    # A name that is no column is refused, and nothing changes.
    with pytest.raises(ValueError, match="^Invalid feature name: 'ghost' is not a column of the table"):
        loaded.set_inactive_features(["b", "ghost"])
    assert loaded.feature_names == ["a", "b", "c", "w"]
    loaded.set_inactive_features(["b"])
    assert loaded.feature_names == ["a", "c", "w"]
    loaded.set_inactive_features()
    assert loaded.n_features == 4
    assert loaded.feature_names_numerical == ["a", "c", "w"] and loaded.feature_names_categorical == ["b"]
    loaded.set_feature_type("y", "categorical")
    assert loaded.task_type == "Regression" and loaded.target_feature_type == "categorical"
    loaded.set_task_type("Classification")
    assert loaded.task_type == "Classification"
    loaded.set_sample_weight("w")
    assert loaded.sample_weight_index == 3 and loaded.feature_indices == [0, 1, 2]
    loaded.set_active_features(["w", "y"])
    assert loaded.n_features == 0 and loaded.x is None


@pytest.mark.parametrize("task", ["Clustering", "classification", None, "", 1, ["Regression"]])
def test_a_task_type_that_is_no_task_is_refused_by_name(loaded, task):
    with pytest.raises(ValueError, match="^set_task_type takes 'Regression' or 'Classification' \\(None only for a "
                                         "data set without a target, and 'y' is the target\\); got "
                                         + re.escape(repr(task)) + "\\.$"):
        loaded.set_task_type(task)
    assert loaded.task_type == "Regression"
    # Without a target there is no task: None is taken then.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        loaded.set_target(None)
    loaded.set_task_type(None)
    assert loaded.task_type is None


# ---------------------------------------------------------------- active and inactive samples

def test_main_samples(loaded):
    n = loaded.raw_data.shape[0]
    loaded.set_active_samples("main", np.array([]))
    assert loaded.active_sample_idx.size == 0
    loaded.set_inactive_samples("main", np.array([], dtype=int))
    assert loaded.inactive_sample_idx == [] and loaded.active_sample_idx.size == n
    loaded.set_inactive_samples("main", np.array([5, 2, 2]))
    assert loaded.inactive_sample_idx == [5, 2, 2]
    assert 2 not in loaded.active_sample_idx and 5 not in loaded.active_sample_idx
    loaded.set_active_samples("main", pd.DataFrame({"i": np.arange(2, n)}))
    assert loaded.inactive_sample_idx == [0, 1]
    loaded.set_active_samples()
    assert loaded.inactive_sample_idx is None



@pytest.mark.parametrize("given", [[5, 2, 2], (5, 2, 2), pd.Index([5, 2, 2]), pd.Series([5, 2, 2]),
                                   pd.DataFrame({"i": [5, 2, 2]})], ids=["list", "tuple", "index", "series", "frame"])
def test_inactive_samples_take_lists_and_index_like_positions(loaded, given):
    loaded.set_train_idx(np.array([7, 3, 9, 4, 8, 6]))
    loaded.set_inactive_samples("main", given)
    assert loaded.inactive_sample_idx == [5, 2, 2] and all(type(i) is int for i in loaded.inactive_sample_idx)
    loaded.set_inactive_samples("train", given)
    assert loaded.inactive_sample_idx_train == [6, 9, 9]
    loaded.set_inactive_samples("main", [])
    loaded.set_inactive_samples("train", [])
    assert loaded.inactive_sample_idx == [] and loaded.inactive_sample_idx_train == []


def test_split_samples_count_within_the_stored_list(loaded):
    loaded.set_train_idx(np.array([7, 3, 9]))
    loaded.set_test_idx(np.array([0, 1]))
    loaded.set_active_samples("train", np.array([0, 1]))
    assert loaded.inactive_sample_idx_train == [9] and loaded.train_idx.tolist() == [3, 7]
    loaded.set_active_samples("train", np.array([True, False, True]))
    assert loaded.inactive_sample_idx_train == [3]
    loaded.set_inactive_samples("train", np.array([2]))
    assert loaded.inactive_sample_idx_train == [9]
    loaded.set_inactive_samples("train", [2, 0])
    assert loaded.inactive_sample_idx_train == [9, 7]
    loaded.set_inactive_samples("test", np.array([-1]))
    assert loaded.inactive_sample_idx_test == [1] and loaded.test_idx.tolist() == [0]
    with pytest.raises(IndexError):
        loaded.set_active_samples("train", np.array([5]))
    assert loaded.inactive_sample_idx_train == [9, 7]


def test_split_samples_need_a_split(loaded):
    with pytest.raises(IndexError):
        loaded.set_inactive_samples("train", np.array([0]))
    loaded.set_inactive_samples("train", None)
    assert loaded.inactive_sample_idx_train is None


# ---------------------------------------------------------------- train/test split

def test_random_split_defaults():
    ds = DataSetBase()
    ds.load_dataframe(pd.DataFrame({"a": np.arange(1000.0), "y": np.arange(1000.0)}))
    ds.set_random_split()
    train, test = ds.raw_train_idx, ds.raw_test_idx
    assert len(train) == 800 and len(test) == 200 and sorted(train + test) == list(range(1000))
    assert train != sorted(train) and ds.train_idx.tolist() == sorted(train)
    assert ds.is_splitted() and ds.random_state == 0
    twin = DataSetBase()
    twin.load_dataframe(ds.raw_data)
    twin.set_random_split()
    assert twin.raw_train_idx == train and twin.raw_test_idx == test
    ds.set_random_split(random_state=3)
    assert ds.random_state == 3
    # The train rows of another split, set alone: the warning waits for the split to be read.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ds.set_train_idx(np.array(train))
    with pytest.warns(UserWarning, match="^The train and test splits share"):
        ds.train_x
    assert ds.random_state is None


def test_split_without_shuffle_and_with_inactive_rows():
    ds = DataSetBase()
    ds.load_dataframe(pd.DataFrame({"a": np.arange(12.0), "y": np.arange(12.0)}))
    ds.set_inactive_samples("main", np.array([10, 11]))
    ds.set_random_split(shuffle=False)
    assert ds.raw_train_idx == list(range(8)) and ds.raw_test_idx == [8, 9]
    ds.set_inactive_samples("main", np.array([5, 6]))
    ds.set_random_split(random_state=1)
    assert 5 not in ds.raw_train_idx + ds.raw_test_idx and 6 not in ds.raw_train_idx + ds.raw_test_idx


def test_split_setters_take_lists_and_refuse_rows_outside_the_table(loaded):
    with pytest.warns(UserWarning, match="^train_idx gives 1 row more than once \\(1 repeat among its 4 positions\\), "
                      "such as 2: a split holds each row once, so the repeats are dropped \\(3 distinct train rows\\)"):
        loaded.set_train_idx([3, 1, 2, 2])
    loaded.set_test_idx(range(35, 40))
    assert loaded.raw_train_idx == [3, 1, 2, 2] and loaded.raw_test_idx == [35, 36, 37, 38, 39]
    assert all(type(row) is int for row in loaded.raw_train_idx + loaded.raw_test_idx)
    loaded.set_test_idx(np.array([38.0, 39.0]))
    assert loaded.raw_test_idx == [38, 39] and loaded.test_y.shape == (2,)
    for setter, argument in ((loaded.set_train_idx, "train_idx"), (loaded.set_test_idx, "test_idx")):
        with pytest.raises(IndexError, match="^" + argument + " holds row 40 outside the table: it has 40 rows, "
                           r"numbered 0 to 39\.$"):
            setter([0, 40])
        with pytest.raises(IndexError, match="holds rows -1, 45, 46, 47, 48 and 2 more outside the table"):
            setter(np.array([-1, 3] + list(range(45, 51))))
        for bad in ([True, False], [0.5, 1.0], ["3"]):
            with pytest.raises(TypeError, match="^" + argument + " must hold integer row numbers"):
                setter(bad)
    assert loaded.raw_train_idx == [3, 1, 2, 2] and loaded.raw_test_idx == [38, 39]


@pytest.mark.parametrize("columns, given, hint", [
    (list(range(5)), 4, " Column labels are text: pass '4'."),
    (pd.MultiIndex.from_tuples([("a", "x"), ("a", "y"), ("b", "x"), ("b", "y"), ("t", "")]), ("b", "y"),
     " Column labels are text: pass \"('b', 'y')\"."),
    (list("abcde"), "f", ""),
])
def test_a_target_that_fits_no_label_names_the_labels(columns, given, hint):
    ds = DataSetBase()
    ds.load_dataframe(pd.DataFrame(np.arange(10).reshape(2, 5), columns=columns))
    target = ds.target_feature_name
    with pytest.raises(ValueError) as info:
        ds.set_target(given)
    shown = ", ".join(repr(name) for name in ds.all_feature_names)
    assert str(info.value) == ("Invalid feature name: " + repr(given) + " is not a column of the table. "
                               "Its columns are " + shown + "." + hint)
    # As for any name that is no column, the target stays where it was.
    assert target is not None and ds.target_feature_name == target
    ds.set_target(str(given) if hint else "a")
    assert ds.target_feature_name == (str(given) if hint else "a")


def test_split_setters_and_views(loaded):
    with pytest.warns(UserWarning, match="^train_idx gives 1 row more than once"):
        loaded.set_train_idx(np.array([3, 1, 2, 2]))
    assert loaded.raw_train_idx == [3, 1, 2, 2] and loaded.train_idx.tolist() == [1, 2, 3]
    assert not loaded.is_splitted() and loaded.random_state is None
    with pytest.warns(UserWarning, match="^The data set is not split: only train_idx is set"):
        assert loaded.train_x is None and loaded.train_y is None and loaded.train_sample_weight is None
        assert loaded.get_X_y_data("train") == (None, None, None)
    loaded.set_test_idx(np.array([], dtype=int))
    assert loaded.is_splitted() and loaded.test_idx.size == 0
    loaded.set_train_idx(np.array([9, 7, 2]))
    loaded.set_inactive_samples("train", np.array([1]))
    assert loaded.train_idx.tolist() == [2, 9] and loaded.raw_train_idx == [9, 7, 2]
    expected = loaded.data.iloc[[2, 9], [0, 1, 2, 3]].to_numpy()
    np.testing.assert_array_equal(loaded.train_x, expected)
    np.testing.assert_array_equal(loaded.train_y, loaded.data["y"].to_numpy()[[2, 9]])
    assert loaded.train_sample_weight is None
    loaded.set_sample_weight("w")
    np.testing.assert_array_equal(loaded.train_sample_weight, loaded.data["w"].to_numpy()[[2, 9]])
    loaded.set_active_features(["y", "w"])
    assert loaded.train_x.shape == (2, 0)


# ---------------------------------------------------------------- data access

def test_whole_data_views(loaded):
    x, y, w = loaded.get_X_y_data()
    assert x.shape == (40, 4) and w is None
    np.testing.assert_array_equal(x, loaded.x)
    np.testing.assert_array_equal(y, loaded.y)
    loaded.set_sample_weight("w")
    loaded.set_inactive_samples("main", np.array([3, 4]))
    x, y, w = loaded.get_X_y_data()
    assert x.shape == (38, 3) and y.shape == (38,) and w.shape == (38,)
    assert loaded.get_data(active_sample=True).shape == (38, 5)
    assert loaded.get_data().shape == (40, 5) and loaded.get_raw_data().shape == (40, 5)
    loaded.set_target(None)
    assert loaded.y is None and len(loaded.get_X_y_data()) == 3


def test_split_access_is_ascending_and_aligned(loaded):
    n = loaded.raw_data.shape[0]
    loaded.set_protected_data(pd.DataFrame({"g": np.arange(n) * 10}))
    loaded.set_random_split()
    x, y, _ = loaded.get_X_y_data("train")
    rows = loaded.train_idx
    assert np.all(np.diff(rows) > 0) and x.shape[0] == rows.size
    np.testing.assert_array_equal(loaded.get_protected_data("train")[:, 0], rows * 10)
    np.testing.assert_array_equal(y, loaded.data["y"].to_numpy()[rows])
    assert loaded.get_data("train").shape[0] == n
    assert loaded.get_data("test", active_sample=True).shape[0] == loaded.test_idx.size
    loaded.set_train_idx(np.array([9, 2, 5]))
    np.testing.assert_array_equal(loaded.get_raw_data("train"), loaded.raw_data.to_numpy()[[9, 2, 5]])
    np.testing.assert_array_equal(loaded.get_X_y_data("train")[0], loaded.data.iloc[[2, 5, 9], :4].to_numpy())


def test_extra_split_access(loaded):
    loaded.set_raw_extra_data("oot", loaded.raw_data.iloc[:20])
    size = loaded.extra_data["oot"].shape[0]
    x, y, w = loaded.get_X_y_data("oot")
    assert x.shape == (size, 4) and y.shape == (size, 1) and w is None
    assert loaded.get_data("oot", active_sample=True).shape[0] == size
    with pytest.raises(ValueError):
        loaded.get_protected_data("oot")
    loaded.set_protected_extra_data("oot", np.arange(size))
    np.testing.assert_array_equal(loaded.get_protected_data("oot")[:, 0], np.arange(size))
    assert loaded.get_X_y_data("ghost") is None and loaded.get_raw_data("ghost") is None


def test_get_data_converts_without_touching_the_table():
    frame = pd.DataFrame({
        "n": ["1.5", "oops", "3"],
        "d": ["2020-01-01", "not a date", "2020-03-01"],
        "y": [1.0, 2.0, 3.0],
    })
    ds = DataSetBase()
    ds.load_dataframe(frame)
    # The data set refuses these types for such values; a record can still hold them (one
    # registered before that check), and data access then converts what it can.
    ds.meta_info.set_feature_type("n", "numerical")
    ds.meta_info.set_feature_type("d", "date")
    values = ds.get_data()
    assert values[0, 0] == 1.5 and np.isnan(values[1, 0])
    assert values[0, 1] == pd.Timestamp("2020-01-01") and pd.isna(values[1, 1])
    assert ds.data.loc[1, "n"] == "oops" and ds.data.loc[1, "d"] == "not a date"


@pytest.mark.parametrize("storage", [object, "string"])
def test_day_first_dates_and_missing_markers_are_read_as_such(storage):
    """A column of day-first dates whose first entries read month first as well is a date
    column, and data access reads its dates day first; every missing marker of a text or
    boolean column reaches the array as NaN (None stays None)."""
    days = pd.Series(pd.date_range("2021-01-01", periods=12, freq="9D"))
    texts = [None] + list(days.dt.strftime("%d/%m/%Y"))[1:]
    frame = pd.DataFrame({
        "d": pd.Series(texts, dtype=storage),
        "t": pd.Series(["a", None, "b"] * 4, dtype="string").astype(object),
        "m": pd.Series(["a", None, np.nan] * 4, dtype=object),
        "f": pd.Series([True, None, False] * 4, dtype="bool[pyarrow]"),
        "y": np.arange(12.0),
    })
    ds = DataSetBase()
    ds.load_dataframe(frame)
    assert ds.feature_types == ["date", "categorical", "categorical", "categorical"]
    values = ds.get_data()
    assert pd.isna(values[0, 0]) and list(values[1:, 0]) == list(days[1:])
    assert values[1, 1] is not pd.NA and np.isnan(values[1, 1]) and np.isnan(values[1, 3])
    assert values[1, 2] is None and np.isnan(values[2, 2])
    assert ds.data["t"].iloc[1] is pd.NA  # the stored table keeps its markers


def test_get_data_does_not_write_into_a_numeric_table(loaded):
    before = loaded.data.copy()
    values = loaded.get_data()
    values[:] = 0
    pd.testing.assert_frame_equal(loaded.data, before)


def test_active_feature_columns(loaded):
    loaded.set_active_features(["a", "c", "y"])
    assert loaded.get_active_feature_idx().tolist() == [0, 2, 4]
    assert loaded.get_data(active_feature=True).shape == (40, 3)
    assert loaded.feature_names == ["a", "c"]


def _typed_frame(kind):
    """A small table of one mix of column types: plain floats, integers beside floats, a date
    column beside numbers, a text category beside numbers, or integers beside a text category."""
    rng = np.random.default_rng(7)
    frame = pd.DataFrame({"a": rng.normal(size=12), "b": rng.integers(0, 5, size=12), "y": rng.normal(size=12)})
    if kind == "ints":
        frame["b"] = frame["b"].astype(np.int64)
    elif kind == "date":
        frame["b"] = pd.date_range("2021-01-01", periods=12, freq="D").astype(str)
    elif kind == "text":
        frame["b"] = np.array(["u", "v", "w"])[rng.integers(0, 3, size=12)]
    elif kind == "ints beside text":
        frame["a"] = np.array(["u", "v", "w"])[rng.integers(0, 3, size=12)]
        frame["b"] = frame["b"].astype(np.int64)
    else:
        frame["b"] = frame["b"].astype(float)
    frame.loc[3, "a"] = np.nan
    ds = DataSetBase()
    ds.load_dataframe(frame)
    if kind == "date":
        ds.set_feature_type("b", "date")
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.25, random_state=0)
    ds.set_inactive_samples("train", np.array([0]))
    return ds


@pytest.mark.parametrize("kind", ["floats", "ints", "date", "text", "ints beside text"])
@pytest.mark.parametrize("split, active_sample", [("main", False), ("train", True), ("test", True)])
@pytest.mark.parametrize("columns", [[1], [2, 0], [0, 1, 2]])
def test_chosen_columns_are_those_of_the_whole_array(kind, split, active_sample, columns):
    ds = _typed_frame(kind)
    before = ds.data.copy()
    whole = ds.get_data(split, active_sample=active_sample)[:, columns]
    chosen = ds.get_data(split, active_sample=active_sample, columns=columns)
    assert chosen.dtype == whole.dtype and chosen.shape == whole.shape and chosen.flags.f_contiguous
    pd.testing.assert_frame_equal(pd.DataFrame(chosen), pd.DataFrame(whole))
    # What is handed out is a copy: writing into it leaves the stored table as it was.
    chosen[:] = chosen[0, 0]
    pd.testing.assert_frame_equal(ds.data, before)
    np.testing.assert_array_equal(ds.get_data(split, active_sample=active_sample)[:, columns].astype(str),
                                  whole.astype(str))


@pytest.mark.parametrize("arguments, message", [
    (dict(columns=[0], active_feature=True), "get_data takes 'columns' or 'active_feature', not both."),
    (dict(columns=[5]), "get_data: column positions must lie within the table's 3 columns."),
])
def test_chosen_columns_refuse_bad_arguments(arguments, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        _typed_frame("floats").get_data(**arguments)


# Protected rows beside the data set: (the row labels of the table loaded, those of the protected
# frame, whether it is read). A frame is read by position; one that holds the table's labels in
# another order would put each group beside another row, and is refused.
_N = 6
_LOADED = list(range(_N))
_SHUFFLED = [3, 0, 5, 1, 4, 2]
REORDERED = [
    ("same labels, same order", _LOADED, _LOADED, True),
    ("reversed", _LOADED, _LOADED[::-1], False),
    ("pandas' default labels", _SHUFFLED, None, True),
    ("a shuffled table's own labels", _SHUFFLED, _SHUFFLED, True),
    ("a shuffled table's labels sorted", _SHUFFLED, _LOADED, False),
    ("other labels", _LOADED, [10 + label for label in _LOADED], True),
    ("text labels of another order", list("abcdef"), list("fedcba"), False),
]


@pytest.mark.parametrize("loaded, labels, read", [cell[1:] for cell in REORDERED], ids=[cell[0] for cell in REORDERED])
def test_protected_rows_in_another_order_of_the_tables_labels_are_refused(loaded, labels, read):
    frame = pd.DataFrame({"a": np.arange(_N, dtype=float), "y": np.arange(_N) % 2}, index=loaded)
    ds = DataSetBase()
    ds.load_dataframe(frame)
    # The group of each row, by the table's labels: row 0 of the table is in group 0.
    groups = pd.Series(np.arange(_N) % 3, index=loaded)
    # Each row's group is at the label that names its row, where the labels are the table's.
    by_label = labels is not None and set(labels) == set(loaded)
    protected = pd.DataFrame({"g": groups.loc[labels].to_numpy() if by_label else groups.to_numpy()}, index=labels)
    if read:
        ds.set_protected_data(protected)
        assert ds.protected_data["g"].tolist() == protected["g"].tolist()
        return
    with pytest.raises(ValueError, match=r"^The protected data \(data\) holds the data set's row labels in another "
                                         r"order \(its row 0 is labelled .*, and it is read by position.*Give it in "
                                         r"the data set's row order, by label: data\.loc\[index\]"):
        ds.set_protected_data(protected)
    assert ds.protected_data is None
    # The way out the message gives reads it.
    ds.set_protected_data(protected.loc[frame.index])
    assert ds.protected_data["g"].tolist() == groups.tolist()
    # An array of the same rows is read by position, as ever.
    ds.set_protected_data(protected.to_numpy())
    assert ds.protected_data.iloc[:, 0].tolist() == protected["g"].tolist()


def test_protected_rows_of_an_extra_split_in_another_order_are_refused_naming_it():
    ds = _role_data_set()
    ds.set_raw_extra_data("later", ds.raw_data.iloc[:4].set_axis([7, 8, 9, 10]))
    protected = pd.DataFrame({"g": [0, 1, 0, 1]}, index=[10, 9, 8, 7])
    with pytest.raises(ValueError, match=r"^The protected data \(data\) holds the split 'later''s row labels in "
                                         r"another order \(its row 0 is labelled 10, where the split 'later''s row 0 "
                                         r"is labelled 7\)"):
        ds.set_protected_extra_data("later", protected)
    ds.set_protected_extra_data("later", protected.loc[[7, 8, 9, 10]])
    assert ds.protected_extra_data["later"]["g"].tolist() == [1, 0, 1, 0]
