"""A column that loses a role (the sample weight moved or cleared, another target) is what it was
before the role: a data set after the change equals a fresh one built with the intended roles."""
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
    "target changed, none inactive before": ([_target("y2")], [_target("y2")]),
}


def _state(ds):
    return {
        "features": ds.feature_names,
        "roles": (ds.target_feature_name, ds.sample_weight_name, ds.task_type),
        "train_x": np.asarray(ds.train_x),
        "train_y": np.ravel(ds.train_y),
        "train_sample_weight": ds.train_sample_weight,
    }


@pytest.mark.parametrize("change", list(CHANGES), ids=list(CHANGES))
def test_a_role_change_ends_as_a_data_set_built_with_the_intended_roles(change):
    steps, intended = CHANGES[change]
    after, fresh = _state(_dataset(steps)), _state(_dataset(intended))
    assert after["features"] == fresh["features"] and after["roles"] == fresh["roles"]
    for key in ("train_x", "train_y", "train_sample_weight"):
        np.testing.assert_array_equal(after[key], fresh[key])


def test_a_weight_that_came_in_as_the_weight_is_no_feature_once_released(mlflow_home):
    from quorlin import DataSet

    ds = _dataset([_weight("w1")])
    ds.register(name="weighted")
    loaded = DataSet(name="reader")
    loaded.load_registered_data("weighted")
    assert loaded.sample_weight_name == "w1"
    loaded.set_sample_weight("w2")
    assert "w1" not in loaded.feature_names and "w2" not in loaded.feature_names
    loaded.set_sample_weight(None)
    # w2 was a feature before it became the weight.
    assert loaded.feature_names == ["x1", "x2", "x3", "c", "w2", "y2"]


def test_a_released_target_stays_a_feature_as_it_was_before():
    from quorlin.data.meta_info import DataMetaInfo

    meta = DataMetaInfo(feature_names=["a", "b", "y"], feature_types=["numerical"] * 3)
    meta.set_target_feature("a")
    assert meta.feature_names == ["b", "y"]
    meta.get_feature("b").deactivate()
    meta.set_target_feature("b")
    # "a" was active before it was the target; "b" inactive.
    assert meta.feature_names == ["a", "y"]
    meta.set_target_feature(None)
    assert meta.feature_names == ["a", "y"] and not meta.get_feature("b").is_active()
