"""Saving, registering, listing, loading and deleting data sets in a real MLflow SQLite store."""
import ast
import json
import os
import warnings

import numpy as np
import pandas as pd
import pytest

from quorlin.data.base import DataSetBase
from quorlin.utils.constants import QUORLIN_MODEL_TAG

from mlflow.exceptions import MlflowException

META_KEYS = ["name", "description", "tags", "version", "features", "feature_names", "feature_types",
             "train_idx", "test_idx", "inactive_sample_idx", "inactive_sample_idx_train",
             "inactive_sample_idx_test", "task_type", "active_before_role"]


def _frame(n=30, seed=0):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({
        "a": rng.normal(size=n), "b": rng.integers(0, 3, size=n),
        "w": rng.uniform(0.5, 1.5, size=n), "y": rng.normal(size=n),
    })


@pytest.fixture(scope="module")
def opened(module_mlflow_home, hooked_cls):
    """A factory of data sets opened on the module's store."""
    def make(name="toy", frame=None, experiment_name=None, cls=hooked_cls):
        kwargs = {} if experiment_name is None else {"experiment_name": experiment_name}
        ds = cls(name=name, **kwargs)
        ds._init_mlflow_settings()
        ds.load_dataframe(_frame() if frame is None else frame)
        return ds
    return make


def _artifact_dir(ds, name, version):
    run_id = ds.mlflow_client.get_model_version(name, str(version)).run_id
    uri = ds.mlflow_client.get_run(run_id).info.artifact_uri
    return uri[len("file://"):]


def _add_model(client, model_name, experiment_id, datasets):
    client.create_registered_model(
        model_name, tags={"artifact_type": QUORLIN_MODEL_TAG, "experiment_id": experiment_id})
    for dataset in datasets:
        client.create_model_version(model_name, "file:///nowhere", tags={"dataset": dataset})


def _model_datasets(client, model_name):
    try:
        versions = client.search_model_versions("name='" + model_name + "'")
    except MlflowException:
        return None
    return sorted(v.tags["dataset"] for v in versions)


def test_empty_store_listing(mlflow_home, hooked_cls):
    ds = hooked_cls()
    ds._init_mlflow_settings()
    table = ds.list_registered_data()
    assert table.empty and list(table.columns) == ["Name", "Latest Version", "Updated Time"]


def test_open_store_and_share_experiment(opened, module_mlflow_home):
    first = opened(experiment_name="shared-exp")
    second = opened(experiment_name="shared-exp")
    assert first.mlflow_tag == "quorlin_dataset" and first.experiment_name == "shared-exp"
    assert first.experiment_id == second.experiment_id
    experiment = first.mlflow_client.get_experiment(first.experiment_id)
    # The store keeps the flag in its own text form ("1" for SQLite).
    assert experiment.tags["register_purpose"] in ("True", "1")
    assert experiment.artifact_location.endswith(str(module_mlflow_home) + "/mlruns/" + first.experiment_id)
    run_id = first._get_mlflow_run_id_()
    assert first._get_mlflow_run_id_() == run_id
    assert first.mlflow_client.get_run(run_id).info.experiment_id == first.experiment_id


def test_register_writes_the_format(opened):
    ds = opened(name="toy")
    ds.register("fmt", description="first", tags={"owner": "me"})
    client = ds.mlflow_client
    assert client.get_registered_model("fmt").tags == {"artifact_type": "quorlin_dataset"}
    version = client.get_model_version("fmt", "1")
    assert version.description == "first" and version.source == "runs:/" + version.run_id
    assert version.tags["splitted"] == "False" and version.tags["dataset"] == "fmt"
    assert version.tags["owner"] == "me"
    assert ast.literal_eval(version.tags["data_splits"]) == {"main": 30}
    folder = _artifact_dir(ds, "fmt", 1)
    assert folder.endswith(os.path.join(ds.experiment_id, version.run_id, "artifacts"))
    assert sorted(os.listdir(folder)) == ["fmt-data.csv", "fmt-raw-data.csv", "fmt-tables.zip", "fmt.json",
                                          "fmt.pkl"]
    with open(os.path.join(folder, "fmt.json")) as file:
        text = file.read()
    assert "\n" not in text and text.isascii()
    meta = json.loads(text)
    assert list(meta) == META_KEYS
    assert meta["name"] == "toy" and meta["version"] == 1 and meta["description"] == "first"
    assert meta["tags"] == {"splitted": False, "dataset": "fmt", "data_splits": {"main": 30}, "owner": "me"}
    raw = pd.read_csv(os.path.join(folder, "fmt-raw-data.csv"))
    pd.testing.assert_frame_equal(raw, ds.raw_data)
    assert ds.version == 1 and ds.meta_info.description == "first"
    assert ds.list_registered_data("fmt")["Version"].tolist() == [1]

    with pytest.raises(ValueError) as info:
        ds.register("fmt")
    assert str(info.value) == ('Register name is exist, set argument "override" to True to replace existing '
                               "registered dataset: 'fmt' is the name of a registered data set (its newest version "
                               "is 1); ds.register(name='fmt', override=True) registers this data set as its "
                               "version 2 (and deletes the registered models trained on the data set of that "
                               "name), or give another name.")
    ds.register(tags={"dataset": "other"}, override=True, name="fmt")
    assert ds.version == 2
    second = client.get_model_version("fmt", "2")
    assert second.tags["dataset"] == "other" and second.run_id != version.run_id
    with open(os.path.join(_artifact_dir(ds, "fmt", 2), "fmt.json")) as file:
        assert json.load(file)["version"] == 2
    assert sorted(ds.list_registered_data("fmt")["Version"].tolist()) == [1, 2]


def test_register_without_name_uses_data_set_name(opened):
    ds = opened(name="own-name")
    ds.register()
    assert "own-name" in ds.list_registered_data()["Name"].tolist()


def _full_data_set(opened):
    frame = _frame(40).rename(columns={"b": "Data-Name"})
    ds = opened(name="rich", frame=frame)
    ds.set_sample_weight("w")
    ds.set_inactive_features(["Data-Name"])
    ds.set_inactive_samples("main", np.array([0, 1]))
    ds.set_random_split(random_state=4)
    ds.set_inactive_samples("train", np.array([0]))
    ds.set_protected_data(pd.DataFrame({"g": np.arange(40) % 2}))
    ds.set_raw_extra_data("oot", frame.iloc[:6])
    ds.set_raw_extra_data("2024", frame.iloc[6:10].to_numpy())
    ds.set_protected_extra_data("oot", pd.DataFrame({"g": np.arange(6)}))
    ds.set_protected_extra_data("2024", pd.DataFrame({"g": np.arange(4) + 10}))
    ds.pipeline_state = {"raw_meta_info": None, "pending_steps": ["scale"], "executed_steps": ["impute"]}
    return ds


def test_register_and_load_a_full_data_set(opened):
    ds = _full_data_set(opened)
    columns_before = {key: list(t.columns) for key, t in ds.raw_extra_data.items()}
    ds.register("full", description="all parts", tags={"k": [1, 2]})
    tags = ds.mlflow_client.get_model_version("full", "1").tags
    assert tags["splitted"] == "True"
    # Train and test count their own (active) rows, not the whole table.
    assert ast.literal_eval(tags["data_splits"]) == {
        "main": 40, "train": ds.train_idx.size, "test": ds.test_idx.size, "oot": 6, "2024": 4}
    assert ds.train_idx.size == len(ds.raw_train_idx) - 1
    folder = _artifact_dir(ds, "full", 1)
    stacked = pd.read_csv(os.path.join(folder, "full-raw-extra-data.csv"))
    assert list(stacked.columns)[-1] == "Data-Name-1"
    assert stacked["Data-Name-1"].astype(str).tolist() == ["oot"] * 6 + ["2024"] * 4
    assert {key: list(t.columns) for key, t in ds.raw_extra_data.items()} == columns_before
    assert "Data-Name-1" not in ds.protected_extra_data["oot"].columns

    back = opened(name="somebody")
    back._built_in_ = True
    back.load_registered_data("full")
    assert back.name == "full" and back.is_built_in() is False
    assert back.raw_train_idx == ds.raw_train_idx and back.raw_test_idx == ds.raw_test_idx
    assert back.inactive_sample_idx == [0, 1] and back.inactive_sample_idx_train == ds.inactive_sample_idx_train
    assert back.sample_weight_name == "w" and back.feature_names == ["a"] and back.target_feature_name == "y"
    assert back.meta_info.description == "all parts" and back.meta_info.tags["k"] == [1, 2] and back.version == 1
    assert back.get_extra_data_list() == ["oot", "2024"]
    for split in ("oot", "2024"):
        assert list(back.raw_extra_data[split].columns) == list(ds.raw_data.columns)
        assert list(back.extra_data[split].index) == list(range(ds.raw_extra_data[split].shape[0]))
        np.testing.assert_allclose(back.get_X_y_data(split)[0], ds.get_X_y_data(split)[0])
        np.testing.assert_array_equal(back.get_protected_data(split), ds.get_protected_data(split))
    np.testing.assert_array_equal(back.get_protected_data("train"), ds.get_protected_data("train"))
    assert back._DataSetBase__data is not back._DataSetBase__raw_data
    pd.testing.assert_frame_equal(back.data, ds.data)
    assert back.pipeline_state["executed_steps"] == ["impute"]


def test_a_loaded_version_reads_its_extra_split_of_dates_in_the_main_tables_format(opened):
    days = pd.Series(pd.date_range("2021-01-01", periods=30, freq="5D"))
    early = pd.Series(pd.date_range("2023-01-01", periods=12, freq="MS")) + pd.Timedelta(days=4)
    frame = pd.DataFrame({"d": days.dt.strftime("%d/%m/%Y"), "y": np.arange(30.0)})
    ds = opened(name="days", frame=frame)
    # Every day of the extra split is 12 or less: on its own it would read month first.
    ds.set_raw_extra_data("early", pd.DataFrame({"d": early.dt.strftime("%d/%m/%Y"), "y": np.arange(12.0)}))
    ds.register("days")
    back = opened()
    back.load_registered_data("days")
    assert back.feature_types == ["date"]
    for split, expected in (("main", days), ("early", early)):
        pd.testing.assert_index_equal(pd.DatetimeIndex(back.get_data(split)[:, 0]), pd.DatetimeIndex(expected))


def test_load_a_chosen_version(opened):
    ds = opened(name="v", frame=_frame(10))
    ds.register("ver")
    ds.load_dataframe(_frame(12, seed=1))
    ds.register("ver", override=True)
    back = opened()
    back.load_registered_data("ver", version=1)
    assert back.version == 1 and back.raw_data.shape[0] == 10
    back.load_registered_data("ver")
    assert back.version == 2 and back.raw_data.shape[0] == 12


def test_a_name_with_both_quote_kinds_registers_and_loads(opened):
    name = "it's \"both\""
    ds = opened(name="q", frame=_frame(10))
    ds.register(name)
    ds.load_dataframe(_frame(12, seed=1))
    ds.register(name, override=True)
    opened(frame=_frame(5)).register(name + " ")  # a neighbour that an inexact match would find
    assert sorted(ds.list_registered_data(name)["Version"].tolist()) == [1, 2]
    back = opened()
    back.load_registered_data(name)
    assert back.name == name and back.version == 2 and back.raw_data.shape[0] == 12


def _snapshot(ds):
    # The stored tables themselves: a failed load keeps the very same ones.
    return (ds.name, ds._DataSetBase__raw_data, ds._DataSetBase__data, ds.meta_info,
            dict(ds._DataSetBase__extra_data), ds.pipeline_state)


def test_failed_loads_leave_the_data_set_as_it_was(opened):
    from quorlin.utils.mlflow import get_mlflow_home

    source = opened(name="src")
    source.register("breaks")
    folder = _artifact_dir(source, "breaks", 1)
    for file in ("breaks-data.csv", "breaks-tables.zip"):
        os.remove(os.path.join(folder, file))
    target = opened(name="keep")
    target.set_raw_extra_data("oot", target.raw_data.iloc[:3])
    before = _snapshot(target)

    def as_registered_before_the_archive():
        # Without its archive and the run's record of it, a registration is read from its CSV files.
        source.mlflow_client.delete_tag(source.mlflow_client.get_model_version("breaks", "1").run_id,
                                        "quorlin.tables")
        target.load_registered_data("breaks")

    cases = [
        (lambda: target.load_registered_data("never-registered"), ValueError,
         "Cannot find registered dataset never-registered."),
        (lambda: target.load_registered_data("breaks", version=7), ValueError,
         "Cannot find registered dataset version 7."),
        (lambda: target.load_registered_data("breaks"), ValueError,
         "The stored copy of the data set 'breaks', version 1, is missing: its files were looked for at "
         + repr(os.path.join(folder, "breaks-tables.zip")) + ", which does not exist, so nothing was loaded. "
         "The store in " + repr(get_mlflow_home()) + " keeps its artefacts in its folder 'mlruns' (a store "
         "moved or copied to another folder takes that folder with it)."),
        (as_registered_before_the_archive, FileNotFoundError, None),
    ]
    for call, error, message in cases:
        with pytest.raises(error) as info:
            call()
        if message is not None:
            assert str(info.value) == message
        after = _snapshot(target)
        assert all(a is b for a, b in zip(before[1:4], after[1:4])) and after[0] == "keep"
        assert after[4] == before[4] and after[5] is before[5]


def test_load_from_another_experiment(opened):
    elsewhere = opened(name="x", experiment_name="other-experiment")
    elsewhere.set_random_split()
    elsewhere.register("cross")
    here = opened()
    assert here.experiment_id != elsewhere.experiment_id
    here.load_registered_data("cross")
    assert here.raw_train_idx == elsewhere.raw_train_idx
    pd.testing.assert_frame_equal(here.raw_data, elsewhere.raw_data)


@pytest.mark.parametrize("bad", ["a/b", "..", "../up", "a\\b", "x..y", ""])
def test_names_that_are_paths_are_refused(opened, bad):
    ds = opened()
    guard = "guard-" + str(abs(hash(bad)))
    _add_model(ds.mlflow_client, guard, ds.experiment_id, [bad])
    for call in (lambda: ds.register(bad), lambda: ds.load_registered_data(bad),
                 lambda: ds.delete_registered_data(bad)):
        with pytest.raises(ValueError, match="Invalid register name"):
            call()
    assert _model_datasets(ds.mlflow_client, guard) == [bad]
    assert bad not in ds.list_registered_data()["Name"].tolist()


def test_failed_registration_deletes_nothing(opened):
    plain = opened(name="plain", cls=DataSetBase)
    _add_model(plain.mlflow_client, "model-of-broken", plain.experiment_id, ["broken"])
    with pytest.raises(AttributeError):
        plain.register("broken", description="d", tags={"t": 1})
    assert _model_datasets(plain.mlflow_client, "model-of-broken") == ["broken"]
    assert "broken" not in plain.list_registered_data()["Name"].tolist()
    assert plain.version == 1 and plain.meta_info.tags is None and plain.meta_info.description is None


def _runs(ds):
    from mlflow.entities import ViewType

    return {run.info.run_id: run.info for run in
            ds.mlflow_client.search_runs([ds.experiment_id], run_view_type=ViewType.ALL)}


def test_registration_runs_end_with_their_registration(opened):
    ds = opened(name="ends")
    ds.register()
    run = ds.mlflow_client.get_run(ds.mlflow_client.get_model_version("ends", "1").run_id).info
    assert (run.status, run.lifecycle_stage) == ("FINISHED", "active") and run.end_time is not None
    # A failed registration ends its run as failed, and removes it.
    plain = opened(name="plain-ends", cls=DataSetBase)
    before = _runs(plain)
    with pytest.raises(AttributeError):
        plain.register("never-ends")
    new = [info for run_id, info in _runs(plain).items() if run_id not in before]
    assert [(info.status, info.lifecycle_stage) for info in new] == [("FAILED", "deleted")]
    # Its tables were in place when it failed: they go with it, and so does its staging folder.
    assert not os.path.exists(new[0].artifact_uri[len("file://"):])
    assert os.listdir(os.path.join(os.environ["MLFLOW_HOME"], "staging")) == []


def test_related_models_are_deleted_after_registration(opened):
    from quorlin.utils._warning import QuorlinWarning

    ds = opened()
    client = ds.mlflow_client
    _add_model(client, "mixed-model", ds.experiment_id, ["rel", "other"])
    _add_model(client, "only-rel-model", ds.experiment_id, ["rel", "rel"])
    # Models of any experiment go, and the registration says which: by the experiments a user
    # made, not by the toolkit's own (the data set's experiment here).
    elsewhere = client.create_experiment("elsewhere")
    _add_model(client, "elsewhere-model", elsewhere, ["rel"])
    _add_model(client, "unrelated-model", elsewhere, ["other"])
    with pytest.warns(QuorlinWarning) as said:
        ds.register("rel")
    assert [str(warning.message) for warning in said] == [
        "Registering the data set 'rel' deleted 4 registered model versions trained on a data set of that name, "
        "in every experiment of the store: 'elsewhere-model' version 1 of the experiment 'elsewhere'; "
        "'mixed-model' version 1 and 'only-rel-model' versions 1 and 2 registered from no experiment."]
    assert said[0].filename == __file__
    assert _model_datasets(client, "mixed-model") == ["other"]
    assert _model_datasets(client, "unrelated-model") == ["other"]
    assert {"only-rel-model", "elsewhere-model"}.isdisjoint(m.name for m in client.search_registered_models())
    assert ds.list_registered_data("rel")["Version"].tolist() == [1]
    # Nothing to delete, nothing said.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ds.register("rel", override=True)


def test_name_of_a_registered_model_is_refused(opened):
    ds = opened()
    client = ds.mlflow_client
    _add_model(client, "shared-name", ds.experiment_id, ["another"])
    runs_before = len(client.search_runs([ds.experiment_id]))
    with pytest.raises(ValueError, match="^The name 'shared-name' already belongs to a registered model; "
                                         "register the data set under another name.$"):
        ds.register("shared-name")
    versions = client.search_model_versions("name='shared-name'")
    assert [int(v.version) for v in versions] == [1]
    assert client.get_registered_model("shared-name").tags["artifact_type"] == QUORLIN_MODEL_TAG
    assert len(client.search_runs([ds.experiment_id])) == runs_before


def test_delete_registered_data(opened):
    ds = opened()
    ds.register("gone")
    ds.delete_registered_data("gone")
    assert "gone" not in ds.list_registered_data()["Name"].tolist()
    with pytest.raises(ValueError, match="^Cannot find registered dataset gone.$"):
        ds.load_registered_data("gone")
    ds.register("gone")
    assert "gone" in ds.list_registered_data()["Name"].tolist()
    with pytest.raises(ValueError, match="^Cannot find registered dataset never-there.$"):
        ds.delete_registered_data("never-there")


def test_version_number_taken_meanwhile_is_written_right(opened):
    ds = opened(name="renumbered")
    ds.register()
    # A version the store no longer shows still holds its number: the next is 2, not 1.
    ds.mlflow_client.delete_model_version(name="renumbered", version="1")
    ds.register(override=True)
    assert ds.version == 2
    with open(os.path.join(_artifact_dir(ds, "renumbered", 2), "renumbered.json")) as handle:
        assert json.load(handle)["version"] == 2
    loaded = opened(name="reader")
    loaded.load_registered_data("renumbered")
    assert loaded.version == 2


def test_preprocessed_table_is_its_own_frame_after_load(opened):
    ds = opened(name="shared-layers")
    ds.set_raw_extra_data("oot", _frame(8, seed=3))
    ds.register()
    folder = _artifact_dir(ds, "shared-layers", 1)
    for raw, data in (("-raw-data.csv", "-data.csv"), ("-raw-extra-data.csv", "-extra-data.csv")):
        with open(os.path.join(folder, "shared-layers" + raw), "rb") as first, \
                open(os.path.join(folder, "shared-layers" + data), "rb") as second:
            assert first.read() == second.read()
    loaded = opened(name="reader")
    loaded.load_registered_data("shared-layers")
    assert loaded._DataSetBase__data is not loaded._DataSetBase__raw_data
    pd.testing.assert_frame_equal(loaded.data, loaded.raw_data)
    loaded._DataSetBase__data.iloc[0, 0] = 1e9
    assert loaded.raw_data.iloc[0, 0] != 1e9
    assert loaded._DataSetBase__extra_data["oot"] is not loaded._DataSetBase__raw_extra_data["oot"]
    pd.testing.assert_frame_equal(loaded.extra_data["oot"], loaded.raw_extra_data["oot"])
