"""A model knows the rows it was fitted on: every way of registering it (the experiment's, the zoo's,
the panels' Register) compares them with the split of its data set as registered, on which the
panels score it. Fitted on registered test rows it is refused with their share, whatever the data
set holds at registration; fitted on the registered train split it is accepted, whatever the data
set holds then. Values are compared, not their storage, and what changed is named as the user
changed it."""
import warnings

import ipyvuetify as v
import ipywidgets
import numpy as np
import pandas as pd
import pytest
from sklearn.tree import DecisionTreeClassifier

from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels import ModelLeaderboardPanel, ModelZooPanel
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.models import QoDecisionTreeClassifier
from quorlin.utils._fit_rows import fit_rows_of, row_digests
from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo
from quorlin.models.wrappers.api import quorlin_sklearn_classifier
from quorlin.utils._warning import QuorlinWarning


def table(n=240, seed=0):
    rng = np.random.RandomState(seed)
    frame = pd.DataFrame({"x1": rng.normal(size=n), "x2": rng.normal(size=n)})
    frame["label"] = np.where(frame["x1"] - 0.5 * frame["x2"] + rng.normal(size=n) > 0, "good", "bad")
    return frame


def dataset_of(frame, name="rows"):
    ds = DataSet(name=name)
    ds.load_dataframe(frame)
    ds.set_target("label")
    return ds


def registered(tag):
    """An experiment on a split data set of its own; the data set and its registered split."""
    ds = dataset_of(table())
    ds.set_random_split(test_ratio=0.3, random_state=0)
    experiment = Experiment("rows-" + tag)
    experiment.data_load(ds, register_name="rows-" + tag)
    return experiment, ds, (ds.train_idx.copy(), ds.test_idx.copy())


def fitted(ds, name):
    zoo = ModelZoo(ds)
    zoo.add_model(QoDecisionTreeClassifier(max_depth=3, random_state=0), name=name)
    zoo.train(name)
    return zoo


def seen_of(split, train_idx):
    """How many registered test rows a train split holds, counted apart from the toolkit."""
    test = set(split[1].tolist())
    seen = len(test & set(np.asarray(train_idx).tolist()))
    return seen, len(test), format(100 * seen / len(test), ".1f")


def register(way, experiment, zoo, name):
    if way == "exp.register_model":
        experiment.register_model(name, zoo)
    else:
        zoo.register(name)


WAYS = ["exp.register_model", "zoo.register"]


@pytest.mark.parametrize("way", WAYS)
def test_a_model_fitted_on_a_new_split_is_refused_with_the_share_of_test_rows(module_mlflow_home, screen_reported,
                                                                              way):
    experiment, ds, split = registered("resplit-" + way)
    ds.set_random_split(test_ratio=0.3, random_state=1)
    seen, test, share = seen_of(split, ds.train_idx)
    assert 0 < seen < test
    zoo = fitted(ds, "leaky")
    with pytest.raises(ValueError) as refused:
        register(way, experiment, zoo, "leaky")
    said = str(refused.value)
    assert said.startswith("The model 'leaky' is not registered: the data set 'rows-resplit-" + way + "' of its model "
                           "zoo has changed since it was registered (version 1)"), said
    assert ("its train split holds %d of the %d test rows of the registered version (%s %%)" % (seen, test, share)
            in said)
    assert "leaky" not in zoo.list_registered_models()["Name"].tolist()


@pytest.mark.parametrize("way", WAYS)
def test_a_model_fitted_on_a_new_split_then_split_back_is_refused(module_mlflow_home, screen_reported, way):
    """The data set holds the registered split again at registration; the model's rows say otherwise."""
    experiment, ds, split = registered("back-" + way)
    ds.set_random_split(test_ratio=0.3, random_state=1)
    seen, test, share = seen_of(split, ds.train_idx)
    zoo = fitted(ds, "back")
    # Put back list by list: the half-set split in between, whose lists share rows, is not warned of.
    with warnings.catch_warnings():
        warnings.simplefilter("error", QuorlinWarning)
        ds.set_train_idx(split[0])
        ds.set_test_idx(split[1])
    with pytest.raises(ValueError) as refused:
        register(way, experiment, zoo, "back")
    assert str(refused.value).startswith(
        "The model 'back' is not registered: it was fitted on %d of the %d test rows of the data set 'rows-back-%s' as "
        "registered (version 1, %s %%), and the panels score every model on that version, so it would be scored on "
        "rows it was trained on." % (seen, test, way, share))
    assert "back" not in zoo.list_registered_models()["Name"].tolist()


@pytest.mark.parametrize("change", ["re-split", "other test rows", "inactive column"])
@pytest.mark.parametrize("way", WAYS)
def test_a_model_fitted_on_the_registered_split_is_accepted_whatever_the_data_set_holds_now(
        module_mlflow_home, screen_reported, way, change):
    experiment, ds, split = registered("sound-" + change.replace(" ", "-") + "-" + way)
    zoo = fitted(ds, "sound")
    if change == "re-split":
        ds.set_random_split(test_ratio=0.3, random_state=1)
    elif change == "other test rows":
        ds.set_test_idx(split[1][:-4])
    else:
        ds.set_inactive_features(["x2"])
    register(way, experiment, zoo, "sound")
    assert "sound" in zoo.list_registered_models()["Name"].tolist()
    if way == "exp.register_model":
        board = ModelLeaderboardPanel(experiment, data_select_disable=True)
        board.show_panel()
        assert [item["Model"] for item in board.leaderboard_out.items] == ["sound"]


def test_the_panels_register_refuses_a_model_fitted_on_a_new_split(module_mlflow_home, screen_reported):
    experiment, _, split = registered("panel")
    panel = ModelZooPanel(experiment, data_select_disable=True)
    panel.show_panel()
    zoo = panel.model_zoo
    zoo.add_model(QoDecisionTreeClassifier(max_depth=2, random_state=0), name="before")
    zoo.train("before")
    # A cell re-splits the panel's data set and trains on it.
    zoo.dataset.set_random_split(test_ratio=0.3, random_state=1)
    seen, test, share = seen_of(split, zoo.dataset.train_idx)
    zoo.add_model(QoDecisionTreeClassifier(max_depth=2, random_state=0), name="after")
    zoo.train("after")
    table_out = panel.switch_dict["train"]["output_area"][3].children[1].children[0]
    table_out.vue_click_btn(["before"])
    table_out.vue_click_btn(["after"])
    texts = alerts(panel.whole_panel)
    assert len(texts) == 1 and texts[0].startswith("The model 'after' is not registered"), texts
    assert "%d of the %d test rows of the registered version (%s %%)" % (seen, test, share) in texts[0]
    listed = zoo.list_registered_models()["Name"].tolist()
    assert "before" in listed and "after" not in listed


def alerts(widget):
    """The texts of the error alerts anywhere in a panel's widget tree."""
    found = []
    if isinstance(widget, v.Alert) and widget.type == "error":
        found.append(" ".join(map(str, widget.children)))
    for child in getattr(widget, "children", None) or []:
        if isinstance(child, ipywidgets.Widget):
            found.extend(alerts(child))
    return found


def unrecorded(model):
    """The model as one saved before fits recorded their rows (or fitted outside the toolkit)."""
    model.__dict__.pop("_fit_rows")
    assert fit_rows_of(model) is None
    return model


@pytest.mark.parametrize("way", WAYS)
def test_a_model_of_which_nothing_is_recorded_is_checked_by_its_zoos_data_set(module_mlflow_home, screen_reported,
                                                                              way):
    """A scikit-learn tree fitted by the user and wrapped as it is: the toolkit saw no fit."""
    experiment, ds, _ = registered("unrecorded-" + way)
    outside = DecisionTreeClassifier(max_depth=3, random_state=0).fit(ds.train_x, ds.train_y)
    zoo = ModelZoo(ds)
    zoo.add_model(quorlin_sklearn_classifier("kept", outside), name="kept")
    assert fit_rows_of(zoo.get_model("kept")) is None
    register(way, experiment, zoo, "kept")
    # Fitted on the registered split, but nothing says so: the data set's new split refuses it.
    ds.set_random_split(test_ratio=0.3, random_state=1)
    zoo.add_model(zoo.get_model("kept"), name="unknown")
    with pytest.raises(ValueError) as refused:
        register(way, experiment, zoo, "unknown")
    said = str(refused.value)
    assert ("(version 1), and the panels score every model on the registered version. Nothing is recorded of the "
            "rows the model was fitted on (it was not fitted by the toolkit's model wrappers or a model zoo), so the "
            "data set of its model zoo is compared with the registered version instead. Its split differs:") in said


@pytest.mark.parametrize("storage", ["string", "category"])
@pytest.mark.parametrize("recorded", [True, False], ids=["recorded", "unrecorded"])
def test_text_loaded_again_in_another_storage_is_no_change(module_mlflow_home, screen_reported, storage, recorded):
    """The target's text, loaded again as ``string`` or ``category``, holds the same values."""
    experiment, _, split = registered("storage-" + storage + "-" + str(recorded))
    again = dataset_of(table().astype({"label": storage}), name="rows-storage-" + storage + "-" + str(recorded))
    assert str(again.data["label"].dtype) != "object"
    again.set_train_idx(split[0])
    again.set_test_idx(split[1])
    zoo = fitted(again, "same")
    if not recorded:
        unrecorded(zoo.get_model("same"))
    experiment.register_model("same", zoo)
    assert "same" in zoo.list_registered_models()["Name"].tolist()


@pytest.mark.parametrize("recorded", [True, False], ids=["recorded", "unrecorded"])
def test_edited_raw_values_are_named_as_edits(module_mlflow_home, screen_reported, recorded):
    name = "rows-edited-" + str(recorded)
    experiment, _, split = registered("edited-" + str(recorded))
    edited = table()
    edited.loc[[3, 5, 8], "x1"] += 1.0
    edited.loc[[5], "x2"] = np.nan
    again = dataset_of(edited, name=name)
    again.set_train_idx(split[0])
    again.set_test_idx(split[1])
    zoo = fitted(again, "edited")
    if not recorded:
        unrecorded(zoo.get_model("edited"))
    with pytest.raises(ValueError) as refused:
        experiment.register_model("edited", zoo)
    said = str(refused.value)
    assert ("Its values differ: the values of 'x1' (3 rows), 'x2' (1 row) differ from those of the registered "
            "version.") in said, said
    assert "preprocessing" not in said


@pytest.mark.parametrize("left, right", [
    (pd.DataFrame({"a": [1, 2, 3], "t": ["x", None, "y"]}),
     pd.DataFrame({"a": [1.0, 2.0, 3.0], "t": pd.Series(["x", None, "y"], dtype="category")})),
    (pd.DataFrame({"a": [1.0, -0.0, np.nan], "t": ["x", "y", "z"]}),
     pd.DataFrame({"a": [1.0, 0.0, np.nan], "t": pd.Series(["x", "y", "z"], dtype="string")})),
    (np.array([[1, 2], [3, 4]]), pd.DataFrame({"p": [1.0, 3.0], "q": [2.0, 4.0]})),
], ids=["int-float-category-missing", "signed-zero-string", "array-frame"])
def test_row_digests_follow_values_not_storage(left, right):
    np.testing.assert_array_equal(row_digests(left, [0, 1] + [1] * (len(left) - 2)),
                                  row_digests(right, [0.0, 1.0] + [1.0] * (len(right) - 2)))


def test_row_digests_tell_rows_apart():
    rows = pd.DataFrame({"a": [1.0, 2.0, 1.0, 2.0, 1.0], "b": [2.0, 1.0, 2.0, 1.0, 2.0]})
    digests = row_digests(rows, ["x", "x", "y", "x", "x"])
    # Equal rows (0 and 4, 1 and 3) share a digest; the target tells 0 from 2; columns are ordered.
    assert digests[0] == digests[4] and digests[1] == digests[3] and len(set(digests.tolist())) == 3
    assert row_digests(rows[["b", "a"]])[0] != row_digests(rows)[0]
    assert row_digests(pd.DataFrame({"t": ["1.5"]}))[0] == row_digests(pd.DataFrame({"t": [1.5]}))[0]
    assert row_digests(pd.DataFrame({"t": ["a"]}))[0] != row_digests(pd.DataFrame({"t": [np.nan]}))[0]


def test_a_refit_replaces_the_record_and_a_row_counts_as_often_as_it_occurs(module_mlflow_home, screen_reported):
    """Duplicated rows: a row held by both splits counts as a test row fitted on only where the fit
    holds it more often than the registered train split."""
    frame = pd.DataFrame({"x1": [0.0, 1.0] * 20, "x2": [1.0, 0.0] * 20, "label": ["good", "bad"] * 20})
    ds = dataset_of(frame, name="rows-duplicates")
    ds.set_train_idx(np.arange(30))
    ds.set_test_idx(np.arange(30, 40))
    experiment = Experiment("rows-duplicates")
    experiment.data_load(ds, register_name="rows-duplicates")
    # Every test row equals train rows: the registered train split itself is accepted.
    zoo = fitted(ds, "same")
    experiment.register_model("same", zoo)
    model = zoo.get_model("same")
    first = fit_rows_of(model)
    model.fit(frame[["x1", "x2"]], frame["label"])
    assert fit_rows_of(model) is not first and fit_rows_of(model).n_rows == 40
    zoo.add_model(model, name="all")
    with pytest.raises(ValueError, match="it was fitted on 10 of the 10 test rows"):
        experiment.register_model("all", zoo)


def loaded_run(zoo, name):
    (version,) = zoo.mlflow_client.search_model_versions("name = '" + name + "'")
    return version.run_id


def test_the_split_rows_kept_at_registration_are_those_of_the_registered_version(module_mlflow_home, screen_reported):
    """Kept when the data set is registered, read by the first model registration in any process:
    they must be the rows that a model fitted on the loaded version was given."""
    from quorlin.utils import _fit_rows

    rng = np.random.RandomState(3)
    frame = table()
    frame["count"] = rng.randint(0, 5, size=len(frame))
    frame["flag"] = rng.rand(len(frame)) < 0.5
    frame["region"] = rng.choice(["East", "West", None], size=len(frame))
    frame.loc[rng.rand(len(frame)) < 0.1, "x2"] = np.nan
    ds = dataset_of(frame, name="rows-kept")
    ds.encode_categorical(features=["region"], method="onehot")
    ds.preprocess()
    ds.set_random_split(test_ratio=0.25, random_state=2)
    kept_before = set((module_mlflow_home / "split-rows").glob("*.npz"))
    ds.register(name="rows-kept")
    (kept,) = set((module_mlflow_home / "split-rows").glob("*.npz")) - kept_before
    zoo = ModelZoo(ds)
    version = _fit_rows.registered_version(zoo.mlflow_client, "rows-kept", DataSet)
    assert str(kept) == _fit_rows._stored_path(zoo.mlflow_client, loaded_run(zoo, "rows-kept"))
    loaded = DataSet()
    loaded.load_registered_data("rows-kept")
    computed = _fit_rows.split_rows_of(loaded)
    for held, read in ((version.split.train, computed.train), (version.split.test, computed.test)):
        np.testing.assert_array_equal(held[0], read[0])
        np.testing.assert_array_equal(held[1], read[1])
    # A model fitted on the loaded version's train split is fitted on the kept train rows.
    model = fitted(loaded, "loaded").get_model("loaded")
    assert _fit_rows.fitted_on_split(fit_rows_of(model), version.split)
