"""Registered data sets load back with the values, dtypes and column order they had.

Real registrations in an MLflow SQLite store shared by the module: the built-in tables as
they load (with their missing values) and a frame holding the kinds of column that a CSV
file cannot carry (texts that read like missing values, codes with leading zeros,
nullable dtypes, categories, dates with and without a time zone).
"""
import json
import os
import pathlib
import shutil
import zipfile

import numpy as np
import pandas as pd
import pytest

from quorlin.data._table_archive import archive_record, read_archive, write_archive
from quorlin.data.utils.loading import BUILTIN_DATASETS

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")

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
        "raw_bytes": pd.Series([b"u", b"\xff", None, b"", b"v", b"u"], dtype=object),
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
    assert back._DataSetBase__data is not back._DataSetBase__raw_data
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


def _run_folder(ds, name, version):
    client = ds.mlflow_client
    run_id = client.get_model_version(name, str(version)).run_id
    return run_id, client.get_run(run_id).info.artifact_uri[len("file://"):]


def test_stores_without_the_typed_tables_load_their_csv_files_exactly(store):
    """A store written before the typed archive existed holds only the CSV files (and no record
    of an archive); their floats come back to the last digit, which the default parser misses
    in most rows of such a table."""
    from quorlin import DataSet

    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"a": rng.normal(size=90) * 1e-3, "b": ["x", "y", np.nan] * 30,
                          "c": rng.normal(size=90) * 1e3, "y": np.arange(90) % 2})
    ds = DataSet(name="older")
    ds.load_dataframe(frame)
    ds.set_raw_extra_data("oot", frame.iloc[:30])
    ds.set_raw_extra_data("later", frame.iloc[30:50])
    ds.set_protected_data(pd.DataFrame({"p": rng.normal(size=90)}))
    ds.scale_numerical(features=["c"], method="standardize")
    ds.preprocess()
    ds.register(name="older", override=True)
    run_id, folder = _run_folder(ds, "older", ds.version)
    os.remove(os.path.join(folder, "older-tables.zip"))
    ds.mlflow_client.delete_tag(run_id, "quorlin.tables")
    back = DataSet(name="reader")
    back.load_registered_data("older")
    assert_frame_equal(back.raw_data, frame, check_exact=True)
    assert_frame_equal(back.data, ds.data, check_exact=True)
    assert_frame_equal(back.protected_data, ds.protected_data, check_exact=True)
    for split in ("oot", "later"):
        assert_frame_equal(back.raw_extra_data[split], ds.raw_extra_data[split], check_exact=True)
        assert_frame_equal(back.extra_data[split].reset_index(drop=True), ds.extra_data[split], check_exact=True)


def _members(path):
    with zipfile.ZipFile(path) as archive:
        return {name: archive.read(name) for name in archive.namelist()}


def _write_members(path, members):
    with zipfile.ZipFile(path, "w") as archive:
        for name, content in members.items():
            archive.writestr(name, content)


def _manifest(members):
    return json.loads(members["manifest.json"])


def _other_version(path, other):
    shutil.copyfile(other, path)


def _table_swapped(path, other):
    # The raw table's member holds the preprocessed table: the same rows and columns.
    members = _members(path)
    layers = _manifest(members)["layers"]
    raw, data = layers["raw"]["member"], layers["data"]["member"]
    members[raw], members[data] = members[data], members[raw]
    _write_members(path, members)


def _raw_and_protected_swapped(path, other):
    members = _members(path)
    manifest = _manifest(members)
    layers = manifest["layers"]
    layers["raw"], layers["protected"] = layers["protected"], layers["raw"]
    members["manifest.json"] = json.dumps(manifest).encode()
    _write_members(path, members)


def _truncated(path, other):
    content = pathlib.Path(path).read_bytes()
    pathlib.Path(path).write_bytes(content[:len(content) // 2])


def _flipped_byte(path, other):
    content = bytearray(pathlib.Path(path).read_bytes())
    content[len(content) // 3] ^= 0x40
    pathlib.Path(path).write_bytes(bytes(content))


def _changed_parquet_bytes(path, other):
    # The zip stays sound (its checksums are written afresh); the Parquet data is not.
    members = _members(path)
    raw = _manifest(members)["layers"]["raw"]["member"]
    content = bytearray(members[raw])
    content[len(content) // 2] ^= 0xFF
    members[raw] = bytes(content)
    _write_members(path, members)


def _manifest_missing(path, other):
    members = _members(path)
    del members["manifest.json"]
    _write_members(path, members)


def _manifest_unreadable(path, other):
    members = _members(path)
    members["manifest.json"] = b'{"format_version": 1, "layers": {"raw": '
    _write_members(path, members)


def _archive_missing(path, other):
    os.remove(path)


# Damage that a registration without a record of its archive shows all the same.
_UNREADABLE = [_truncated, _flipped_byte, _manifest_missing, _manifest_unreadable]
_DAMAGE = _UNREADABLE + [_other_version, _table_swapped, _raw_and_protected_swapped, _changed_parquet_bytes,
                         _archive_missing]


@pytest.fixture(scope="module")
def two_versions(store):
    """Two versions of one name whose tables have the same rows, raw and preprocessed tables
    differing; (data set, archive of version 1, archive of version 2, version 2's bytes)."""
    from quorlin import DataSet

    rng = np.random.default_rng(1)
    ds = DataSet(name="damaged")
    for version in (1, 2):
        frame = pd.DataFrame({"a": rng.normal(size=40), "g": rng.choice(["u", "v", "w"], size=40),
                              "y": rng.integers(0, 2, size=40)})
        ds.load_dataframe(frame)
        ds.set_target("y")
        ds.set_protected_data(pd.DataFrame({"group": rng.choice(["p", "q"], size=40)}))
        ds.scale_numerical(features=["a"], method="minmax")
        ds.preprocess()
        ds.register(name="damaged", override=True)
        assert ds.version == version
    paths = [os.path.join(_run_folder(ds, "damaged", version)[1], "damaged-tables.zip") for version in (1, 2)]
    return ds, paths[0], paths[1], pathlib.Path(paths[1]).read_bytes()


def _missing(path, home):
    return ("The stored copy of the data set 'damaged', version 2, is missing: its files were looked for at "
            + repr(path) + ", which does not exist, so nothing was loaded. The store in " + repr(str(home))
            + " keeps its artefacts in its folder 'mlruns' (a store moved or copied to another folder takes "
            "that folder with it).")


def _refused(path):
    return ("The stored copy of the data set 'damaged', version 2, is damaged: its tables " + repr(path)
            + " are not those that were registered, so nothing was loaded. Load another version "
            "(load_registered_data('damaged', version=...)) or register the data set again from its "
            "source; the CSV files beside it keep the tables as text.")


@pytest.mark.parametrize("damage, recorded", [(damage, True) for damage in _DAMAGE]
                         + [(damage, False) for damage in _UNREADABLE],
                         ids=lambda case: case.__name__.strip("_") if callable(case)
                         else ("recorded" if case else "registered-before-the-record"))
def test_a_damaged_or_mismatched_archive_is_refused_with_one_message(store, two_versions, damage, recorded):
    from quorlin import DataSet

    ds, first, second, content = two_versions
    client = ds.mlflow_client
    run_id = client.get_model_version("damaged", "2").run_id
    record = client.get_run(run_id).data.tags.get("quorlin.tables")
    reader = DataSet(name="reader")
    reader.load_registered_data("damaged", version=1)
    stored = ("_DataSetBase__raw_data", "_DataSetBase__data", "_DataSetBase__protected_data")
    before = tuple(getattr(reader, name) for name in stored) + (reader.version,)
    try:
        if not recorded and record is not None:
            client.delete_tag(run_id, "quorlin.tables")
        damage(second, first)
        with pytest.raises(ValueError) as info:
            reader.load_registered_data("damaged")
        # A missing archive is named where it was looked for; any other fault is damage.
        expected = _missing(second, store) if damage is _archive_missing else _refused(second)
        assert type(info.value) is ValueError and str(info.value) == expected
        assert info.value.__cause__ is None and info.value.__suppress_context__
        after = tuple(getattr(reader, name) for name in stored) + (reader.version,)
        assert all(a is b for a, b in zip(before, after))
    finally:
        pathlib.Path(second).write_bytes(content)
        if record is not None:
            client.set_tag(run_id, "quorlin.tables", record)
    reader.load_registered_data("damaged")
    assert reader.version == 2 and reader.protected_data.columns.tolist() == ["group"]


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


@pytest.mark.parametrize("n_extra", [0, 20])
def test_archive_members_are_the_parquet_bytes_of_each_table_in_order(tmp_path, n_extra):
    import io

    frame = _case_frame(repeats=1).drop(columns=["mixed", "int_codes", "raw_bytes"])
    extras = {"s%d" % k: frame.iloc[k:].reset_index(drop=True) for k in range(n_extra)}
    odd = _case_frame(repeats=1)  # Parquet does not hold it exactly: a pickle, between Parquet members
    path = tmp_path / "t.zip"
    write_archive(path, {"raw": frame, "protected": odd, "extra": extras})
    tables = [frame, odd] + list(extras.values())
    with zipfile.ZipFile(path) as archive:
        assert archive.testzip() is None
        assert archive.namelist() == ["table-%d" % k for k in range(len(tables))] + ["manifest.json"]
        layers = json.loads(archive.read("manifest.json"))["layers"]
        entries = [layers["raw"], layers["protected"]] + [entry for _, entry in layers["extra"]]
        assert [entry["format"] for entry in entries[:2]] == ["parquet", "pickle"]
        for k, (table, entry) in enumerate(zip(tables, entries)):
            info = archive.getinfo("table-%d" % k)
            assert entry["member"] == info.filename
            if entry["format"] == "pickle":
                assert info.compress_type == zipfile.ZIP_DEFLATED
                continue
            expected = io.BytesIO()
            table.to_parquet(expected, engine="pyarrow", compression="zstd", index=None)
            assert info.compress_type == zipfile.ZIP_STORED and archive.read(info) == expected.getvalue()
    layers = read_archive(path, archive_record(path))
    assert_frame_equal(layers["protected"], odd, check_exact=True)
    for split, table in extras.items():
        assert_frame_equal(layers["extra"][split], table, check_exact=True)


def _indexed(frame, index):
    frame = frame.copy()
    if index == "moved-range":
        frame.index = pd.RangeIndex(100, 100 + 3 * frame.shape[0], 3, name="row")
    elif index == "labels":
        frame.index = pd.Index(np.arange(frame.shape[0])[::-1] * 10, name="id")
    elif index == "texts":
        frame.index = ["r%d" % k for k in range(frame.shape[0])]
    return frame


@pytest.mark.parametrize("index", ["range", "moved-range", "labels", "texts"])
def test_a_table_of_several_row_groups_loads_back_as_it_was(tmp_path, monkeypatch, index):
    """A large table's Parquet form is written a row group at a time: each group under the
    whole table's schema and pandas metadata, whatever its own rows hold."""
    import io

    import pyarrow.parquet as pq

    import quorlin.data._table_archive as table_archive

    frame = _indexed(_case_frame(repeats=5).drop(columns=["mixed", "int_codes", "raw_bytes"]), index)
    # Texts that begin after the first group, and a float column of a few values.
    frame["late"] = pd.Series([None] * 20 + ["x%d" % k for k in range(10)], dtype=object).to_numpy()
    frame["ordinal"] = (np.arange(frame.shape[0]) % 3).astype(float)
    frame.attrs = {"source": "survey", "year": 2026}
    monkeypatch.setattr(table_archive, "_GROUP_CELLS", 7 * frame.shape[1])
    path = tmp_path / "t.zip"
    record = write_archive(path, {"raw": frame, "extra": {"a": frame.iloc[:5]}})
    with zipfile.ZipFile(path) as archive:
        entry = json.loads(archive.read("manifest.json"))["layers"]["raw"]
        assert entry["format"] == "parquet"
        assert pq.ParquetFile(io.BytesIO(archive.read(entry["member"]))).num_row_groups == 5
    for layers in (read_archive(path), read_archive(path, record)):
        assert_frame_equal(layers["raw"], frame, check_exact=True)
        assert layers["raw"].attrs == frame.attrs
        assert_frame_equal(layers["extra"]["a"], frame.iloc[:5], check_exact=True)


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


def test_a_table_that_two_layers_share_is_stored_once_per_format(store, tmp_path):
    from quorlin import DataSet

    try:
        (tmp_path / "one").write_text("x")
        os.link(tmp_path / "one", tmp_path / "two")
    except OSError:
        pytest.skip("the file system keeps no second name of a file")
    frame = _case_frame(repeats=2)
    ds = DataSet(name="shared")
    ds.load_dataframe(frame)
    ds.set_raw_extra_data("oot", frame.iloc[:4])
    ds.register(name="shared", override=True)
    folder = _run_folder(ds, "shared", ds.version)[1]
    # Until a pipeline runs the preprocessed tables are the raw ones: their text is kept once.
    for raw, preprocessed in (("shared-raw-data.csv", "shared-data.csv"),
                              ("shared-raw-extra-data.csv", "shared-extra-data.csv")):
        assert os.path.samefile(os.path.join(folder, raw), os.path.join(folder, preprocessed))
    with zipfile.ZipFile(os.path.join(folder, "shared-tables.zip")) as archive:
        assert len(archive.namelist()) == 3
    back = DataSet(name="reader")
    back.load_registered_data("shared")
    assert_frame_equal(back.data, frame, check_exact=True)


def test_a_registration_that_takes_a_while_shows_its_progress(store, capsys, monkeypatch):
    from quorlin import DataSet

    ds = DataSet(name="progress")
    ds.load_dataframe(_case_frame(repeats=1))
    ds.set_protected_data(pd.DataFrame({"group": ["a", "b"] * 3}))
    ds.register(name="progress", override=True)
    assert "register progress" not in capsys.readouterr().err
    monkeypatch.setattr("quorlin.data._dataset.store._PROGRESS_DELAY", 0)
    ds.register(name="progress", override=True)
    # The raw, protected and preprocessed tables, the archive, the metadata and the pipeline.
    shown = capsys.readouterr().err
    assert "register progress: 100%" in shown and "| 6/6 [" in shown


def test_texts_with_carriage_returns_come_back_whole_from_the_csv_files(store):
    """A carriage return inside a text is quoted in the CSV files: read without the archive,
    every row comes back whole, and so it does for the csv module."""
    import csv

    from quorlin import DataSet

    frame = pd.DataFrame({"t": ["x\ry", "plain", "a,\r\"b\"", "\r"] * 5, "v": [1.5, 2.0, -0.25, 3.0] * 5,
                          "w": [0.0, 1.0, 2.0, 3.0] * 5})
    ds = DataSet(name="returns")
    ds.load_dataframe(frame)
    ds.set_raw_extra_data("oot", frame.iloc[:6])
    ds.register(name="returns", override=True)
    run_id, folder = _run_folder(ds, "returns", ds.version)
    with open(os.path.join(folder, "returns-raw-data.csv"), newline="", encoding="utf-8") as handle:
        assert [row[0] for row in csv.reader(handle)] == ["t"] + frame["t"].tolist()
    os.remove(os.path.join(folder, "returns-tables.zip"))
    ds.mlflow_client.delete_tag(run_id, "quorlin.tables")
    back = DataSet(name="reader")
    back.load_registered_data("returns")
    assert_frame_equal(back.raw_data, frame, check_exact=True)
    assert_frame_equal(back.data, frame, check_exact=True)
    assert_frame_equal(back.raw_extra_data["oot"], frame.iloc[:6], check_exact=True)


@pytest.mark.parametrize("place, spoil, message", [
    ("a raw text", lambda ds, frame: ds.load_dataframe(frame.assign(t=["ok", "x\udc80y", "ok"])),
     "column 't' of the raw data (row 1) holds a text that UTF-8 cannot encode (the lone surrogate '\\udc80')"),
    ("a column label", lambda ds, frame: ds.load_dataframe(frame.rename(columns={"t": "t\ud800"})),
     "the label of column 't\\ud800' of the raw data holds"),
    ("a protected category", lambda ds, frame: ds.set_protected_data(
        pd.DataFrame({"g": pd.Categorical(["a", "b\udfff", "a"])})),
     "column 'g' of the protected data (row 1) holds"),
    ("an extra split's text", lambda ds, frame: ds.set_raw_extra_data("oot", frame.assign(t=["\udc81"] * 3)),
     "column 't' of the raw data of the extra split 'oot' (row 0) holds"),
    ("an extra split's name", lambda ds, frame: ds.set_raw_extra_data("oot\udc82", frame),
     "the name of the extra split 'oot\\udc82' holds"),
])
@pytest.mark.parametrize("call", ["register", "save"])
def test_texts_that_utf8_cannot_encode_are_refused_before_anything_is_written(store, tmp_path, place, spoil,
                                                                              message, call):
    from quorlin import DataSet

    frame = pd.DataFrame({"t": ["a", "b", "c"], "v": [1.0, 2.0, 3.0]})
    ds = DataSet(name="unencodable")
    ds.load_dataframe(frame)
    spoil(ds, frame)
    client = ds.mlflow_client
    run_id = client.create_run(ds.experiment_id).info.run_id if call == "save" else None
    runs_before = len(client.search_runs([ds.experiment_id], max_results=1000))
    version_before = ds.version
    action = "register the data set 'unencodable'" if call == "register" else "save the data set"
    with pytest.raises(ValueError) as raised:
        if call == "register":
            ds.register(name="unencodable")
        else:
            ds.save(tmp_path / "copy", run_id=run_id)
    text = str(raised.value)
    assert text.startswith("Cannot " + action + ": ") and message in text, text
    assert "Nothing was written" in text and "surrogates not allowed" not in text
    assert len(client.search_runs([ds.experiment_id], max_results=1000)) == runs_before
    assert "unencodable" not in ds.list_registered_data()["Name"].tolist()
    assert ds.version == version_before
    assert list(tmp_path.iterdir()) == []
