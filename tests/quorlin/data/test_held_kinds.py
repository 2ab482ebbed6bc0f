"""Columns whose storage hides their kind are held at load as the kind they are, by every loader
(and in the protected columns):
durations as Python or pyarrow objects as pandas' time spans, Decimal numbers as floats,
big-endian numbers in the machine's byte order. A data set loaded from such a column holds the
very table its plain twin gives, so every test, chart and model reads the two alike; numbers
written with separators of thousands are said at load, naming the column and the way out."""
import datetime
import decimal
import warnings

import numpy as np
import pandas as pd
import pytest

from quorlin import DataSet

N = 60
_RNG = np.random.default_rng(5)
_HOURS = pd.Series(pd.to_timedelta(_RNG.integers(0, 48, N), unit="h")).mask(np.arange(N) % 7 == 0)
_NUMBERS = pd.Series(np.round(_RNG.normal(size=N), 3)).mask(np.arange(N) % 9 == 0)
_COUNTS = _RNG.integers(0, 500, N)
_FAR = datetime.timedelta(days=10 ** 6)  # beyond the 292 years of nanoseconds


def _objects(values):
    return pd.Series([None if pd.isna(value) else value for value in values], dtype=object)


# kind -> (the column as users hand it, its plain twin)
HIDDEN = {
    "Python timedeltas": (_objects(_HOURS.dt.to_pytimedelta()), _HOURS),
    "pandas Timedelta objects": (_objects(_HOURS), _HOURS),
    "Python timedeltas beyond nanoseconds": (
        _objects(list(_HOURS.dt.to_pytimedelta()[:-1]) + [_FAR]),
        pd.Series(np.append(_HOURS.to_numpy()[:-1].astype("m8[us]"), np.timedelta64(_FAR, "us")))),
    "duration[us][pyarrow]": (_HOURS.astype("duration[us][pyarrow]"), _HOURS.astype("m8[us]")),
    "duration[s][pyarrow]": (_HOURS.astype("duration[s][pyarrow]"), _HOURS.astype("m8[s]")),
    "Decimal": (_objects([decimal.Decimal(str(v)) if pd.notna(v) else None for v in _NUMBERS]), _NUMBERS),
    "Decimal beside ints": (pd.Series([decimal.Decimal("0.5") if i % 2 else int(v) for i, v in enumerate(_COUNTS)],
                                      dtype=object),
                            pd.Series([0.5 if i % 2 else float(v) for i, v in enumerate(_COUNTS)])),
    ">i8": (pd.Series(_COUNTS.astype(">i8")), pd.Series(_COUNTS.astype("i8"))),
    ">i4": (pd.Series(_COUNTS.astype(">i4")), pd.Series(_COUNTS.astype("i4"))),
    ">u2": (pd.Series(_COUNTS.astype(">u2")), pd.Series(_COUNTS.astype("u2"))),
    ">f8": (pd.Series(_NUMBERS.to_numpy().astype(">f8")), _NUMBERS),
}


def _table(column):
    return pd.DataFrame({"c": column, "x": np.arange(N) * 0.5, "y": np.arange(N) % 2})


def _loaded(road, column, twin):
    """The data set that ``road`` loads from the table of ``column``, and the table it holds there
    (an extra split is added to a data set of the twin's table)."""
    ds = DataSet(name="held")
    table = _table(column)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if road == "load_dataframe":
            ds.load_dataframe(table)
        elif road == "load_dataframe of an array":
            ds.load_dataframe(np.column_stack([column.to_numpy(), np.arange(N).astype(column.dtype)]))
        elif road == "load_dataframe_train_test":
            ds.load_dataframe_train_test(table[:40], table[40:])
        else:
            ds.load_dataframe(_table(twin))
            if road == "set_protected_data":
                ds.set_protected_data(pd.DataFrame({"c": column}))
                return ds, ds.protected_data
            ds.set_raw_extra_data("extra", table)
            return ds, ds.raw_extra_data["extra"]
    return ds, ds.raw_data


ROADS = ["load_dataframe", "load_dataframe_train_test", "set_raw_extra_data", "set_protected_data"]


# Every loader of a frame, and for the byte orders an array (which holds one storage type).
CASES = [(kind, road) for kind in HIDDEN for road in ROADS + (["load_dataframe of an array"] if kind[0] == ">" else [])]


@pytest.mark.parametrize("kind, road", CASES)
def test_a_hidden_kind_is_held_as_its_plain_twin_by_every_loader(module_mlflow_home, kind, road):
    given, twin = HIDDEN[kind]
    ds, held = _loaded(road, given, twin)
    expected_ds, expected = _loaded(road, twin, twin)
    pd.testing.assert_frame_equal(held, expected)
    assert ds.all_feature_types == expected_ds.all_feature_types


def test_the_callers_frame_is_left_as_it_was(module_mlflow_home):
    table = pd.DataFrame({name: given for name, (given, _) in HIDDEN.items()} | {"y": np.arange(N) % 2})
    before = table.copy()
    DataSet(name="held").load_dataframe(table)
    pd.testing.assert_frame_equal(table, before)
    assert list(table.dtypes) == list(before.dtypes)


def test_a_decimal_column_is_read_as_its_numbers_where_a_model_computes(module_mlflow_home):
    from quorlin import TestSuite
    from quorlin.models import QoLogisticRegression

    rng = np.random.default_rng(2)
    values = np.round(rng.normal(size=200), 3)
    x = rng.normal(size=200)
    y = (values + x > 0).astype(int)
    results = []
    for column in (pd.Series([decimal.Decimal(str(v)) for v in values], dtype=object), pd.Series(values)):
        ds = DataSet(name="decimals")
        ds.load_dataframe(pd.DataFrame({"d": column, "x": x, "y": y}))
        ds.set_target("y")
        ds.set_random_split(random_state=0)
        model = QoLogisticRegression().fit(ds.train_x, ds.train_y)
        results.append(TestSuite(ds, model).interpret_local_linear_fi(sample_index=3).value)
    given, plain = results
    for key in plain:
        if isinstance(plain[key], (np.ndarray, list)) and np.asarray(plain[key]).dtype.kind in "fiu":
            np.testing.assert_allclose(np.asarray(given[key], dtype=float), np.asarray(plain[key], dtype=float),
                                       rtol=1e-12, err_msg=key)


_GROUPED = pd.Series(["{:,.2f}".format(v) for v in _RNG.uniform(900, 90_000, N)])


@pytest.mark.parametrize("road, way_out", [
    ("load_csv", "pass thousands=',' to load_csv to read them as numbers."),
    ("load_dataframe", "read them as numbers first, for example pd.to_numeric(frame['c'].str.replace(',', '')), "
                       "and load the table again."),
])
def test_numbers_written_with_separators_of_thousands_are_said_naming_the_column(module_mlflow_home, tmp_path,
                                                                                  road, way_out):
    table = _table(_GROUPED)
    path = tmp_path / "grouped.csv"
    table.to_csv(path, index=False)
    ds = DataSet(name="grouped")
    with pytest.warns(Warning) as caught:
        ds.load_csv(str(path)) if road == "load_csv" else ds.load_dataframe(table)
    said = [str(w.message) for w in caught if "thousands" in str(w.message)]
    assert said == ["Column 'c' holds numbers written with ',' between thousands (such as " + repr(_GROUPED[0])
                    + "), read as text: it is typed categorical, each value its own category. To measure it as "
                    "numbers, " + way_out]
    assert caught[0].filename == __file__
    assert ds.all_feature_types[0] == "categorical"
    # The way out reads them as numbers, without a word.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        if road == "load_csv":
            ds.load_csv(str(path), thousands=",")
        else:
            ds.load_dataframe(table.assign(c=pd.to_numeric(table["c"].str.replace(",", ""))))
    assert ds.all_feature_types[0] == "numerical"
    np.testing.assert_allclose(ds.raw_data["c"], pd.to_numeric(_GROUPED.str.replace(",", "")))


@pytest.mark.parametrize("column", [
    pd.Series(["1,5", "2,5"] * (N // 2)),  # decimal commas: no thousands
    pd.Series(["10,000 units"] * N),  # text around a number
    pd.Series(["1,234", "x"] * (N // 2)),  # numbers beside text
], ids=["decimal commas", "text around", "beside text"])
def test_text_that_is_no_number_with_separators_says_nothing(module_mlflow_home, column):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        DataSet(name="grouped").load_dataframe(_table(column))
