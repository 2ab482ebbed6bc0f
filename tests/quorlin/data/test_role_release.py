"""A column that loses a role (moved or cleared): a former target is inactive, whatever it was
before, and the move says so; a weight or prediction column is what it was before the role, and
inactive when it came in holding it. A data set after the change equals a fresh one built with the
intended roles, also once registered and loaded back, with the label first, in the middle or last."""
import ast
import re
import warnings

import json
import os

import numpy as np
import pandas as pd
import pytest

from quorlin.utils._warning import QuorlinWarning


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
    # Each move of the target warns (tested on its own below).
    return lambda ds: _moved(ds, name)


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
    # A former target is never made a feature, also when it was listed while it held the role.
    "loaded target listed in the features before the switch": (
        [_active("x1", "x2", "c", "y"), _target("y2")], [_target("y2"), _active("x1", "x2", "c")]),
    "loaded target left out of the features before the switch": (
        [_active("x1", "x2", "c"), _target("y2")], [_target("y2"), _active("x1", "x2", "c")]),
    "a feature made the target, then another": (
        [_target("x3"), _target("y2")], [_target("y2"), _inactive("y", "x3")]),
    "a feature made the target and cleared": (
        [_target("x3"), _target(None)],
        [_target(None), _inactive("y", "x3"), lambda ds: ds.set_task_type("Regression")]),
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
    "a feature made the target, then another": (
        [_target("x3")], [_target("y2")], [_target("y2"), _inactive("y", "x3")]),
    "loaded target listed in the features before the registration": (
        [_active("x1", "x2", "x3", "y")], [_target("y2")], [_target("y2"), _active("x1", "x2", "x3")]),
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
    # (A former target is inactive whatever it was: its state is not kept.)
    assert document.pop("active_before_role") == {"sample_weight": True}
    with open(path, "w") as handle:
        json.dump(document, handle)
    older = DataSet(name="reader")
    older.load_registered_data("roles-older")
    older.set_sample_weight(None)
    _moved(older, "y")
    assert older.feature_names == ["x1", "x2", "c", "w2", "y2"]


def test_a_released_target_is_inactive_whatever_it_was_before():
    from quorlin.data.meta_info import DataMetaInfo

    meta = DataMetaInfo(feature_names=["a", "b", "c", "y"], feature_types=["numerical"] * 4)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        meta.set_target_feature("a")
        # y came in as the target.
        assert meta.feature_names == ["b", "c"]
        meta.get_feature("b").deactivate()
        meta.set_target_feature("b")
        # "a" was a feature before it was the target, "b" inactive: neither is one now.
        assert meta.feature_names == ["c"]
        meta.set_target_feature(None)
        assert meta.feature_names == ["c"] and not meta.get_feature("b").is_active()
        # A record unpickled from an older release may hold the target's former state.
        meta.set_target_feature("c")
        meta._active_states()["target"] = True
        meta.set_target_feature(None)
    assert meta.feature_names == []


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
    with pytest.warns(QuorlinWarning, match="^'y' is no longer the target"):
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


# ---------------------------------------------------------------------- the label in any place

def _labelled(position, n=80, seed=1):
    """x1, x2, x3 and a second 0/1 column y2, with the label y first, in the middle or last:
    loading makes the last column the target (y2 unless y is last)."""
    rng = np.random.RandomState(seed)
    x = rng.normal(size=(n, 3))
    columns = {"x1": x[:, 0], "x2": x[:, 1], "x3": x[:, 2], "y2": (x[:, 1] > 0).astype(int),
               "y": (x[:, 0] + x[:, 2] > 0).astype(int)}
    order = ["x1", "x2", "x3", "y2"]
    order.insert({"first": 0, "middle": 2, "last": 4}[position], "y")
    return pd.DataFrame(columns)[order]


def _loaded(source, position, tmp_path):
    from quorlin import DataSet

    frame = _labelled(position)
    ds = DataSet(name="placed")
    if source == "CSV":
        path = tmp_path / "placed.csv"
        frame.to_csv(path, index=False)
        ds.load_csv(str(path))
    else:
        ds.load_dataframe(frame)
    ds.set_random_split(test_ratio=0.3, random_state=0)
    if source == "registered and loaded back":
        name = "placed-" + position
        ds.register(name=name)
        ds = DataSet(name="reader")
        ds.load_registered_data(name)
    return ds, list(frame.columns)


def _moved(ds, target):
    """``set_target(target)``, with the toolkit's warnings it gives."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ds.set_target(target)
    return [str(w.message) for w in caught if issubclass(w.category, QuorlinWarning)]


def _said_call(message):
    """The names the warning's set_inactive_features call lists."""
    return ast.literal_eval(re.search(r"set_inactive_features\((\[.*?\])\) makes it a feature", message).group(1))


@pytest.mark.parametrize("position", ["first", "middle", "last"])
@pytest.mark.parametrize("source", ["frame", "CSV", "registered and loaded back"])
def test_a_former_target_is_never_a_feature_and_each_move_says_so(module_mlflow_home, tmp_path, source, position):
    ds, columns = _loaded(source, position, tmp_path)
    loaded = columns[-1]
    assert ds.target_feature_name == loaded

    def features(*left_out):
        return [name for name in columns if name not in left_out]

    # (target, the former target the move names or None, the features then)
    moves = [("y", None if loaded == "y" else loaded, features("y", "y2") if loaded != "y" else features("y")),
             ("y2", "y", features("y", "y2")),
             ("y2", None, features("y", "y2")),
             ("y", "y2", features("y", "y2")),
             (None, "y", features("y", "y2"))]
    for target, former, expected in moves:
        said = _moved(ds, target)
        if former is None:
            assert said == []
        else:
            assert len(said) == 1 and said[0].startswith(
                repr(former) + " is no longer the target and is now an inactive column, not a feature")
            assert not ds.meta_info.get_feature(former).is_active()
        assert ds.target_feature_name == target and ds.feature_names == expected
        assert np.shape(ds.train_x) == (len(ds.train_idx), len(expected))
    # The call the last warning names makes the former target a feature and changes nothing else.
    ds.set_inactive_features(_said_call(said[0]))
    assert ds.feature_names == features("y2")


def test_the_call_a_move_names_keeps_every_other_column_as_it_is():
    ds = _dataset([_inactive("x2"), _weight("w1"), _prediction("x3"), _inactive("x2", "x3")])
    said = _moved(ds, "y2")
    assert len(said) == 1 and _said_call(said[0]) == ["x2", "x3"]
    ds.set_inactive_features(_said_call(said[0]))
    assert ds.feature_names == ["x1", "c", "w2", "y"]
    # What the weight and the prediction column become once released is as before the call.
    ds.set_sample_weight(None)
    ds.set_prediction(None)
    assert ds.feature_names == ["x1", "c", "w1", "w2", "y"]


@pytest.mark.parametrize("listed, role, message", [
    (["x1", "y"], "target", "^Cannot set target feature as inactive features: 'y' is the target. Move the target "
                            "first \\(set_target with another column, or None\\)"),
    (["w1"], "sample weight", "^Cannot set sample_weight feature as inactive features: 'w1' is the sample weight. "
                              "Take the role off first \\(set_sample_weight\\(None\\)\\)"),
])
def test_switching_off_a_role_column_names_it_and_the_way(listed, role, message):
    ds = _dataset([_weight("w1")])
    before = ds.feature_names
    with pytest.raises(RuntimeError, match=message):
        ds.set_inactive_features(listed)
    assert ds.feature_names == before


def test_a_table_registered_and_loaded_again_in_another_column_order_is_the_registered_one(module_mlflow_home):
    from quorlin import DataSet
    from quorlin.data._registered_version import changes_since_registered

    frame = _labelled("last")
    _dataset_of(frame).register(name="reordered")
    registered = DataSet(name="reader")
    registered.load_registered_data("reordered")
    # The label first: loading makes y2 the target, and the move to y says so.
    now = _dataset_of(frame[["y", "x1", "x2", "x3", "y2"]])
    said = _moved(now, "y")
    assert len(said) == 1 and said[0].startswith("'y2' is no longer the target")
    assert changes_since_registered(now, registered) == [
        "its active columns differ: 'y2' is active in the registered version, not in the data set now"]
    now.set_inactive_features(_said_call(said[0]))
    assert changes_since_registered(now, registered) == []


def _dataset_of(frame):
    from quorlin import DataSet

    ds = DataSet(name="reordered")
    ds.load_dataframe(frame)
    ds.set_random_split(test_ratio=0.3, random_state=0)
    return ds
