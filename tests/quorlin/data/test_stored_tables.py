"""Registered data sets load back with the values, dtypes and column order they had.

Real registrations in an MLflow SQLite store shared by the module: the built-in tables as
they load (with their missing values) and a frame holding the kinds of column that a CSV
file cannot carry (texts that read like missing values, codes with leading zeros,
nullable dtypes, categories, dates with and without a time zone).
"""
import os
import zipfile

import numpy as np
import pandas as pd
import pytest

from quorlin.data._table_archive import read_archive, write_archive
from quorlin.data.utils.loading import BUILTIN_DATASETS

assert_frame_equal = pd.testing.assert_frame_equal


def _case_frame(repeats=5):
    """One column per case, each with a missing value where its dtype can hold one."""
    block = pd.DataFrame({
        "region": pd.Series(["NA", "EU", "None", "n/a", "", np.nan], dtype=object),
        "zip": ["007", "010", "123", "999", "042", "100"],
        "account": pd.Series(["0012", None, "0013", "0014", "0015", "0016"], dtype=object),
        "amount": [1.5, np.nan, -2.0, 3.25, 0.0, 1e-300],
        "count": [1, 2, 3, 4, 5, 6],
        "flag": [True, False, True, True, False, False],
        "answer": pd.Series([True, False, None, True, False, True], dtype=object),
        "day": pd.to_datetime(["2020-01-01", None, "2020-01-03", "2020-02-29", "2021-01-05", "1999-12-31"]),
        "stamp": pd.to_datetime(["2020-01-01 10:00", None, "2020-03-29 02:30", "2020-10-25 02:30",
                                 "2021-01-05 00:00", "2021-06-01 12:00"]).tz_localize("UTC").tz_convert("Europe/Paris"),
        "grade": pd.Categorical(["b", "a", None, "c", "a", "b"], categories=["c", "b", "a"]),
        "level": pd.Categorical(["low", "high", "low", None, "mid", "mid"],
                                categories=["low", "mid", "high"], ordered=True),
        "nullable_int": pd.array([1, None, 3, -4, 5, 2 ** 40], dtype="Int64"),
        "nullable_bool": pd.array([True, None, False, True, False, True], dtype="boolean"),
        "text": pd.array(["a", None, "NA", "", "e", "f"], dtype="string"),
        "constant": [7, 7, 7, 7, 7, 7],
        "small": np.array([1, 2, 3, 4, 5, 6], dtype=np.int8),
        # Kinds that the columnar form does not hold exactly; they are kept all the same.
        "mixed": pd.Series([1, "a", 2.5, None, "b", 3], dtype=object),
        "int_codes": pd.Categorical([10, 20, None, 10, 20, 30]),
    })
    frame = pd.concat([block] * repeats, ignore_index=True)
    frame["y"] = np.arange(frame.shape[0]) % 2
    # Columns in an order of their own: the target first, the rest reversed.
    return frame[["y"] + list(block.columns[::-1])]


@pytest.fixture(scope="module")
def store(module_mlflow_home):
    return module_mlflow_home


def _registered_and_loaded(ds, name):
    from quorlin import DataSet

    ds.register(name=name, override=True)
    back = DataSet(name="reader")
    back.load_registered_data(name=name)
    return back


@pytest.mark.parametrize("table_name", BUILTIN_DATASETS)
def test_built_in_tables_load_back_as_they_were(store, table_name):
    from quorlin import DataSet
    from quorlin.data.utils.loading import load_builtin_data

    ds = DataSet(name=table_name)
    ds.load(table_name)
    ds.set_random_split(test_ratio=0.2, random_state=0)
    expected = load_builtin_data(table_name)
    assert expected.isna().any().any()
    back = _registered_and_loaded(ds, table_name)
    assert_frame_equal(back.raw_data, expected, check_exact=True)
    assert_frame_equal(back.data, expected, check_exact=True)
    assert back.raw_train_idx == ds.raw_train_idx and back.feature_types == ds.feature_types


def test_every_kind_of_column_loads_back_in_every_layer(store):
    from quorlin import DataSet

    frame = _case_frame()
    ds = DataSet(name="cases")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.25, random_state=0)
    # Two extra splits whose categories differ: each keeps its own.
    oot = frame.iloc[:7].reset_index(drop=True)
    later = frame.iloc[7:12].reset_index(drop=True)
    later["grade"] = later["grade"].cat.set_categories(["a", "b", "c", "d"])
    ds.set_raw_extra_data("oot", oot)
    ds.set_raw_extra_data("later", later)
    protected = pd.DataFrame({"group": pd.Categorical(["x", "y", None] * 10), "code": ["NA", "007", ""] * 10})
    ds.set_protected_data(protected)
    ds.set_protected_extra_data("oot", protected.iloc[:7].reset_index(drop=True))

    back = _registered_and_loaded(ds, "cases")
    assert_frame_equal(back.raw_data, frame, check_exact=True)
    assert_frame_equal(back.data, frame, check_exact=True)
    assert back.data is not back.raw_data
    assert_frame_equal(back.protected_data, protected, check_exact=True)
    assert back.get_extra_data_list() == ["oot", "later"]
    for split, table in (("oot", oot), ("later", later)):
        assert_frame_equal(back.raw_extra_data[split], table, check_exact=True)
        assert_frame_equal(back.extra_data[split], table, check_exact=True)
    assert_frame_equal(back.protected_extra_data["oot"], protected.iloc[:7], check_exact=True)
    assert back.feature_types == ds.feature_types and back.target_feature_name == "y"
    # Texts that read like missing values or numbers stay those texts.
    assert back.raw_data["region"].iloc[:5].tolist() == ["NA", "EU", "None", "n/a", ""]
    assert back.raw_data["zip"].iloc[:2].tolist() == ["007", "010"]


def test_preprocessed_table_loads_back_with_its_pipeline(store):
    from quorlin import DataSet

    frame = _case_frame(repeats=3)[["y", "amount", "count", "zip", "region"]]
    ds = DataSet(name="scaled")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.scale_numerical(features=["count"], method="minmax")
    ds.preprocess()
    assert not ds.data["count"].equals(frame["count"])
    back = _registered_and_loaded(ds, "scaled")
    assert_frame_equal(back.raw_data, frame, check_exact=True)
    assert_frame_equal(back.data, ds.data, check_exact=True)
    assert_frame_equal(back.transform(frame), ds.data, check_exact=True)


def test_stores_without_the_typed_tables_still_load(store):
    """A store written before the typed archive existed holds only the CSV files."""
    from quorlin import DataSet

    frame = pd.DataFrame({"a": [1.5, 2.5, np.nan, 4.0], "b": ["x", "y", "x", np.nan], "y": [0, 1, 0, 1]})
    ds = DataSet(name="older")
    ds.load_dataframe(frame)
    ds.set_raw_extra_data("oot", frame.iloc[:2])
    ds.register(name="older", override=True)
    client = ds.mlflow_client
    version = client.get_model_version("older", ds.version)
    folder = client.get_run(version.run_id).info.artifact_uri[len("file://"):]
    os.remove(os.path.join(folder, "older-tables.zip"))
    back = DataSet(name="reader")
    back.load_registered_data("older")
    assert_frame_equal(back.raw_data, frame)
    assert_frame_equal(back.extra_data["oot"], frame.iloc[:2])


def test_archive_keeps_shared_tables_once_and_gives_each_use_its_own(tmp_path):
    frame = _case_frame(repeats=1)
    path = tmp_path / "t.zip"
    write_archive(path, {"raw": frame, "data": frame, "extra": {"a": frame}, "protected": None})
    with zipfile.ZipFile(path) as archive:
        assert len(archive.namelist()) == 2
    layers = read_archive(path)
    assert set(layers) == {"raw", "data", "extra"}
    assert layers["raw"] is not layers["data"] and layers["data"] is not layers["extra"]["a"]
    for table in (layers["raw"], layers["data"], layers["extra"]["a"]):
        assert_frame_equal(table, frame, check_exact=True)


@pytest.mark.parametrize("column", [
    pd.Series(["NA", np.nan, "b"], dtype=object),
    pd.Series(["NA", None, "b"], dtype=object),
    pd.Series(["NA", None, np.nan], dtype=object),
    pd.Series([1, "1", None], dtype=object),
    pd.Series([pd.Timestamp("2020-01-01"), pd.NaT, "x"], dtype=object),
], ids=["nan", "none", "none-and-nan", "mixed", "dates-and-text"])
def test_archive_keeps_the_missing_marker_of_text_columns(tmp_path, column):
    frame = pd.DataFrame({"c": column, 0: [1, 2, 3]})
    write_archive(tmp_path / "t.zip", {"raw": frame})
    back = read_archive(tmp_path / "t.zip")["raw"]
    assert_frame_equal(back, frame, check_exact=True)
    assert [type(value) for value in back["c"]] == [type(value) for value in frame["c"]]
