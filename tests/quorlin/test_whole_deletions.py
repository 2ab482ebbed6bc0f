"""Every way the toolkit deletes (the hub's model, result, experiment and data-set deletes,
``Experiment.clear``, the zoo's delete, ``delete_registered_model_``, a data set registered again
over models trained on it) ends whole: a Ctrl-C at any of its steps stops it before it changes
anything or once it is done, and a process killed at any of its writes leaves the delete for the
store's next opening to finish.  The child (``deletion_child.py``) deletes in copies of one store, one
per moment, and compares each with the store before the delete and after the whole delete."""
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from deletion_child import _split  # the child's split data set

CHILD = Path(__file__).with_name("deletion_child.py")

ROADS = {"hub model delete", "hub result delete", "hub experiment delete", "hub data-set delete", "Experiment.clear",
         "zoo delete", "delete_registered_model_", "deleting re-registration"}


@pytest.mark.parametrize("mode, status", [
    ("interrupted", "interrupted"),
    ("killed", ["signal 9", "completed"]),
])
def test_a_delete_stopped_at_any_step_leaves_the_store_whole(tmp_path, mode, status):
    done = subprocess.run([sys.executable, str(CHILD), mode], cwd=str(CHILD.parent), capture_output=True, text=True,
                          env=dict(os.environ, MLFLOW_HOME=str(tmp_path / "home"), OMP_NUM_THREADS="1",
                                   QUORLIN_NUM_THREADS="1"), timeout=1200)
    assert done.returncode == 0, done.stderr[-3000:]
    report = json.loads(done.stdout.strip().splitlines()[-1])
    assert set(report) == ROADS
    for road, found in report.items():
        assert found["moments"] >= 2, road
        # Every Ctrl-C stopped the delete (none lost), every kill came, and the registration after went through.
        assert all(said == status for said in found["statuses"]), (road, found["statuses"])
        assert found["broken"] == [], (road, found["broken"][:2])


def test_deleted_versions_leave_no_run_and_no_file(mlflow_home, tmp_path):
    """Registered and deleted again and again, by every road, the store keeps a run (and files) only
    for what it lists: each active run of the toolkit's is a listed version's or a registered
    result's, and every artefact folder is such a run's; a user's runs and files stay."""
    from mlflow import MlflowClient
    from mlflow.entities import ViewType
    from quorlin import ModelZoo, TestSuite
    from quorlin.dashboard.experiment import Experiment
    from quorlin.dashboard.panels.registry_panel import RegistryPanel
    from quorlin.models.wrappers.api import quorlin_sklearn_regressor
    from quorlin.utils.results import ValidationResult
    from sklearn.linear_model import LinearRegression

    _split("ds", 0).register(name="ds")
    experiment = Experiment._opened_without_data("exp")
    experiment.link_dataset("ds")
    ds = _split("ds", 0)
    ds.load_registered_data("ds")
    zoo = ModelZoo(ds, experiment_name="ds:exp")
    model = quorlin_sklearn_regressor("lin", LinearRegression()).fit(ds.train_x, ds.train_y)
    user = MlflowClient(tracking_uri="sqlite:///" + str(mlflow_home) + "/quorlin.db")
    notes = tmp_path / "notes.txt"
    notes.write_text("mine")
    users_runs = []
    for experiment_id in (user.create_experiment("mine"), experiment.experiment_id):
        users_runs.append(user.create_run(experiment_id, tags={"owner": "analyst"}).info.run_id)
        user.log_artifact(users_runs[-1], str(notes))
    result = ValidationResult(key="diagnose_accuracy_table", data="ds", model="kept", inputs={"metric": "MSE"},
                              value={"MSE": 0.5})
    suite = TestSuite(name="suite")
    for round_ in range(3):
        for name in ("zoo", "exp", "hub", "kept"):
            zoo.add_model(model, name="%s_%d" % (name, round_), replace=True)
        zoo.register("zoo_%d" % round_)
        zoo.delete_registered_model("zoo_%d" % round_, "ds")
        experiment.register_model("exp_%d" % round_, zoo)
        experiment.delete_model("exp_%d" % round_, "ds")
        experiment.register_model("hub_%d" % round_, zoo)
        hub = RegistryPanel()
        hub._view_model_(next(row for row in hub.exps if row["name"] == "exp"))
        hub._delete_model_(next(item for item in hub.models if item["Name"] == "hub_%d" % round_))
        zoo.register("kept_%d" % round_)
        _split("gone_%d" % round_, round_).register(name="gone_%d" % round_)
        hub._delete_dataset_({"Name": "gone_%d" % round_})
        suite.register("gone", result)
        suite.delete_registed_test("gone")
        suite.register("kept", result)
    versions = user.search_model_versions(max_results=10000)
    assert sorted(version.name for version in versions if version.name.startswith(("zoo", "exp", "hub", "kept"))) \
        == ["kept_0", "kept_1", "kept_2"]
    assert not any(version.name.startswith("gone") for version in versions)
    results = set(suite.list_registered_tests()["Id"])
    assert len(results) == 3
    listed = {version.run_id for version in versions} | results | set(users_runs)
    experiments = [found.experiment_id for found in user.search_experiments(view_type=ViewType.ALL)]
    active = {run.info.run_id for run in user.search_runs(experiments, max_results=10000)}
    assert active == listed
    folders = {path.parent.name for path in (mlflow_home / "mlruns").glob("*/*/artifacts")}
    assert folders <= listed
    # The user's own files stay where the client put them.
    for run_id in users_runs:
        assert [item.path for item in user.list_artifacts(run_id)] == ["notes.txt"]


def test_the_runs_that_earlier_deletes_left_go_at_the_next_opening(mlflow_home):
    """A store whose deletes kept their versions' runs (as earlier releases deleted) loses those
    runs and their files at its next opening, once: a listed version's run, a registration's that
    still stages and a user's run stay, also a user's run of their own experiment (or of the
    default one) that carries a staging tag copied from one of the gone runs."""
    from mlflow import MlflowClient
    from quorlin import ModelZoo
    from quorlin.models.wrappers.api import quorlin_sklearn_regressor
    from quorlin.utils._process_names import own_staging_name
    from quorlin.utils.mlflow import open_store
    from sklearn.linear_model import LinearRegression

    for name in ("ds", "gone_ds"):
        _split(name, 0).register(name=name)
    ds = _split("ds", 0)
    ds.load_registered_data("ds")
    zoo = ModelZoo(ds, experiment_name="ds:exp")
    model = quorlin_sklearn_regressor("lin", LinearRegression()).fit(ds.train_x, ds.train_y)
    for name in ("gone", "kept"):
        zoo.add_model(model, name=name)
        zoo.register(name)
    client = MlflowClient(tracking_uri="sqlite:///" + str(mlflow_home) + "/quorlin.db")
    gone = [client.get_model_version(name, "1").run_id for name in ("gone", "gone_ds")]
    kept = [client.get_model_version(name, "1").run_id for name in ("kept", "ds")]
    staging = own_staging_name()
    (mlflow_home / "staging" / staging).mkdir(parents=True)
    kept.append(client.create_run(zoo.experiment_id, tags={"quorlin.staging": staging}).info.run_id)
    kept.append(client.create_run(zoo.experiment_id, tags={"owner": "analyst"}).info.run_id)
    copied = dict(client.get_run(gone[0]).data.tags)
    for experiment_id in (client.create_experiment("mine"), "0"):
        kept.append(client.create_run(experiment_id, tags=copied).info.run_id)
    for name in ("gone", "gone_ds"):
        client.delete_registered_model(name)
    (mlflow_home / ".quorlin-runs-swept").unlink()
    open_store()
    assert [client.get_run(run_id).info.lifecycle_stage for run_id in gone] == ["deleted"] * 2
    assert [client.get_run(run_id).info.lifecycle_stage for run_id in kept] == ["active"] * 6
    folders = {path.parent.name for path in mlflow_home.glob("mlruns/*/*/artifacts")}
    assert not folders & set(gone) and set(kept[:2]) <= folders
    assert (mlflow_home / ".quorlin-runs-swept").exists()
