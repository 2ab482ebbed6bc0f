"""Model zoo registry against a real tracking store: register, list, load, delete."""
import os
import pickle

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression

from quorlin.data.local_dataset import LocalDataSet
from quorlin.models import QoDecisionTreeRegressor, QoRegressor, QoSKLearnRegressor
from quorlin.models.local_model_zoo import LocalModelZoo
from quorlin.utils.constants import QUORLIN_MODEL_TAG
from quorlin.utils.mlflow import get_mlflow_config
from quorlin.utils.registry import MODEL_MODULES_TAG, MODEL_VERSION_TAG


@pytest.fixture(scope="module")
def zoo(reg_ds):
    zoo = LocalModelZoo(reg_ds, experiment_name="zoo-registry")
    zoo.add_model(QoDecisionTreeRegressor(max_depth=2), name="m")
    zoo.add_model(QoSKLearnRegressor(estimator=LinearRegression()), name="lin")
    zoo.train_all(silent=True)
    return zoo


def _versions(zoo, name):
    return sorted(zoo.mlflow_client.search_model_versions("name='" + name + "'"), key=lambda v: int(v.version))


def _runs(zoo):
    return zoo.mlflow_client.search_runs([zoo.experiment_id], run_view_type=3)


def _artifacts(zoo, run_id):
    return [f.path for f in zoo.mlflow_client.list_artifacts(run_id)]


def test_register_twice_then_load_each_version(zoo, reg_ds):
    client = zoo.mlflow_client
    zoo.register("m")
    entry = client.get_registered_model("m")
    assert entry.tags == {"artifact_type": "quorlin_model", "experiment_id": zoo.experiment_id}
    (first,) = _versions(zoo, "m")
    # The modules that loading the model imports (outside the standard library).
    assert int(first.version) == 1 and first.tags == {"dataset": "reg-data", MODEL_VERSION_TAG: "True",
                                                      MODEL_MODULES_TAG: "dill,numpy,quorlin,sklearn"}
    assert first.source == zoo.experiment_id + "/" + first.run_id
    run = client.get_run(first.run_id)
    assert run.info.experiment_id == zoo.experiment_id
    assert run.info.status == "FINISHED"
    assert _artifacts(zoo, first.run_id) == ["m.pkl"]

    original = zoo.get_model("m")
    zoo.add_model(QoDecisionTreeRegressor(max_depth=5), name="m", replace=True)
    zoo.train("m")
    zoo.register("m")
    second = _versions(zoo, "m")[1]
    assert int(second.version) == 2 and second.run_id != first.run_id
    assert client.get_registered_model("m").tags == entry.tags

    X = reg_ds.get_X_y_data(dataset="test")[0]
    newest = zoo.load_registered_model("m")
    assert newest.name == "m-2"
    np.testing.assert_array_equal(newest.predict(X), zoo.get_model("m").predict(X))
    oldest = zoo.load_registered_model("m", version=1)
    assert oldest.name == "m-1"
    np.testing.assert_array_equal(oldest.predict(X), original.predict(X))
    assert "m-1" not in zoo.list_model_names()

    # The file format: dill on the way in, the standard pickle loader on the way out.
    _, _, folder = get_mlflow_config()
    path = "/".join([folder, zoo.experiment_id, first.run_id, "artifacts", "m.pkl"])
    with open(path, "rb") as file:
        assert type(pickle.load(file)) is QoDecisionTreeRegressor


def test_a_name_with_both_quote_kinds_registers_and_loads(zoo):
    name = "it's \"both\""
    zoo.register("m", register_name=name)
    zoo.register("lin", register_name=name)
    assert sorted(entry["version"] for entry in zoo.list_registered_models(name, format="list")) == [1, 2]
    assert zoo.load_registered_model(name).name == name + "-2"
    zoo.delete_registered_model(name, dataset="reg-data")
    assert name not in zoo.list_registered_models()["Name"].tolist()


@pytest.mark.parametrize(
    "tags, expected",
    [
        (["a", "b"], {"a": "a", "b": "b", "dataset": "reg-data", MODEL_VERSION_TAG: "True",
                      MODEL_MODULES_TAG: "dill,numpy,quorlin,sklearn"}),
        ({"dataset": "x", "k": 1}, {"dataset": "reg-data", "k": "1", MODEL_VERSION_TAG: "True",
                                    MODEL_MODULES_TAG: "dill,numpy,quorlin,sklearn"}),
    ],
)
def test_version_tags(zoo, tags, expected):
    register_name = "tagged-" + type(tags).__name__
    given = tags.copy()
    zoo.register("lin", register_name=register_name, tags=tags, description="note")
    (version,) = _versions(zoo, register_name)
    assert version.tags == expected and version.description == "note"
    assert tags == given


def test_register_name_writes_its_own_file(zoo):
    zoo.register("lin", register_name="prod")
    (version,) = _versions(zoo, "prod")
    assert _artifacts(zoo, version.run_id) == ["prod.pkl"]
    assert zoo.load_registered_model("prod").name == "prod-1"


def test_existing_run_receives_the_file(zoo):
    client = zoo.mlflow_client
    run_id = client.create_run(zoo.experiment_id).info.run_id
    before = len(_runs(zoo))
    zoo.register("lin", register_name="into-run", run_id=run_id)
    assert len(_runs(zoo)) == before
    (version,) = _versions(zoo, "into-run")
    assert version.run_id == run_id and version.source == zoo.experiment_id + "/" + run_id
    assert _artifacts(zoo, run_id) == ["into-run.pkl"]
    # A run handed in by the caller stays theirs to end.
    assert client.get_run(run_id).info.status == "RUNNING"


def test_runs_source_is_read_from_own_experiment(zoo):
    zoo._register_model("lin", zoo.get_model("lin"), register_name="via-runs", experiment_id=None)
    (version,) = _versions(zoo, "via-runs")
    assert version.source == "runs:/" + version.run_id
    assert zoo.mlflow_client.get_registered_model("via-runs").tags["experiment_id"] == "None"
    assert zoo.load_registered_model("via-runs").name == "via-runs-1"


def test_listing(zoo):
    # Registered here too: under several test workers, other tests of this module may run elsewhere.
    zoo.register("m")
    zoo.register("lin", register_name="listed")
    table = zoo.list_registered_models()
    assert list(table.columns) == ["Name", "Latest Version"]
    assert "listed" in table["Name"].tolist()
    versions = zoo.list_registered_models(name="listed")
    assert list(versions.columns) == ["Name", "Description", "Tags", "Version"]
    assert versions["Tags"].tolist() == [{"dataset": "reg-data"}]
    flat = zoo.list_registered_models(format="list", flat=True)
    assert {"listed", "m"} <= {entry["name"] for entry in flat}


def test_delete_by_dataset(zoo):
    zoo.register("lin", register_name="doomed")
    zoo.register("lin", register_name="doomed")
    zoo.delete_registered_model(name="doomed", dataset="other-data")
    assert len(_versions(zoo, "doomed")) == 2
    zoo.delete_registered_model(name="never-registered", dataset="reg-data")
    zoo.delete_registered_model(name="doomed", dataset="reg-data")
    assert _versions(zoo, "doomed") == []
    with pytest.raises(ValueError, match="^Cannot find registered model doomed.$"):
        zoo.load_registered_model("doomed")


def test_load_errors(zoo):
    with pytest.raises(ValueError, match="^Cannot find registered model nowhere.$"):
        zoo.load_registered_model("nowhere", version=1)
    zoo.register("lin", register_name="one-version")
    with pytest.raises(ValueError, match="^Cannot find version 9 of registered model one-version.$"):
        zoo.load_registered_model("one-version", version=9)
    # An entry of the zoo's without a version, as a registration stopped before it leaves.
    zoo.mlflow_client.create_registered_model("empty-entry", tags={"artifact_type": QUORLIN_MODEL_TAG})
    with pytest.raises(ValueError, match="^Registered model empty-entry has no version.$"):
        zoo.load_registered_model("empty-entry")


@pytest.mark.parametrize("register_name", ["../escape", "a/b", "a\\b", "..", ""])
def test_names_that_leave_the_folder_are_refused(zoo, register_name):
    before = len(_runs(zoo))
    with pytest.raises(ValueError, match="must not contain a path separator or '..'"):
        zoo.register("lin", register_name=register_name)
    with pytest.raises(ValueError, match="must not contain a path separator or '..'"):
        zoo.load_registered_model(register_name)
    assert len(_runs(zoo)) == before


def test_unknown_model_writes_nothing(zoo):
    before = len(_runs(zoo))
    with pytest.raises(ValueError) as refused:
        zoo.register("ghost")
    # The message names the models the zoo holds: the name meant is among them.
    assert str(refused.value).startswith("Model 'ghost' not found; the zoo holds 'm', 'lin' (")
    assert len(_runs(zoo)) == before


def test_name_of_a_registered_dataset_is_refused(zoo, module_mlflow_home):
    data = LocalDataSet(name="taken")
    data.load_dataframe(zoo.dataset.to_df())
    data.register("taken")
    before = len(_runs(zoo))
    with pytest.raises(ValueError) as refused:
        zoo.register("lin", register_name="taken")
    assert str(refused.value) == (
        "The name 'taken' already belongs to a registered data set; register the model under another name."
    )
    assert [int(v.version) for v in _versions(zoo, "taken")] == [1]
    assert zoo.mlflow_client.get_registered_model("taken").tags == {"artifact_type": "quorlin_dataset"}
    assert len(_runs(zoo)) == before


def test_failed_registration_leaves_nothing_behind(zoo):
    model = QoRegressor(predict_function=np.zeros_like)
    model.stream = (value for value in range(3))  # a generator cannot be serialised
    zoo.add_model(model, name="unsaveable")
    with pytest.raises(Exception):
        zoo.register("unsaveable")
    client = zoo.mlflow_client
    assert [m.name for m in client.search_registered_models("name='unsaveable'")] == []
    leftovers = [r for r in _runs(zoo) if r.info.lifecycle_stage == "active" and r.info.status == "RUNNING"
                 and not _artifacts(zoo, r.info.run_id)]
    assert leftovers == []

    # An entry that existed keeps its versions, and gets no half-written one.
    zoo.register("lin", register_name="kept")
    with pytest.raises(Exception):
        zoo.register("unsaveable", register_name="kept")
    assert [int(v.version) for v in _versions(zoo, "kept")] == [1]
    assert client.get_registered_model("kept").tags["artifact_type"] == "quorlin_model"


def test_zoo_without_dataset_cannot_register(module_mlflow_home):
    zoo = LocalModelZoo(None, experiment_name="zoo-no-data")
    # Fitted: an unfitted model is refused as such first.
    model = QoSKLearnRegressor(estimator=LinearRegression()).fit(np.arange(8.0).reshape(4, 2), np.arange(4.0))
    zoo.add_model(model, name="lin")
    with pytest.raises(ValueError, match="^The model zoo has no data set"):
        zoo.register("lin")
    assert zoo.mlflow_client.search_runs([zoo.experiment_id]) == []


def test_artefacts_live_under_the_tracking_home(zoo, module_mlflow_home):
    _, _, folder = get_mlflow_config()
    assert folder == str(module_mlflow_home) + "/mlruns"
    assert os.path.isdir(os.path.join(folder, zoo.experiment_id))
