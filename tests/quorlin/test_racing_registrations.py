"""Four processes register data sets, models and test results into one store at once.

Each process (``racing_registration_child.py``) registers under two names of its own and
one name that all share; every registration of the shared data set deletes the shared
model's earlier versions, which were trained on it. Afterwards every process has done all
its registrations, every version is listed and loads back, each name's versions run from
1 without gaps, and no run is left running. Three others (``busy_store_child.py``) register, delete,
open the Leaderboard and list on a second thread for a while, and leave the database whole.
"""
import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pandas as pd

import racing_registration_child as child
import registration_child

CHILD = Path(__file__).with_name("racing_registration_child.py")
N_PROCESSES = 4


def _run_racing_processes(home):
    env = dict(os.environ, MLFLOW_HOME=str(home), OMP_NUM_THREADS="1")
    start_file = home / "start"
    home.mkdir(parents=True, exist_ok=True)  # the store itself is made by the first to open it
    processes = [subprocess.Popen([sys.executable, str(CHILD), str(index), str(start_file)], env=env,
                                  cwd=str(CHILD.parent), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True)
                 for index in range(N_PROCESSES)]
    # The processes wait until they all could have opened the store.
    start_file.touch()
    outcomes = [process.communicate(timeout=600) for process in processes]
    for process, (_, error) in zip(processes, outcomes):
        assert process.returncode == 0, error[-3000:]
    return [json.loads(out.strip().splitlines()[-1]) for out, _ in outcomes]


def _fitted(frame):
    from sklearn.linear_model import LinearRegression

    return LinearRegression().fit(frame[["a", "b", "c"]].to_numpy(), frame["y"].to_numpy())


def _expected_names():
    own = ["p%d-%s" % (index, letter) for index in range(N_PROCESSES) for letter in "ab"]
    return {name: (N_PROCESSES if name == child.SHARED else 1) for name in own + [child.SHARED]}


def test_racing_registrations_keep_every_version(mlflow_home):
    from quorlin import DataSet, ModelZoo, TestSuite

    # The store exists before the race, as it would after a first use.
    reader = DataSet(name="reader")
    reports = _run_racing_processes(mlflow_home)
    assert sorted(report["owner"] for report in reports) == ["p%d" % i for i in range(N_PROCESSES)]
    expected = _expected_names()
    tables = {"p%d" % i: registration_child.table(seed=i) for i in range(N_PROCESSES)}

    listed = reader.list_registered_data()
    assert sorted(listed["Name"]) == sorted("data-" + name for name in expected)
    for name, count in expected.items():
        versions = reader.list_registered_data("data-" + name)
        assert sorted(versions["Version"].astype(int)) == list(range(1, count + 1))
        owners = []
        for version, description in zip(versions["Version"], versions["Description"]):
            loaded = DataSet(name="reader")
            loaded.load_registered_data("data-" + name, version=int(version))
            assert loaded.version == int(version)
            pd.testing.assert_frame_equal(loaded.raw_data, tables[description])
            owners.append(description)
        assert len(set(owners)) == count

    ds = DataSet(name="reader")
    ds.load_dataframe(tables["p0"])
    ds.set_target("y")
    zoo = ModelZoo(ds, experiment_name="zoo")
    X = tables["p0"][["a", "b", "c"]].to_numpy()
    assert sorted(zoo.list_registered_models()["Name"]) == sorted("model-" + name for name in expected)
    for name, count in expected.items():
        versions = zoo.list_registered_models("model-" + name)
        numbers = sorted(versions["Version"].astype(int))
        if name == child.SHARED:
            # The versions registered after the last registration of the shared data set.
            count = len(numbers)
            assert 1 <= count <= N_PROCESSES
        assert numbers == list(range(1, count + 1))
        for version, owner in zip(versions["Version"], versions["Description"]):
            model = zoo.load_registered_model("model-" + name, version=int(version))
            np.testing.assert_allclose(model.predict(X), _fitted(tables[owner]).predict(X))
        assert set(tags["dataset"] for tags in versions["Tags"]) == {"data-" + name}
        assert len(set(versions["Description"])) == count

    client = reader.mlflow_client
    last_data = max(client.search_model_versions("name='data-shared'"), key=lambda v: int(v.version))
    shared_models = client.search_model_versions("name='model-shared'")
    assert all(v.creation_timestamp >= last_data.creation_timestamp for v in shared_models)
    # The process that registered the shared data set last registered its model after it.
    assert last_data.description in {v.description for v in shared_models}

    suite = TestSuite(name="suite")
    tests = suite.list_registered_tests()
    assert sorted(tests["Name"]) == sorted("test-" + name for name, count in expected.items()
                                           for _ in range(count))
    for name, run_id in zip(tests["Name"], tests["Id"]):
        assert suite.load_registered_test(name, run_id=run_id)["key"] == "diagnose_accuracy_table"

    experiments = [experiment.experiment_id for experiment in client.search_experiments()]
    runs = client.search_runs(experiments, max_results=1000)
    # A data set's and a test result's run for each name; a shared model is refused when another
    # process registered the shared data set again in between.
    assert len(runs) >= 2 * sum(expected.values()) + len(expected) - 1
    assert [run.info.run_id for run in runs if run.info.status == "RUNNING"] == []


BUSY_CHILD = Path(__file__).with_name("busy_store_child.py")


def test_processes_registering_deleting_and_opening_the_leaderboard_at_once_leave_the_store_whole(mlflow_home):
    """Three processes register, delete and open the Leaderboard (with their row threads keeping
    rows meanwhile) for a while: no step fails, SQLite finds the database whole, and the store
    holds what each registered and did not delete."""
    import sqlite3

    from quorlin.dashboard.experiment import Experiment
    from quorlin.utils.mlflow import open_store

    # The store as after a first use (with the demo data set that a first experiment registers).
    Experiment("first")
    env = dict(os.environ, MLFLOW_HOME=str(mlflow_home), OMP_NUM_THREADS="1")
    start_file = mlflow_home / "start"
    processes = [subprocess.Popen([sys.executable, str(BUSY_CHILD), str(index), "12", str(start_file)], env=env,
                                  cwd=str(BUSY_CHILD.parent), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True)
                 for index in range(3)]
    start_file.touch()
    outcomes = [process.communicate(timeout=600) for process in processes]
    for process, (_, error) in zip(processes, outcomes):
        assert process.returncode == 0, error[-3000:]
    reports = [json.loads(out.strip().splitlines()[-1]) for out, _ in outcomes]
    assert [report["errors"] for report in reports] == [[], [], []]
    with sqlite3.connect(mlflow_home / "quorlin.db") as connection:
        assert connection.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
    names = {version.name for version in open_store().search_model_versions("name LIKE 'p%'")}
    kept = set().union(*(set(report["registered"]) - set(report["deleted"]) for report in reports))
    assert names == kept and all(report["deleted"] for report in reports)
