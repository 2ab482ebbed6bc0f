"""A column that loses a role (the target, the sample weight, the prediction columns, moved or
cleared) is what it was before the role, and inactive when it came in holding it: a data set after
the change equals a fresh one built with the intended roles, also once registered and loaded back."""
import json
import os

import numpy as np
import pandas as pd
import pytest


def _frame(n=60, seed=0):
    rng = np.random.RandomState(seed)
    x = rng.normal(size=(n, 3))
    return pd.DataFrame({"x1": x[:, 0], "x2": x[:, 1], "x3": x[:, 2],
                         "c": np.where(x[:, 0] > 0, "hi", "lo"),
                         "w1": rng.uniform(0.5, 2.0, n), "w2": rng.uniform(0.5, 2.0, n),
                         "y2": (x[:, 1] > 0).astype(int), "y": (x[:, 0] + x[:, 2] > 0).astype(int)})


def _dataset(steps=()):
    from quorlin import DataSet

    ds = DataSet(name="roles")
    ds.load_dataframe(_frame())
    ds.set_random_split(test_ratio=0.3, random_state=0)
    for step in steps:
        step(ds)
    return ds


def _inactive(*names):
    return lambda ds: ds.set_inactive_features(list(names))


def _weight(name):
    return lambda ds: ds.set_sample_weight(name)


def _target(name):
    return lambda ds: ds.set_target(name)


def _active(*names):
    return lambda ds: ds.set_active_features(list(names))


def _prediction(name):
    return lambda ds: ds.set_prediction(name)


def _proba(name):
    return lambda ds: ds.set_prediction_proba(name)


def _one_hot(ds):
    # A run that changes the columns rebuilds the column records.
    ds.encode_categorical(features=["c"], method="onehot")
    ds.preprocess()


# (steps a user takes, steps that build the intended data set at once)
CHANGES = {
    "weight to weight, both inactive before": (
        [_inactive("w1", "w2"), _weight("w1"), _weight("w2")], [_inactive("w1", "w2"), _weight("w2")]),
    "weight to weight, none inactive before": ([_weight("w1"), _weight("w2")], [_weight("w2")]),
    "weight to weight and back": (
        [_inactive("w1", "w2"), _weight("w1"), _weight("w2"), _weight("w1")], [_inactive("w1", "w2"), _weight("w1")]),
    "weight cleared, inactive before": ([_inactive("w1"), _weight("w1"), _weight(None)], [_inactive("w1")]),
    "weight cleared, none inactive before": ([_weight("w1"), _weight(None)], []),
    "weight given again": ([_inactive("w1"), _weight("w1"), _weight("w1"), _weight(None)], [_inactive("w1")]),
    "weight to weight across a run that rebuilds the columns": (
        [_inactive("w1", "w2"), _weight("w1"), _one_hot, _weight("w2")], [_inactive("w1", "w2"), _one_hot, _weight("w2")]),
    "target to target and back across a run that rebuilds the columns": (
        [_inactive("y2"), _target("y2"), _one_hot, _target("y")], [_inactive("y2"), _one_hot]),
    "features chosen while a column is the weight": (
        [_weight("w1"), _active("x1", "x2"), _weight("w2")], [_active("x1", "x2"), _weight("w2")]),
    "target to target and back, inactive before": (
        [_inactive("y2"), _target("y2"), _target("y")], [_inactive("y2")]),
    "target changed after the features were chosen": (
        [_active("x1", "x2", "x3"), _target("y2")], [_target("y2"), _active("x1", "x2", "x3")]),
    # The last column of a loaded table came in as the target: an old label is no input.
    "loaded target moved": ([_target("y2")], [_target("y2"), _inactive("y")]),
    "loaded target cleared": ([_target(None)], [_target(None), _inactive("y")]),
    "loaded target listed in the features before the switch": (
        [_active("x1", "x2", "c", "y"), _target("y2")], [_target("y2"), _active("x1", "x2", "c", "y")]),
    "loaded target left out of the features before the switch": (
        [_active("x1", "x2", "c"), _target("y2")], [_target("y2"), _active("x1", "x2", "c")]),
    "a feature made the target, then another": ([_target("x3"), _target("y2")], [_target("y2"), _inactive("y")]),
    "an inactive column made the target and cleared": (
        [_inactive("x3"), _target("x3"), _target(None)],
        [_target(None), _inactive("x3", "y"), lambda ds: ds.set_task_type("Regression")]),
    "loaded target moved across a run that rebuilds the columns": (
        [_one_hot, _target("y2")], [_one_hot, _target("y2"), _inactive("y")]),
    "prediction cleared, a feature before": ([_prediction("x3"), _prediction(None)], []),
    "prediction moved, inactive before": (
        [_inactive("x3"), _prediction("x3"), _prediction("x2")], [_inactive("x3"), _prediction("x2")]),
    "predicted probability moved, inactive before": (
        [_inactive("w1", "w2"), _proba("w1"), _proba("w2")], [_inactive("w1", "w2"), _proba("w2")]),
    "prediction switched off while it holds the role, then cleared": (
        [_prediction("x3"), _inactive("x3"), _prediction(None)], [_inactive("x3")]),
    "predicted probability cleared after the features were chosen with it": (
        [_proba("w1"), _active("x1", "x2", "w1"), _proba(None)], [_active("x1", "x2", "w1")]),
}


def _state(ds):
    return {
        "features": ds.feature_names,
        "roles": (ds.target_feature_name, ds.sample_weight_name, ds.prediction_name, ds.prediction_proba_name,
                  ds.task_type),
        "train_x": np.asarray(ds.train_x),
        "train_y": None if ds.target_feature_name is None else np.ravel(ds.train_y),
        "train_sample_weight": ds.train_sample_weight,
    }


def _assert_same(data_set, fresh_data_set):
    after, fresh = _state(data_set), _state(fresh_data_set)
    assert after["features"] == fresh["features"] and after["roles"] == fresh["roles"]
    for key in ("train_x", "train_y", "train_sample_weight"):
        np.testing.assert_array_equal(after[key], fresh[key])


@pytest.mark.parametrize("change", list(CHANGES), ids=list(CHANGES))
def test_a_role_change_ends_as_a_data_set_built_with_the_intended_roles(change):
    steps, intended = CHANGES[change]
    _assert_same(_dataset(steps), _dataset(intended))


# (steps before the registration, steps on the data set loaded back, steps that build the intended
# data set at once): what a column was before its role is kept in the store.
LOADED_BACK = {
    "loaded target moved": ([], [_target("y2")], [_target("y2"), _inactive("y")]),
    "a feature made the target, then another": ([_target("x3")], [_target("y2")], [_target("y2"), _inactive("y")]),
    "loaded target listed in the features before the registration": (
        [_active("x1", "x2", "x3", "y")], [_target("y2")], [_target("y2"), _active("x1", "x2", "x3", "y")]),
    "weight cleared, a feature before": ([_weight("w1")], [_weight(None)], []),
    "weight moved, inactive before": (
        [_inactive("w1", "w2"), _weight("w1")], [_weight("w2")], [_inactive("w1", "w2"), _weight("w2")]),
    "weight moved, inactive before a run that rebuilds the columns": (
        [_inactive("w1", "w2"), _weight("w1"), _one_hot], [_weight("w2")],
        [_inactive("w1", "w2"), _one_hot, _weight("w2")]),
    "prediction cleared, a feature before": ([_prediction("x3")], [_prediction(None)], []),
}


@pytest.fixture(scope="module")
def registered(module_mlflow_home):
    """A factory: the data set built with ``steps``, registered under ``name`` and loaded back."""
    from quorlin import DataSet

    def register_and_load(name, steps):
        _dataset(steps).register(name=name)
        loaded = DataSet(name="reader")
        loaded.load_registered_data(name)
        return loaded

    return register_and_load


@pytest.mark.parametrize("change", list(LOADED_BACK), ids=list(LOADED_BACK))
def test_a_role_change_on_a_data_set_loaded_back_ends_as_one_built_with_the_intended_roles(registered, change):
    before, after, intended = LOADED_BACK[change]
    loaded = registered("roles-" + str(list(LOADED_BACK).index(change)), before)
    for step in after:
        step(loaded)
    _assert_same(loaded, _dataset(intended))


def test_a_registration_stored_before_the_states_were_kept_releases_its_holders_inactive(registered):
    from quorlin import DataSet

    loaded = registered("roles-older", [_weight("w1"), _target("x3")])
    # Such a record lacks what each holder was: it holds only the columns' flags.
    run_id = loaded.mlflow_client.get_model_version("roles-older", "1").run_id
    folder = loaded.mlflow_client.get_run(run_id).info.artifact_uri[len("file://"):]
    path = os.path.join(folder, "roles-older.json")
    with open(path) as handle:
        document = json.load(handle)
    assert document.pop("active_before_role") == {"target": True, "sample_weight": True}
    with open(path, "w") as handle:
        json.dump(document, handle)
    older = DataSet(name="reader")
    older.load_registered_data("roles-older")
    older.set_sample_weight(None)
    older.set_target("y")
    assert older.feature_names == ["x1", "x2", "c", "w2", "y2"]


def test_a_released_target_is_what_it_was_before():
    from quorlin.data.meta_info import DataMetaInfo

    meta = DataMetaInfo(feature_names=["a", "b", "y"], feature_types=["numerical"] * 3)
    meta.set_target_feature("a")
    # y came in as the target.
    assert meta.feature_names == ["b"]
    meta.get_feature("b").deactivate()
    meta.set_target_feature("b")
    # "a" was active before it was the target; "b" inactive.
    assert meta.feature_names == ["a"]
    meta.set_target_feature(None)
    assert meta.feature_names == ["a"] and not meta.get_feature("b").is_active()


def test_what_a_holder_was_before_its_role_goes_through_the_json_form(tmp_path):
    from quorlin.data.meta_info import DataMetaInfo

    meta = DataMetaInfo(feature_names=["a", "b", "p", "y"], feature_types=["numerical"] * 4)
    meta.get_feature("b").deactivate()
    meta.set_sample_weight("b")
    meta.set_prediction("p")
    path = tmp_path / "meta.json"
    path.write_text(json.dumps(meta.to_dict()))
    back = DataMetaInfo.from_json(path)
    assert back.to_dict()["active_before_role"] == {"sample_weight": False, "prediction": True}
    back.set_sample_weight(None)
    back.set_prediction(None)
    back.set_target_feature("a")
    assert back.feature_names == ["p"]
    # A record written before these states were kept (no such key) is read, its holders
    # counting as having come in with their roles.
    document = meta.to_dict()
    del document["active_before_role"]
    path.write_text(json.dumps(document))
    older = DataMetaInfo.from_json(path)
    older.set_prediction(None)
    assert older.feature_names == ["a"]
