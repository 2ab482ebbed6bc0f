"""Construction, raw-data intake and the loaders of the data-set core."""
import re
import shutil
import sys

import numpy as np
import pandas as pd
import pytest

from quorlin.data.base import DataSetBase

NO_FORMAT = "No valid format detected for data (pd.DataFrame or np.ndarray)."


def test_new_data_set_is_empty_and_has_no_record():
    ds = DataSetBase()
    assert ds.name == "dataset"
    assert ds._DataSetBase__experiment_name == "quorlin_dataset"
    assert ds.is_built_in() is False
    assert ds.raw_extra_data == {} and ds.extra_data == {} and ds.protected_extra_data == {}
    assert ds.raw_data is None and ds.data is None and ds.to_df() is None
    assert ds._repr_html_() is None
    with pytest.raises(AttributeError):
        ds.feature_names
    with pytest.raises(AttributeError):
        ds.meta_info


def test_frame_intake_renumbers_rows_and_makes_labels_text():
    source = pd.DataFrame({0: [1.0, 2.0, 3.0], 1: ["u", "v", "w"], 2: [0.5, 1.5, 2.5]}, index=[0, 2, 5])
    ds = DataSetBase()
    ds.load_dataframe(source)
    assert list(ds.raw_data.columns) == ["0", "1", "2"]
    assert list(ds.raw_data.index) == [0, 1, 2]
    assert list(source.columns) == [0, 1, 2] and list(source.index) == [0, 2, 5]
    assert ds._DataSetBase__data is ds._DataSetBase__raw_data
    assert ds.target_feature_name == "2" and ds.feature_names == ["0", "1"]
    assert ds.meta_info.name == "dataset" and ds.version == 1
    assert ds.meta_info.raw_train_idx is None and ds.inactive_sample_idx is None


def test_date_index_is_dropped():
    source = pd.DataFrame({"a": [1.0, 2.0], "y": [3.0, 4.0]}, index=pd.to_datetime(["2020-01-01", "2021-01-01"]))
    ds = DataSetBase()
    ds.load_dataframe(source)
    assert list(ds.raw_data.index) == [0, 1] and list(ds.raw_data.columns) == ["a", "y"]


@pytest.mark.parametrize("last, task", [
    (np.linspace(0, 1, 12), "Regression"),
    (np.array([0, 1] * 6), "Classification"),
    (np.array(["x", 1, "z", 2] * 3, dtype=object), None),
    (np.array(["2020-01-%02d" % d for d in range(1, 13)]), None),
])
def test_task_type_follows_last_column(last, task):
    ds = DataSetBase()
    ds.load_dataframe(pd.DataFrame({"a": np.arange(12.0), "t": last}))
    assert ds.task_type == task
    assert ds.target_feature_name == "t"


def test_array_intake_labels_and_task_type():
    ds = DataSetBase()
    ds.load_dataframe(np.column_stack([np.arange(10.0), np.ones(10), np.arange(10) % 3]))
    assert ds.all_feature_names == ["X1", "X2", "X3"]
    assert ds.target_feature_name == "X3" and ds.task_type == "Classification"
    ds.load_dataframe(np.column_stack([np.arange(10.0), np.arange(10.0) * 2]))
    assert ds.task_type == "Regression"


@pytest.mark.parametrize("bad, error, message", [
    ([[1, 2], [3, 4]], TypeError, NO_FORMAT),
    ({"a": [1, 2]}, TypeError, NO_FORMAT),
    (pd.Series([1.0, 2.0]), TypeError, NO_FORMAT),
    (np.arange(4.0), ValueError, "two-dimensional"),
    (np.zeros((2, 2, 2)), ValueError, "two-dimensional"),
    (pd.DataFrame(), ValueError, "empty"),
    (pd.DataFrame({"a": [], "y": []}), ValueError, "empty"),
    (pd.DataFrame([[1, 2, 3]], columns=["a", "a", "y"]), ValueError, "Duplicate column names in data: a."),
    (pd.DataFrame([[1, 2]], columns=[1, "1"]), ValueError, "Duplicate column names"),
])
def test_refused_intake_leaves_data_set_as_it_was(loaded, bad, error, message):
    raw, record = loaded._DataSetBase__raw_data, loaded.meta_info
    loaded.set_raw_extra_data("oot", raw.iloc[:5])
    with pytest.raises(error) as info:
        loaded.load_dataframe(bad)
    assert message in str(info.value)
    if error is TypeError:
        assert str(info.value) == NO_FORMAT
    assert loaded._DataSetBase__raw_data is raw and loaded._DataSetBase__data is raw and loaded.meta_info is record
    assert loaded.get_extra_data_list() == ["oot"]


def test_internal_setters_share_frames(loaded):
    raw = loaded._DataSetBase__raw_data
    other = raw.assign(extra=1.0)
    loaded._set_data(other)
    assert loaded._DataSetBase__data is other and "extra" in loaded._repr_html_()
    loaded._set_data()
    assert loaded._DataSetBase__data is raw
    loaded._set_raw_extra_data("oot", raw.iloc[:4])
    replaced = raw.iloc[:4].copy()
    loaded._set_extra_data("oot", replaced)
    assert loaded._DataSetBase__extra_data["oot"] is replaced
    loaded._set_extra_data("oot", None)
    assert loaded._DataSetBase__extra_data["oot"] is loaded._DataSetBase__raw_extra_data["oot"]
    record = loaded.meta_info
    loaded._set_meta_info()
    assert loaded.meta_info is not record and loaded.meta_info.all_feature_names == record.all_feature_names


def test_raw_extra_split_checks(loaded):
    raw = loaded._DataSetBase__raw_data
    loaded._set_raw_extra_data("Main", raw.iloc[:3])
    loaded._set_extra_data("Main", raw.iloc[:1])
    # Adding another split resets every preprocessed extra split to its raw table.
    loaded._set_raw_extra_data("arr", raw.iloc[:2].to_numpy())
    assert loaded._DataSetBase__extra_data["Main"] is loaded._DataSetBase__raw_extra_data["Main"]
    assert list(loaded.raw_extra_data["arr"].columns) == list(raw.columns)
    # The same columns in another order are read by name.
    loaded._set_raw_extra_data("rev", raw.iloc[:3, ::-1])
    pd.testing.assert_frame_equal(loaded.raw_extra_data["rev"], raw.iloc[:3])
    with pytest.raises(ValueError, match="^This data is inconsistent with the original data. The array has 2 columns"):
        loaded._set_raw_extra_data("narrow", np.zeros((2, 2)))
    assert loaded.get_extra_data_list() == ["Main", "arr", "rev"]


@pytest.mark.parametrize("change, said", [
    (lambda raw: raw.iloc[:, 1:], "It lacks {first}, which the original data holds"),
    (lambda raw: raw.assign(z=1.0), "It holds 'z', which the original data does not"),
    (lambda raw: raw.iloc[:, 1:].assign(z=1.0), "It lacks {first}, which the original data holds; it holds 'z'"),
    (lambda raw: pd.concat([raw, raw.iloc[:, :1]], axis=1), "It names {first} more than once"),
])
def test_an_extra_split_of_other_columns_is_refused_naming_them(loaded, change, said):
    raw = loaded._DataSetBase__raw_data
    said = said.format(first=repr(raw.columns[0]))
    with pytest.raises(ValueError, match="^This data is inconsistent with the original data. " + re.escape(said)):
        loaded._set_raw_extra_data("other", change(raw.iloc[:3]))
    assert loaded.get_extra_data_list() == []


def test_reset_keeps_name_experiment_and_record(loaded):
    loaded.set_raw_extra_data("oot", loaded.raw_data.iloc[:3])
    extra_before, record = loaded._DataSetBase__extra_data, loaded.meta_info
    loaded._reset_all()
    assert loaded.name == "toy" and loaded.meta_info is record
    assert loaded.raw_data is None and loaded.extra_data == {}
    assert loaded._DataSetBase__extra_data is not extra_before and list(extra_before) == ["oot"]


def test_load_csv_passes_arguments(tmp_path, loaded):
    path = tmp_path / "t.csv"
    pd.DataFrame({"a": [1.5, 2.5], "y": [3, 4]}).to_csv(path, sep=";", index=False)
    ds = DataSetBase()
    ds.load_csv(str(path), sep=";")
    assert ds.all_feature_names == ["a", "y"] and ds.raw_data.shape == (2, 2)
    raw = loaded._DataSetBase__raw_data
    with pytest.raises(FileNotFoundError):
        loaded.load_csv(str(tmp_path / "missing.csv"))
    assert loaded._DataSetBase__raw_data is raw


@pytest.mark.parametrize("index_col, named, keep", [
    (0, "the column 'id'", "'id'"),
    ("id", "the column 'id'", "'id'"),
    ([0, 1], "the columns 'id', 'a'", "\\['id', 'a'\\]"),
], ids=["by position", "by name", "two columns"])
def test_columns_made_row_names_by_index_col_are_named_as_they_are_dropped(tmp_path, index_col, named, keep):
    from quorlin.utils._warning import QuorlinWarning

    path = tmp_path / "ids.csv"
    path.write_text("id,a,b,y\n7,1.5,2,0\n9,2.5,3,1\n")
    ds = DataSetBase()
    with pytest.warns(QuorlinWarning, match="^load_csv read " + named + " as row names \\(index_col="
                      + re.escape(repr(index_col)) + "\\), and a data set keeps no row names: (it is|they are) not "
                      "in the table\\. To keep (it|them), load the file without index_col and leave (it|them) out of "
                      "the features with ds\\.set_inactive_features\\(" + keep + "\\)\\.$") as caught:
        ds.load_csv(str(path), index_col=index_col)
    assert caught[0].filename == __file__ and "id" not in ds.all_feature_names
    # The way out the warning gives keeps the column, out of the features.
    ds.load_csv(str(path))
    ds.set_inactive_features(["id", "a"] if isinstance(index_col, list) else "id")
    assert ds.all_feature_names == ["id", "a", "b", "y"] and "id" not in ds.feature_names


@pytest.mark.parametrize("kwargs", [{"usecols": ["a", "zz"]}, {"index_col": "zz"}, {"parse_dates": ["zz"]},
                                    {"dtype": {"a": "nonsense"}}], ids=lambda kwargs: next(iter(kwargs)))
def test_an_argument_pandas_refuses_is_named_with_the_columns_and_pandas_error_as_the_cause(kwargs):
    import io

    ds = DataSetBase()
    # An open file, read again from where it stood for the columns of its header.
    source = io.StringIO("id,a,b\n1,2,3\n")
    with pytest.raises((ValueError, TypeError)) as raised:
        ds.load_csv(source, **kwargs)
    name = next(iter(kwargs))
    message = str(raised.value)
    assert " with " + name + "=" + repr(kwargs[name]) + ": " + str(raised.value.__cause__).rstrip(".") in message
    assert message.endswith(". The file's columns are 'id', 'a', 'b'.")
    assert type(raised.value) is type(raised.value.__cause__) and ds.raw_data is None


def test_train_test_pair(frame):
    ds = DataSetBase()
    ds.load_dataframe_train_test(frame.iloc[:3], frame.iloc[3:5])
    assert list(ds.raw_data.index) == [0, 1, 2, 3, 4]
    assert ds.raw_train_idx == [0, 1, 2] and ds.raw_test_idx == [3, 4] and ds.is_splitted()
    ds.load_dataframe_train_test(np.ones((2, 3)), np.zeros((1, 3)))
    assert ds.raw_data.shape == (3, 3) and ds.raw_test_idx == [2]
    # Columns are matched by name, in any order; a column that one table lacks is refused by name,
    # and the data set keeps what it held.
    ds.load_dataframe_train_test(pd.DataFrame({"a": [1.0], "y": [2.0]}), pd.DataFrame({"y": [4.0], "a": [3.0]}))
    assert ds.all_feature_names == ["a", "y"] and ds.raw_data["a"].tolist() == [1.0, 3.0]
    raw = ds._DataSetBase__raw_data
    with pytest.raises(ValueError, match="^The train and test tables hold other columns: test lacks 'y', which train "
                                         "holds; train lacks 'z', which test holds\\."):
        ds.load_dataframe_train_test(pd.DataFrame({"a": [1.0], "y": [2.0]}), pd.DataFrame({"a": [3.0], "z": [4.0]}))
    assert ds._DataSetBase__raw_data is raw and ds.raw_test_idx == [1]


@pytest.mark.parametrize("pair", ["frame-array", "array-frame"])
def test_train_test_pair_of_two_kinds_is_refused(loaded, pair):
    frame, array = loaded.raw_data.iloc[:3], np.ones((2, 5))
    train, test = (frame, array) if pair == "frame-array" else (array, frame)
    raw = loaded._DataSetBase__raw_data
    with pytest.raises(ValueError) as info:
        loaded.load_dataframe_train_test(train, test)
    assert str(info.value) == "Train and Test data should be of the same type (pd.DataFrame or np.ndarray)."
    assert loaded._DataSetBase__raw_data is raw


def test_load_clears_extra_and_protected_data(loaded, frame):
    loaded.set_raw_extra_data("oot", frame.iloc[:5])
    loaded.set_protected_data(np.ones((len(frame), 1)))
    loaded.set_random_split()
    loaded.load_dataframe(frame.iloc[:10])
    assert loaded.extra_data == {} and loaded.protected_data is None and not loaded.is_splitted()


def test_builtin_load_and_flag(frame):
    ds = DataSetBase(name="before")
    ds.load("BikeSharing")
    assert ds.name == "BikeSharing" and ds.is_built_in() is True
    assert ds.meta_info.name == "before"
    ds.set_random_split()
    with pytest.raises(RuntimeError) as info:
        ds.load("bikesharing")
    assert str(info.value).startswith("The specified data does not exist. 'bikesharing' is not a built-in data set")
    assert ds.name == "BikeSharing" and ds.is_splitted() and ds.is_built_in()
    ds.load_dataframe(frame)
    assert ds.is_built_in() is False and ds.name == "BikeSharing"


def test_spark_missing_is_reported(loaded, monkeypatch):
    monkeypatch.setitem(sys.modules, "pyspark", None)
    raw = loaded._DataSetBase__raw_data
    with pytest.raises(ValueError) as info:
        loaded.load_spark("whatever.parquet")
    assert str(info.value) == "pyspark not installed."
    assert loaded._DataSetBase__raw_data is raw


@pytest.fixture(scope="module")
def spark_session():
    if shutil.which("java") is None:
        pytest.skip("Spark needs a Java runtime")
    pytest.importorskip("pyspark")
    from pyspark.sql import SparkSession

    session = SparkSession.builder.master("local").appName("Quorlin Data Loader").getOrCreate()
    # The session load_spark reuses is the test's: its workers run this interpreter, as those of a
    # session load_spark starts do, not the first "python3" on the search path.
    session.sparkContext.pythonExec = sys.executable
    yield session
    session.stop()


def test_spark_reads_parquet_for_real(spark_session, tmp_path, frame):
    path = str(tmp_path / "toy.parquet")
    frame.to_parquet(path, index=False)
    ds = DataSetBase()
    ds.load_spark(path)
    assert spark_session.sparkContext.appName == "Quorlin Data Loader"
    assert spark_session.sparkContext.master == "local"
    assert ds.all_feature_names == list(frame.columns)
    pd.testing.assert_frame_equal(ds.raw_data, frame, check_dtype=False)
    assert ds.is_built_in() is False and ds.name == "dataset"


@pytest.mark.parametrize("load", [
    lambda ds, spark_frame: ds.load_dataframe(spark_frame),
    lambda ds, spark_frame: ds.load_dataframe_train_test(spark_frame, spark_frame),
], ids=["load_dataframe", "load_dataframe_train_test"])
def test_a_spark_frame_is_refused_with_the_ways_to_load_it(spark_session, loaded, frame, load):
    raw = loaded._DataSetBase__raw_data
    with pytest.raises(TypeError) as info:
        load(loaded, spark_session.createDataFrame(frame))
    assert str(info.value) == (
        "No valid format detected for data (pd.DataFrame or np.ndarray). This is a Spark DataFrame: collect it "
        "into pandas first with toPandas() (for example ds.load_dataframe(frame.toPandas())), or read the file "
        "it came from with ds.load_spark(path).")
    assert loaded._DataSetBase__raw_data is raw


# A stand-in for a Python the workers must not run: it notes that it ran, then runs this one.
_MARKING_PYTHON = """#!/bin/sh
echo "$0" >> {marks}
exec {python} "$@"
"""

_WORKERS_PYTHON = """
import os, sys
import pandas as pd
from quorlin.data.base import DataSetBase
pd.DataFrame({{"a": [1, 2]}}).to_parquet({path!r})
ds = DataSetBase()
ds.load_spark({path!r})
from pyspark.sql import SparkSession
context = SparkSession.getActiveSession().sparkContext
ran = context.parallelize([0], 1).map(lambda _: __import__("sys").executable).collect()
print(repr((ran[0], sys.executable, os.environ.get("PYSPARK_PYTHON"))))
"""


@pytest.mark.parametrize("users_choice", [False, True], ids=["PYSPARK_PYTHON unset", "PYSPARK_PYTHON set"])
def test_spark_workers_run_the_loading_interpreter_unless_the_user_chose_one(tmp_path, users_choice):
    # Outside the suite's own session: load_spark starts one in a process of its own, with a
    # "python3" first on the search path that is not this interpreter.
    if shutil.which("java") is None:
        pytest.skip("Spark needs a Java runtime")
    pytest.importorskip("pyspark")
    import os
    import subprocess

    marks = tmp_path / "marks"
    for folder in ("path", "chosen"):
        (tmp_path / folder).mkdir()
        stand_in = tmp_path / folder / "python3"
        stand_in.write_text(_MARKING_PYTHON.format(marks=marks, python=sys.executable))
        stand_in.chmod(0o755)
    env = {**os.environ, "PATH": str(tmp_path / "path") + os.pathsep + os.environ.get("PATH", "")}
    env.pop("PYSPARK_PYTHON", None)
    if users_choice:
        env["PYSPARK_PYTHON"] = str(tmp_path / "chosen" / "python3")
    done = subprocess.run([sys.executable, "-c", _WORKERS_PYTHON.format(path=str(tmp_path / "t.parquet"))],
                          env=env, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    worker, driver, chosen = eval(done.stdout.strip().splitlines()[-1])
    assert worker == driver == sys.executable
    ran = marks.read_text().split() if marks.exists() else []
    # The user's choice is kept, the environment unchanged; the search path's python3 never runs.
    assert chosen == env.get("PYSPARK_PYTHON")
    assert set(ran) == ({env["PYSPARK_PYTHON"]} if users_choice else set())


def _folder(path, *files):
    path.mkdir(parents=True)
    for name in files:
        (path / name).write_text("")
    return path


SPARK_TAKES = "^load_spark reads a Parquet file, or a folder of Parquet part files, by its path \\(text\\)"


@pytest.mark.parametrize("source, error, message", [
    ("spark frame", TypeError, SPARK_TAKES + "; this is a Spark DataFrame: load it with "
                               "ds.load_dataframe\\(frame.toPandas\\(\\)\\)\\.$"),
    ("pandas frame", TypeError, SPARK_TAKES + "; got DataFrame\\. load a data frame or an array with "
                                "ds.load_dataframe\\(data\\)\\.$"),
    ("csv file", ValueError, "^load_spark reads Parquet \\(Spark's default source format\\), and '.*toy.csv' is a CSV "
                             "file: load it with ds.load_csv\\('.*toy.csv'\\)\\.$"),
    ("missing path", FileNotFoundError, "^Cannot read '.*nowhere.parquet' with load_spark: there is no such file or "
                                        "folder\\. Check the path\\.$"),
    ("empty folder", ValueError, "^Cannot read '.*empty' with load_spark: the folder holds no table "),
    ("folder of metadata files", ValueError, "^Cannot read '.*written' with load_spark: the folder holds no table "),
])
def test_what_load_spark_cannot_read_is_refused_in_its_words(spark_session, loaded, frame, tmp_path, source, error,
                                                              message):
    csv_path = tmp_path / "toy.csv"
    frame.to_csv(csv_path, index=False)
    given = {"spark frame": lambda: spark_session.createDataFrame(frame), "pandas frame": lambda: frame,
             "csv file": lambda: str(csv_path), "missing path": lambda: str(tmp_path / "nowhere.parquet"),
             "empty folder": lambda: _folder(tmp_path / "empty"),
             "folder of metadata files": lambda: _folder(tmp_path / "written" / "part=1", "_SUCCESS", ".crc").parent,
             }[source]()
    raw = loaded._DataSetBase__raw_data
    with pytest.raises(error, match=message) as info:
        loaded.load_spark(given)
    for foreign in ("Py4J", "PySpark", "AnalysisException", "_get_object_id", "at org.apache"):
        assert foreign not in str(info.value)
    assert loaded._DataSetBase__raw_data is raw


def test_nullable_decimal_and_boolean_spark_columns_keep_their_types(spark_session, tmp_path):
    from decimal import Decimal

    from pyspark.sql.types import BooleanType, DecimalType, DoubleType, StructField, StructType

    rows = [(None if i == 3 else Decimal("%d.25" % i), None if i == 5 else i % 3 == 0, float(i % 2))
            for i in range(40)]
    schema = StructType([StructField("amount", DecimalType(10, 2), True), StructField("flag", BooleanType(), True),
                         StructField("y", DoubleType(), False)])
    path = str(tmp_path / "nullable.parquet")
    spark_session.createDataFrame(rows, schema).write.parquet(path)
    ds = DataSetBase()
    ds.load_spark(path)  # a folder of part files, in Spark's default source format
    # Decimals are read as the numbers they hold (a gap missing), so that every sum takes them.
    assert ds.raw_data["amount"].dtype == np.float64 and ds.raw_data["flag"].dtype == object
    amounts = ds.raw_data.sort_values("y", kind="stable")["amount"]
    assert amounts.isna().sum() == 1 and set(amounts.dropna() % 1) == {0.25}
    # Gaps are no values: many decimals are numerical, True and False categorical.
    assert ds.all_feature_types == ["numerical", "categorical", "categorical"]


# pandas writes datetime64[ns] as Parquet stamps in nanoseconds, which Spark reads only as their
# numbers: they come back as the stamps written, to the nanosecond, naive or as UTC instants, in a
# file or a folder of part files, without a Java stack trace and with Spark's setting as it was.
@pytest.mark.parametrize("layout", ["file", "partitioned folder"])
def test_spark_reads_nanosecond_stamps_that_pandas_writes(spark_session, tmp_path, capfd, layout):
    n = 30
    naive = pd.Series(pd.date_range("2021-05-07 10:00", periods=n, freq="37h")) + pd.Timedelta(nanoseconds=123)
    naive[3] = pd.NaT
    frame = pd.DataFrame({"when": naive, "zoned": naive.dt.tz_localize("Europe/Paris"), "x": np.arange(n) * 1.0,
                          "y": np.arange(n) % 2})
    path = str(tmp_path / "nanos.parquet")
    frame.to_parquet(path, index=False, **({"partition_cols": ["y"]} if layout != "file" else {}))
    ds = DataSetBase()
    capfd.readouterr()
    ds.load_spark(path)
    assert "at org.apache" not in capfd.readouterr().err
    assert spark_session.conf.get("spark.sql.legacy.parquet.nanosAsLong", "false") == "false"
    table = ds.raw_data.sort_values("x").reset_index(drop=True)
    assert str(table["when"].dtype) == "datetime64[ns]" and str(table["zoned"].dtype) == "datetime64[ns, UTC]"
    pd.testing.assert_series_equal(table["when"], frame["when"])
    pd.testing.assert_series_equal(table["zoned"], frame["zoned"].dt.tz_convert("UTC"))
    assert ds.all_feature_types[:2] == ["date", "date"]


def test_a_parquet_file_spark_cannot_read_is_named_without_a_java_stack_trace(spark_session, tmp_path, loaded):
    path = tmp_path / "broken.parquet"
    path.write_bytes(b"PAR1" + bytes(range(256)) * 8 + b"PAR1")
    raw = loaded._DataSetBase__raw_data
    with pytest.raises(ValueError, match="^load_spark cannot read '.*broken.parquet': .+") as info:
        loaded.load_spark(str(path))
    for foreign in ("Py4J", "at org.apache", "\n"):
        assert foreign not in str(info.value)
    assert loaded._DataSetBase__raw_data is raw


# Abbreviated month names whose first date is in May ("May" is a full name as well) are dates
# through Spark as they are in a frame.
def test_month_names_read_through_spark_are_dates(spark_session, tmp_path):
    days = pd.Series(pd.date_range("2021-05-07", periods=60, freq="D"))
    frame = pd.DataFrame({"d": days.dt.strftime("%d %b %Y"), "y": np.arange(60) % 2})
    path = str(tmp_path / "months.parquet")
    frame.to_parquet(path, index=False)
    ds = DataSetBase()
    ds.load_spark(path)
    assert ds.all_feature_types[0] == "date"
    pd.testing.assert_index_equal(pd.DatetimeIndex(ds.get_data()[:, 0]), pd.DatetimeIndex(days))


def test_undecodable_csv_names_the_file_and_the_encoding(tmp_path, loaded):
    path = tmp_path / "garbage.csv"
    path.write_bytes(bytes(range(128, 256)) * 64)
    raw = loaded._DataSetBase__raw_data
    with pytest.raises(ValueError) as info:
        loaded.load_csv(str(path))
    message = str(info.value)
    assert "'" + str(path) + "'" in message and "'utf-8'" in message and 'encoding="latin-1"' in message
    assert isinstance(info.value.__cause__, UnicodeDecodeError)
    with pytest.raises(ValueError, match="encoding 'utf-16'"):
        loaded.load_csv(str(path), encoding="utf-16")
    assert loaded._DataSetBase__raw_data is raw
    loaded.load_csv(str(path), encoding="latin-1", header=None)  # the hint works
    loaded.load_dataframe(raw)


@pytest.mark.parametrize("separator", [";", "\t", "|"])
def test_one_column_csv_with_another_separator_gets_a_hint(tmp_path, loaded, separator):
    path = tmp_path / "semi.csv"
    pd.DataFrame({"a": [1.5, 2.5], "b": [1, 2], "y": [3, 4]}).to_csv(path, sep=separator, index=False)
    raw = loaded._DataSetBase__raw_data
    with pytest.raises(ValueError) as info:
        loaded.load_csv(str(path))
    assert "pass sep=" + repr(separator) + " to load_csv" in str(info.value)
    assert loaded._DataSetBase__raw_data is raw
    ds = DataSetBase()
    ds.load_csv(str(path), sep=separator)
    assert ds.all_feature_names == ["a", "b", "y"]
    # As pandas took it, the second argument is the separator.
    ds.load_csv(str(path), separator)
    assert ds.all_feature_names == ["a", "b", "y"] and ds.raw_data.shape == (2, 3)
    # A caller who means one column says so.
    ds.load_csv(str(path), sep=",")
    assert ds.raw_data.shape == (2, 1)
    with open(path) as handle:
        ds.load_csv(handle, delimiter=separator)
    assert ds.raw_data.shape == (2, 3)


@pytest.mark.parametrize("text, kwargs, repeated", [
    ("y,a,b,y\n1,2,3,1\n0,5,6,0\n", {}, "y"),
    ("y,a,a,y,a\n1,2,3,1,4\n", {}, "a, y"),
    ("note\ny;a;y\n1;2;1\n", {"sep": ";", "header": 1}, "y"),
    ("note\ny,a,y\n1,2,1\n", {"skiprows": 1}, "y"),
])
def test_csv_header_naming_a_column_twice_is_refused(tmp_path, loaded, text, kwargs, repeated):
    path = tmp_path / "twice.csv"
    path.write_text(text)
    raw = loaded._DataSetBase__raw_data
    expected = "^Duplicate column names in data: " + repeated + r"\. The header of '" + str(path) + "'"
    with pytest.raises(ValueError, match=expected):
        loaded.load_csv(str(path), **kwargs)
    with open(path) as handle, pytest.raises(ValueError, match="^Duplicate column names in data: " + repeated):
        loaded.load_csv(handle, **kwargs)
    assert loaded._DataSetBase__raw_data is raw


@pytest.mark.parametrize("text, kwargs, labels", [
    # A real label of the renamed form, next to its base.
    ("y,y.1,b\n1,2,3\n", {}, ["y", "y.1", "b"]),
    # The caller's own names replace the repeated header; no header at all gives numbers.
    ("y,a,y\n1,2,1\n", {"names": ["p", "q", "r"], "header": 0}, ["p", "q", "r"]),
    ("y,a,y\n1,2,1\n", {"header": None}, ["0", "1", "2"]),
    # Empty labels are each "Unnamed: i".
    (",,y\n1,2,1\n", {}, ["Unnamed: 0", "Unnamed: 1", "y"]),
])
def test_csv_headers_without_a_repeated_label_load(tmp_path, text, kwargs, labels):
    path = tmp_path / "once.csv"
    path.write_text(text)
    ds = DataSetBase()
    ds.load_csv(str(path), **kwargs)
    assert ds.all_feature_names == labels
