"""The tables a data set hands out are the caller's own: every pandas operation works on one as on
a copy of one's own and changes that frame alone, so that the data set (and every suite on it)
answers as before."""
import warnings

import numpy as np
import pandas as pd
import pytest


def _frame(n=120, seed=0):
    rng = np.random.RandomState(seed)
    x = rng.normal(size=(n, 2))
    x[5::17, 0] = np.nan
    return pd.DataFrame({"x1": x[:, 0], "x2": x[:, 1], "k": rng.randint(0, 3, n),
                         "c": pd.Categorical(np.where(x[:, 1] > 0, "u", "v")),
                         "d": pd.date_range("2020-01-01", periods=n, freq="D"),
                         "t": np.where(x[:, 0] > 0, "hi", "lo").astype(object),
                         "y": (x[:, 0] + 0.5 * x[:, 1] > 0).astype(int)})


@pytest.fixture
def ds():
    from quorlin import DataSet

    ds = DataSet(name="handed")
    ds.load_dataframe(_frame())
    ds.set_target("y")
    ds.set_task_type("Classification")
    ds.set_random_split(test_ratio=0.3, random_state=0)
    ds.set_raw_extra_data("extra", _frame(40, seed=1))
    ds.set_protected_data(_frame()[["t", "k", "x1"]])
    ds.set_protected_extra_data("extra", _frame(40, seed=1)[["t", "k", "x1"]])
    return ds


ACCESSORS = {
    "to_df()": lambda ds: ds.to_df(),
    "to_df(raw_data=True)": lambda ds: ds.to_df(raw_data=True),
    "data": lambda ds: ds.data,
    "raw_data": lambda ds: ds.raw_data,
    "extra_data": lambda ds: ds.extra_data["extra"],
    "raw_extra_data": lambda ds: ds.raw_extra_data["extra"],
    "protected_data": lambda ds: ds.protected_data,
    "protected_extra_data": lambda ds: ds.protected_extra_data["extra"],
}


def _scaled(df):
    df[df.columns[0]] = df[df.columns[0]] * 100


def _flipped(df):
    # Labels (or the first number column) flipped in place.
    column = df.columns[-1] if df.columns[-1] == "y" else "k"
    df.loc[df.index[::2], column] = 1 - df.loc[df.index[::2], column]


EDITS = {
    "a column scaled": _scaled,
    "a column scaled in place": lambda df: df[df.columns[-1]].__imul__(3),
    "labels flipped in place": _flipped,
    "one value written": lambda df: df.iloc.__setitem__((0, 1), 99),
    "a text value written": lambda df: df.iloc.__setitem__((0, list(df.columns).index("t")), "zz"),
    "a column added": lambda df: df.insert(0, "new", 1.0),
    "a column dropped": lambda df: df.drop(columns=df.columns[0], inplace=True),
    "rows sorted": lambda df: df.sort_values(df.columns[0], inplace=True),
    "columns renamed": lambda df: df.rename(columns={df.columns[0]: "renamed"}, inplace=True),
    "missing values filled": lambda df: df.fillna(0, inplace=True),
    "the array of values written": lambda df: df.to_numpy().__setitem__((0, 0), 7),
}


def _set(df, key, value, through="loc"):
    getattr(df, through)[key] = value


def _k(df):
    return df.columns.get_loc("k")


# Everyday operations of a user on a table, each run on the table handed out and on a copy of
# one's own; every table handed out holds the columns "x1" (floats with gaps), "k" and "t".
OPERATIONS = {
    "loc: a mask of rows set": lambda df: _set(df, (df["k"] > 0, "k"), 7),
    "loc: floats capped": lambda df: _set(df, (df["x1"] > 0.5, "x1"), 0.5),
    "loc: a whole column set": lambda df: _set(df, (slice(None), "k"), 0),
    "loc: a whole row set": lambda df: _set(df, df.index[2], df.loc[df.index[3]]),
    "loc: a row appended": lambda df: _set(df, df.index.max() + 1, df.loc[df.index[0]]),
    "iloc: one value": lambda df: _set(df, (0, _k(df)), 5, "iloc"),
    "iloc: a slice of a column": lambda df: _set(df, (slice(0, 3), _k(df)), 4, "iloc"),
    "at: one value": lambda df: _set(df, (df.index[0], "x1"), 9.5, "at"),
    "iat: one value": lambda df: _set(df, (1, _k(df)), 2, "iat"),
    "a text value written": lambda df: _set(df, (df.index[0], "t"), "zz", "at"),
    "+= on a column": lambda df: df["k"].__iadd__(1),
    "*= on a column": lambda df: df["x1"].__imul__(3),
    "a column replaced": lambda df: df.__setitem__("k", df["k"] * 3),
    "a column added": lambda df: df.__setitem__("new", 1.0),
    "insert": lambda df: df.insert(0, "first", 0),
    "del a column": lambda df: df.__delitem__("k"),
    "pop": lambda df: df.pop("x1"),
    "drop(columns, inplace=True)": lambda df: df.drop(columns="k", inplace=True),
    "drop(rows, inplace=True)": lambda df: df.drop(index=df.index[:5], inplace=True),
    "rename(inplace=True)": lambda df: df.rename(columns={"k": "kk"}, inplace=True),
    "columns relabelled": lambda df: setattr(df, "columns", [str(c).upper() for c in df.columns]),
    "sort_values(inplace=True)": lambda df: df.sort_values("x1", inplace=True),
    "set_index(inplace=True)": lambda df: df.set_index("k", inplace=True),
    "fillna(inplace=True)": lambda df: df.fillna({"x1": 0.0}, inplace=True),
    "replace(inplace=True)": lambda df: df.replace({"k": {1: 10}}, inplace=True),
    "clip(inplace=True) of the numbers": lambda df: df.update(df[["x1", "k"]].clip(0, 1)),
    "mask(inplace=True)": lambda df: df.mask(df.isna(), 0.0, inplace=True),
    "where(inplace=True)": lambda df: df.where(df.notna(), -1.0, inplace=True),
    "interpolate(inplace=True) of the numbers": lambda df: (
        df.drop(columns=[c for c in df.columns if not pd.api.types.is_numeric_dtype(df[c])], inplace=True),
        df.interpolate(inplace=True)),
    "eval(inplace=True)": lambda df: df.eval("k = k * 2", inplace=True),
    "query(inplace=True)": lambda df: df.query("k > 0", inplace=True),
    "a write through .values": lambda df: df["k"].values.__setitem__(0, 99),
    "a write through to_numpy()": lambda df: df["x1"].to_numpy().__setitem__(slice(0, 2), -1.0),
    "np.random.shuffle of a column's values": lambda df: np.random.RandomState(0).shuffle(df["k"].values),
    "to_csv, merge and to_dict": lambda df: (df.to_csv(), df.merge(df[["k", "t"]].drop_duplicates(), on="k"),
                                            df.head().to_dict("records")),
    "groupby and describe": lambda df: (df.groupby("t")["x1"].mean(), df.describe()),
}


def _assert_same(got, expected):
    if isinstance(expected, tuple):
        assert isinstance(got, tuple) and len(got) == len(expected)
        for one, other in zip(got, expected):
            _assert_same(one, other)
    elif isinstance(expected, pd.DataFrame):
        pd.testing.assert_frame_equal(got, expected)
    elif isinstance(expected, pd.Series):
        pd.testing.assert_series_equal(got, expected)
    else:
        assert got == expected


def _snapshot(ds):
    tables = {name: get(ds).copy() for name, get in ACCESSORS.items()}
    return tables, ds._state_token, ds.train_x.copy()


@pytest.mark.parametrize("edit", list(EDITS), ids=list(EDITS))
@pytest.mark.parametrize("accessor", list(ACCESSORS), ids=list(ACCESSORS))
def test_an_edit_of_a_handed_out_table_leaves_the_data_set_as_it_was(ds, accessor, edit):
    tables, token, train_x = _snapshot(ds)
    table = ACCESSORS[accessor](ds)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            EDITS[edit](table)
        except (TypeError, ValueError):
            pass  # pandas' own refusal, as on a copy of one's own
    for name, get in ACCESSORS.items():
        pd.testing.assert_frame_equal(get(ds), tables[name])
    assert ds._state_token == token
    pd.testing.assert_frame_equal(pd.DataFrame(ds.train_x), pd.DataFrame(train_x))


@pytest.mark.parametrize("operation", list(OPERATIONS), ids=list(OPERATIONS))
@pytest.mark.parametrize("accessor", list(ACCESSORS), ids=list(ACCESSORS))
def test_a_handed_out_table_behaves_as_a_copy_of_ones_own(ds, accessor, operation):
    tables, token, train_x = _snapshot(ds)
    table, own = ACCESSORS[accessor](ds), tables[accessor].copy()
    expected = OPERATIONS[operation](own)
    _assert_same(OPERATIONS[operation](table), expected)
    pd.testing.assert_frame_equal(table, own)
    for name, get in ACCESSORS.items():
        pd.testing.assert_frame_equal(get(ds), tables[name])
    assert ds._state_token == token
    pd.testing.assert_frame_equal(pd.DataFrame(ds.train_x), pd.DataFrame(train_x))


def test_every_read_hands_out_a_new_frame(ds):
    for name, get in ACCESSORS.items():
        first, second = get(ds), get(ds)
        assert first is not second and not np.shares_memory(first["k"].to_numpy(), second["k"].to_numpy())
    assert ds.extra_data is not ds.extra_data and ds.to_df(raw_data=True) is not ds.raw_data


def test_a_suite_answers_as_before_after_edits_of_the_tables(ds, module_mlflow_home):
    from quorlin import TestSuite
    from quorlin.models import QoXGBClassifier

    ds.set_active_features(["x1", "x2", "k"])
    model = QoXGBClassifier(n_estimators=5, max_depth=2, n_jobs=1).fit(ds.train_x, ds.train_y)
    ts = TestSuite(ds, model)
    before = ts.diagnose_accuracy_table(metric="AUC")
    frame = ds.to_df()
    frame["x1"] = -frame["x1"]
    frame.loc[frame.index[::2], "y"] = 1 - frame.loc[frame.index[::2], "y"]
    assert (frame["y"] != ds.to_df()["y"]).sum() == len(frame.index[::2])
    assert ts.diagnose_accuracy_table(metric="AUC") is before
    fresh = TestSuite(ds, model).diagnose_accuracy_table(metric="AUC")
    pd.testing.assert_frame_equal(fresh.table, before.table)
    # The edited frame, loaded, is a new data set state: the suite follows it.
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_task_type("Classification")
    ds.set_active_features(["x1", "x2", "k"])
    ds.set_random_split(test_ratio=0.3, random_state=0)
    after = ts.diagnose_accuracy_table(metric="AUC")
    assert after is not before and after.table.loc["test", "AUC"] < before.table.loc["test", "AUC"]


def test_a_handed_out_table_works_as_any_frame(ds):
    df = ds.to_df()
    assert df.memory_usage(deep=True).sum() > 0
    back = pd.read_csv(pd.io.common.StringIO(df.to_csv(index=False)))
    assert back.shape == df.shape
    assert df.merge(df[["k", "t"]].drop_duplicates(), on="k").shape[0] > 0
    assert len(df.to_dict("records")) == len(df) and df.groupby("c", observed=True)["x1"].mean().size == 2
    copy = df.copy()
    copy.loc[0, "x1"] = 5.0
    assert copy.loc[0, "x1"] == 5.0 and ds.to_df().loc[0, "x1"] != 5.0


def test_the_raw_array_refuses_writes_into_the_stored_values(ds):
    from quorlin import DataSet

    numbers = DataSet(name="numbers")
    numbers.load_dataframe(pd.DataFrame({"a": [1.0, 2.0, 3.0], "y": [0.0, 1.0, 0.0]}))
    values = numbers.get_raw_data()
    with pytest.raises(ValueError, match="read-only"):
        values[0, 0] = 9.0
    assert numbers.get_raw_data()[0, 0] == 1.0
    # A table of mixed kinds gives a new array of its own.
    mixed = ds.get_raw_data()
    mixed[0, 0] = 9.0
    assert ds.get_raw_data()[0, 0] != 9.0


# Labels written in place: pandas' copies share the label objects, whose arrays stay writable.
LABEL_WRITES = {
    "a column label through columns.values": lambda df: df.columns.values.__setitem__(0, "renamed"),
    "a row label through index.values": lambda df: df.index.values.__setitem__(0, -1),
    "a row label through index.to_numpy()": lambda df: df.index.to_numpy().__setitem__(1, -2),
}


def _labels(ds):
    return {name: (list(get(ds).columns), get(ds).index.to_numpy().tolist()) for name, get in ACCESSORS.items()}


@pytest.mark.parametrize("write", list(LABEL_WRITES), ids=list(LABEL_WRITES))
@pytest.mark.parametrize("accessor", list(ACCESSORS), ids=list(ACCESSORS))
def test_labels_written_in_place_on_a_handed_out_table_leave_the_data_set_as_it_was(ds, accessor, write):
    labels, features, train_x = _labels(ds), ds.feature_names, ds.train_x.copy()
    table = ACCESSORS[accessor](ds)
    own = pd.DataFrame(table.to_numpy(), columns=list(table.columns), index=table.index.to_numpy().tolist())
    LABEL_WRITES[write](table)
    LABEL_WRITES[write](own)
    # The frame handed out takes the write, as a frame of one's own does.
    assert list(table.columns) == list(own.columns) and table.index.to_numpy().tolist() == own.index.to_numpy().tolist()
    assert _labels(ds) == labels and ds.feature_names == features
    assert ds.to_df()[ds.feature_names[0]].shape == (len(ds.to_df()),)
    pd.testing.assert_frame_equal(pd.DataFrame(ds.train_x), pd.DataFrame(train_x))


def test_every_accessor_that_hands_out_a_table_is_one_of_those_tested(ds):
    # A table (or a dictionary of tables) reached by a public property or an argument-free getter
    # of the data set: each of them must be in ACCESSORS.
    import inspect

    found = set()
    for name in dir(type(ds)):
        member = getattr(type(ds), name)
        if name.startswith("_"):
            continue
        if isinstance(member, property):
            value = getattr(ds, name)
        elif callable(member) and (name.startswith("get_") or name.startswith("to_")) and all(
                parameter.default is not inspect.Parameter.empty or parameter.kind in (
                    parameter.VAR_POSITIONAL, parameter.VAR_KEYWORD)
                for parameter in list(inspect.signature(member).parameters.values())[1:]):
            value = getattr(ds, name)()
        else:
            continue
        tables = value.values() if isinstance(value, dict) else [value]
        if any(isinstance(table, (pd.DataFrame, pd.Series)) for table in tables):
            found.add(name)
    tested = {name.split("(")[0] for name in ACCESSORS}
    assert found <= tested and found, (found, tested)


def _r_csv(frame, path):
    """The frame as R's write.table writes it: a header without a field for the row names."""
    frame.to_csv(path)
    lines = path.read_text().splitlines()
    lines[0] = lines[0].split(",", 1)[1]
    path.write_text("\n".join(lines) + "\n")
    return path


# Row labels are dropped on load, as the README says: the rows are pandas' own, in its order, and
# numbered 0, 1, ... where pandas keeps the labels.
@pytest.mark.parametrize("source", ["named index", "unnamed index", "integer index", "R row names"])
def test_row_labels_are_dropped_on_load(tmp_path, source):
    from quorlin import DataSet

    frame = _frame(12)[["x1", "x2", "k", "y"]]
    frame.index = (pd.Index(["r%d" % (i + 1) for i in range(12)], name="id" if source == "named index" else None)
                   if source != "integer index" else pd.Index(np.arange(12) * 10 + 7))
    ds = DataSet(name="labels")
    if source == "R row names":
        path = _r_csv(frame, tmp_path / "rows.csv")
        read = pd.read_csv(path)
        assert list(read.index) == list(frame.index)  # pandas reads the row names as labels
        ds.load_csv(str(path))
    else:
        read = frame
        ds.load_dataframe(frame)
    table = ds.to_df()
    assert table.index.equals(pd.RangeIndex(12))
    pd.testing.assert_frame_equal(table[list(read.columns)], read.reset_index(drop=True), check_dtype=False)
