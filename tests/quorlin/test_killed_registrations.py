"""A registration killed at any moment leaves the store listing only what loads whole.

A child process (``registration_child.py``) registers data sets, models and test results,
each registration in its own forked process that SIGKILLs itself at one moment: before
each call of the tracking client, or half way through each file copy. Then everything
that the store lists is loaded back and compared with what was registered.
"""
import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import registration_child

CHILD = Path(__file__).with_name("registration_child.py")


def run_child(kind, home):
    env = dict(os.environ, MLFLOW_HOME=str(home), OMP_NUM_THREADS="1")
    done = subprocess.run([sys.executable, str(CHILD), kind], env=env, capture_output=True, text=True,
                          timeout=900)
    assert done.returncode == 0, done.stderr[-3000:]
    report = json.loads(done.stdout.strip().splitlines()[-1])
    # Every moment was reached: each child died by the signal, none finished or failed.
    assert {step[-1] for step in report["steps"]} == {"killed"}
    assert report["new"][0] >= 3 and report["new"][1] > 0
    return report


def unlisted_new_names(report, listed):
    return [step[3] for step in report["steps"] if step[0] == "new" and step[3] not in listed]


def test_killed_data_set_registrations(mlflow_home):
    from quorlin import DataSet

    report = run_child("dataset", mlflow_home)
    reader = DataSet(name="reader")
    listed = reader.list_registered_data()["Name"].tolist()
    assert "whole" in listed
    expected = registration_child.table()
    checked = 0
    for name in listed:
        versions = [int(v) for v in reader.list_registered_data(name)["Version"]]
        assert versions, name
        for version in versions + [None]:
            ds = DataSet(name="reader")
            ds.load_registered_data(name, version=version)
            pd.testing.assert_frame_equal(ds.raw_data, expected, check_exact=False)
            pd.testing.assert_frame_equal(ds.data, expected, check_exact=False)
            assert ds.version == (max(versions) if version is None else version)
            assert ds.target_feature_name == "y" and ds.is_splitted()
            assert ds.get_extra_data_list() == ["oot"]
            assert ds.protected_data.shape == (expected.shape[0], 1)
            checked += 1
    assert len(reader.list_registered_data("whole")) >= 2
    # A new name whose registration was killed is free again, without "override".
    unlisted = unlisted_new_names(report, listed)
    assert unlisted
    build, register = registration_child.dataset_objects()
    for name in unlisted[-2:]:
        ds = build()
        register(ds, name, False)
        assert ds.version == 1
        ds.load_registered_data(name)
    assert checked > 0


def test_killed_model_registrations(mlflow_home):
    from sklearn.linear_model import LinearRegression

    from quorlin import DataSet, ModelZoo

    report = run_child("model", mlflow_home)
    ds = DataSet(name="ds")
    frame = registration_child.table()
    ds.load_dataframe(frame)
    ds.set_target("y")
    zoo = ModelZoo(ds, experiment_name="zoo")
    X = frame[["a", "b", "c"]].to_numpy()
    reference = LinearRegression().fit(X, frame["y"].to_numpy()).predict(X)
    listed = zoo.list_registered_models()["Name"].tolist()
    assert "whole" in listed
    for name in listed:
        versions = [int(v) for v in zoo.list_registered_models(name)["Version"]]
        assert versions, name
        for version in versions + [None]:
            model = zoo.load_registered_model(name, version=version)
            prediction = model.predict(X)
            if version is None:
                assert model.name == name + "-" + str(max(versions))
            np.testing.assert_allclose(prediction, reference)
    assert len(zoo.list_registered_models("whole")) >= 2
    # The listings behind deletion by data set pass over entries left without a version.
    zoo.delete_registered_model("whole", "ds")
    assert "whole" not in zoo.list_registered_models()["Name"].tolist()
    assert unlisted_new_names(report, listed)


def test_killed_test_registrations(mlflow_home):
    from quorlin import TestSuite

    run_child("test", mlflow_home)
    suite = TestSuite(name="suite")
    listed = suite.list_registered_tests()
    # Only the two registrations that ran to the end: every killed one stopped before its
    # run lost the incomplete mark.
    assert listed["Name"].tolist() == ["whole", "whole"]
    assert all("quorlin.registration_incomplete" not in tags for tags in listed["Tags"])
    for run_id in listed["Id"]:
        record = suite.load_registered_test("whole", run_id=run_id)
        assert record["key"] == "diagnose_accuracy_table"
        assert record["table"]["MSE"].tolist() == [0.5, 0.6]
    assert suite.load_registered_test("whole")["value"] == {"MSE": 0.5}
    report = suite.list_registered_tests("whole")
    assert len(report) == 2


@pytest.mark.parametrize("make_name, reason", [
    (lambda: "a\x00b", "NUL or other control characters"),
    (lambda: "tab\there", "NUL or other control characters"),
    (lambda: "x" * 300, "too long for a file name"),
    (lambda: "é" * 130, "too long for a file name"),
])
def test_names_the_store_cannot_hold_are_refused_before_writing(mlflow_home, make_name, reason):
    from quorlin import DataSet, ModelZoo, TestSuite
    from quorlin.utils.results import ValidationResult

    name = make_name()
    build, _ = registration_child.dataset_objects()
    ds = build()
    client = ds.mlflow_client
    version_before = ds.version
    runs_before = len(client.search_runs([ds.experiment_id]))
    with pytest.raises(ValueError, match="^Invalid register name .*" + reason):
        ds.register(name=name)
    assert len(client.search_runs([ds.experiment_id])) == runs_before
    assert ds.list_registered_data()["Name"].tolist() == []
    assert ds.version == version_before

    zoo = ModelZoo(ds, experiment_name="zoo")
    from quorlin.models.wrappers.api import quorlin_sklearn_regressor
    from sklearn.linear_model import LinearRegression

    zoo.add_model(quorlin_sklearn_regressor("lin", LinearRegression()), name="lin")
    with pytest.raises(ValueError, match="^Invalid register name .*" + reason):
        zoo.register("lin", register_name=name)
    assert len(client.search_runs([zoo.experiment_id])) == 0

    suite = TestSuite(name="suite")
    with pytest.raises(ValueError, match="^Invalid test name .*" + reason):
        suite.register(name, ValidationResult(key="k"))
    assert len(client.search_runs([suite.experiment_id])) == 0


def test_longest_name_that_fits_registers_and_loads(mlflow_home):
    from quorlin import DataSet

    build, _ = registration_child.dataset_objects()
    ds = build()
    # 255 bytes with the longest artefact ending, "-protected-extra-data.csv" (25 bytes).
    name = "n" * 230
    ds.register(name=name)
    loaded = DataSet(name="reader")
    loaded.load_registered_data(name)
    assert loaded.name == name and loaded.version == 1
    with pytest.raises(ValueError, match="too long for a file name: 256 bytes"):
        ds.register(name=name + "n")


def test_stored_names_with_control_characters_stay_reachable(mlflow_home, monkeypatch):
    from quorlin import DataSet
    from quorlin.data import base

    build, _ = registration_child.dataset_objects()
    ds = build()
    # A store written before such names were refused: its entries still load and delete.
    with monkeypatch.context() as patched:
        patched.setattr(base, "_check_register_name", lambda name, ending=None, new=True: None)
        ds.register(name="tab\tname")
    loaded = DataSet(name="reader")
    loaded.load_registered_data("tab\tname")
    assert loaded.name == "tab\tname"
    loaded.delete_registered_data("tab\tname")
    assert loaded.list_registered_data()["Name"].tolist() == []
