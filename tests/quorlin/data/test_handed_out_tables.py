"""The tables a data set hands out cannot change it: an edit made in place on one either stays in
that frame or is refused, so that the data set (and every suite on it) answers as before."""
import warnings

import numpy as np
import pandas as pd
import pytest


def _frame(n=120, seed=0):
    rng = np.random.RandomState(seed)
    x = rng.normal(size=(n, 2))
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
    ds.set_protected_data(_frame()[["t", "k"]])
    ds.set_protected_extra_data("extra", _frame(40, seed=1)[["t", "k"]])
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
            pass  # refused: a number written into the stored values themselves, or pandas' own refusal
    for name, get in ACCESSORS.items():
        pd.testing.assert_frame_equal(get(ds), tables[name])
    assert ds._state_token == token
    np.testing.assert_array_equal(ds.train_x, train_x)


def test_a_suite_answers_as_before_after_edits_of_the_tables(ds, module_mlflow_home):
    from quorlin import TestSuite
    from quorlin.models import QoXGBClassifier

    ds.set_active_features(["x1", "x2", "k"])
    model = QoXGBClassifier(n_estimators=5, max_depth=2, n_jobs=1).fit(ds.train_x, ds.train_y)
    ts = TestSuite(ds, model)
    before = ts.diagnose_accuracy_table(metric="AUC")
    frame = ds.to_df()
    frame["x1"] = -frame["x1"]
    with pytest.raises(ValueError) as refused:
        frame.loc[frame.index[::2], "y"] = 1 - frame.loc[frame.index[::2], "y"]
    # pandas reports the refusal it met first as the cause of its own.
    assert "read-only" in str(refused.value) + str(refused.value.__context__)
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
