"""A model knows the rows it was fitted on: every way of registering it (the experiment's, the zoo's,
the panels' Register) compares them with the split of its data set as registered, on which the
panels score it. Fitted on registered test rows it is refused with their share, whatever the data
set holds at registration; fitted on the registered train split it is accepted, whatever the data
set holds then. Values are compared, not their storage, and what changed is named as the user
changed it."""
import pathlib
import shutil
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

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")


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


def test_a_refit_replaces_the_record(module_mlflow_home, screen_reported):
    experiment, ds, split = registered("refit")
    zoo = fitted(ds, "same")
    experiment.register_model("same", zoo)
    model = zoo.get_model("same")
    first = fit_rows_of(model)
    model.fit(ds.x, ds.y)
    assert fit_rows_of(model) is not first and fit_rows_of(model).n_rows == 240
    zoo.add_model(model, name="all")
    with pytest.raises(ValueError, match=r"it was fitted on 72 of the 72 test rows of the data set 'rows-refit' as "
                                         r"registered \(version 1, 100.0 %\), and the panels"):
        experiment.register_model("all", zoo)


def registered_categorical(own_test_rows):
    """An all-categorical table (encoded as codes), registered, whose test rows all repeat train
    rows but for its last ``own_test_rows`` rows, which take a category no train row has (and
    repeat each other)."""
    name = "rows-categorical-%d" % own_test_rows
    ds = DataSet()
    if name not in ds.list_registered_data()["Name"].tolist():
        rng = np.random.RandomState(5)
        frame = pd.DataFrame({"c1": rng.choice(list("abc"), size=600), "c2": rng.choice(list("abc"), size=600)})
        frame["label"] = np.where((frame["c1"] == "a") & (rng.rand(600) < 0.8) | (rng.rand(600) < 0.1), "yes", "no")
        frame.loc[600 - own_test_rows:, "c1"] = "z"
        made = dataset_of(frame, name=name)
        made.encode_categorical(features=["c1", "c2"], method="ordinal")
        made.preprocess()
        made.set_train_idx(np.arange(420))
        made.set_test_idx(np.arange(420, 600))
        made.register(name=name)
    ds.load_registered_data(name)
    return ds


def value_rows(ds, rows):
    """The rows of the preprocessed table as value tuples, counted apart from the toolkit."""
    return list(ds.data.iloc[rows][["c1", "c2", "label"]].itertuples(index=False, name=None))


@pytest.mark.parametrize("fit", ["train split", "oversampled train split", "test rows alone",
                                 "train split and 4 test rows of their own"])
@pytest.mark.parametrize("own_test_rows", [0, 10])
def test_repeated_rows_count_as_train_rows_and_the_share_is_of_the_test_rows_a_fit_can_hold(
        module_mlflow_home, screen_reported, own_test_rows, fit):
    """A fitted row whose values stand among the registered train rows is a train row, however
    often the fit repeats it; the share a refusal names counts the test rows whose values the fit
    holds and the train split does not, among the test rows whose values the train split does not
    hold."""
    ds = registered_categorical(own_test_rows)
    train, test = np.asarray(ds.train_idx), np.asarray(ds.test_idx)
    own = np.arange(600 - own_test_rows, 600)
    minority = train[(ds.data["label"].iloc[train] == "yes").to_numpy()]
    rows = {"train split": train, "oversampled train split": np.concatenate([train, np.repeat(minority, 3)]),
            "test rows alone": test, "train split and 4 test rows of their own": np.concatenate([train, own[:4]])}[fit]
    zoo = ModelZoo(ds)
    name = "m-%d-%s" % (own_test_rows, fit.replace(" ", "-"))
    zoo.add_model(QoDecisionTreeClassifier(max_depth=3, random_state=0).fit(ds.data.iloc[rows][["c1", "c2"]],
                                                                            ds.data.iloc[rows]["label"]), name=name)
    fitted_values, train_values = set(value_rows(ds, rows)), set(value_rows(ds, train))
    apart = [values for values in value_rows(ds, test) if values not in train_values]
    seen = sum(values in fitted_values for values in apart)
    assert len(apart) == own_test_rows and (seen > 0) == (own_test_rows > 0 and fit not in
                                                           ("train split", "oversampled train split"))
    if not seen:
        zoo.register(name)
        assert name in zoo.list_registered_models()["Name"].tolist()
        return
    with pytest.raises(ValueError) as refused:
        zoo.register(name)
    assert ("it was fitted on %d of the %d test rows of the data set '%s' as registered (version 1, %s %%) whose "
            "values its train split does not hold (the other %d of its %d test rows repeat train rows, which a model "
            "fitted on the train split is fitted on too), and the panels score every model on that version"
            % (seen, own_test_rows, ds.name, format(100 * seen / own_test_rows, ".1f"), len(test) - own_test_rows,
               len(test))) in str(refused.value)
    assert name not in zoo.list_registered_models()["Name"].tolist()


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


@pytest.mark.parametrize("zoo_on", ["the registered object", "the data set loaded by its name"])
def test_a_data_set_registered_under_a_name_carries_it(module_mlflow_home, screen_reported, zoo_on):
    """``DataSet()`` is named "dataset": registered as "credit", its zoo tags and checks its models
    against "credit", as the zoo on the data set loaded by that name does."""
    name = "rows-credit-" + zoo_on.split()[1]
    ds = DataSet()
    ds.load_dataframe(table(400))
    ds.set_target("label")
    ds.set_random_split(test_ratio=0.3, random_state=0)
    ds.register(name=name)
    assert ds.name == name
    if zoo_on != "the registered object":
        ds = DataSet()
        ds.load_registered_data(name)
    zoo = fitted(ds, "sound-" + name)
    zoo.add_model(QoDecisionTreeClassifier(max_depth=3, random_state=0).fit(ds.test_x, ds.test_y), name="leak-" + name)
    with pytest.raises(ValueError, match=r"it was fitted on 120 of the 120 test rows of the data set '%s' as "
                                         r"registered \(version 1, 100.0 %%\)" % name):
        zoo.register("leak-" + name)
    zoo.register("sound-" + name)
    (version,) = zoo.mlflow_client.search_model_versions("name = 'sound-" + name + "'")
    assert version.tags["dataset"] == name
    assert "leak-" + name not in zoo.list_registered_models()["Name"].tolist()
    # A registration refused leaves the name as it was.
    other = dataset_of(table(), name="rows-other")
    with pytest.raises(ValueError, match="Register name is exist"):
        other.register(name=name)
    assert other.name == "rows-other"


class CountedLoads(DataSet):
    """A data set class that counts the registered versions loaded through it."""

    loads = 0

    def load_registered_data(self, name, version=None):
        type(self).loads += 1
        return super().load_registered_data(name, version=version)


def kept_file(zoo, name):
    from quorlin.utils import _fit_rows

    runs = {int(version.version): version.run_id
            for version in zoo.mlflow_client.search_model_versions("name = '" + name + "'")}
    return _fit_rows._stored_path(zoo.mlflow_client, runs[max(runs)]), runs


@pytest.mark.parametrize("damage", ["none", "cut in half", "emptied", "written before files named their version",
                                    "another data set's file", "another data set's rows under this version's names",
                                    "version 1's file under version 2's name"])
def test_a_damaged_or_mismatched_split_rows_file_is_made_again(module_mlflow_home, screen_reported, damage):
    """Read as absent: the digests are made again from the registered version, the file is
    written again, and the guard answers as on a whole file."""
    from quorlin.utils import _fit_rows

    name = "rows-file-" + damage.replace(" ", "-").replace("'", "")
    ds = dataset_of(table(), name=name)
    ds.set_random_split(test_ratio=0.3, random_state=0)
    ds.register(name=name)
    zoo = ModelZoo(ds)
    path, runs = kept_file(zoo, name)
    if damage in ("another data set's file", "another data set's rows under this version's names"):
        other = dataset_of(table(300, seed=1), name=name + "-other")
        other.set_random_split(test_ratio=0.3, random_state=0)
        other.register(name=name + "-other")
        other_path, _ = kept_file(zoo, name + "-other")
        if damage == "another data set's file":
            shutil.copy(other_path, path)
        else:
            _fit_rows.SplitRows.load(other_path).save(path, runs[1], name, 1)
    elif damage == "version 1's file under version 2's name":
        ds.set_random_split(test_ratio=0.3, random_state=1)
        ds.register(name=name, override=True)
        first = path
        path, runs = kept_file(zoo, name)
        shutil.copy(first, path)
    elif damage == "written before files named their version":
        kept = _fit_rows.SplitRows.load(path)
        np.savez(path, train_values=kept.train[0], train_counts=kept.train[1], test_values=kept.test[0],
                 test_counts=kept.test[1], n_columns=np.int64(kept.n_columns))
    elif damage != "none":
        whole = pathlib.Path(path).read_bytes()
        pathlib.Path(path).write_bytes(whole[:len(whole) // 2] if damage == "cut in half" else b"")
    version = max(runs)
    # As a new process meets the file (nothing kept in memory).
    _fit_rows._cache.clear()
    CountedLoads.loads = 0
    registered = _fit_rows.registered_version(zoo.mlflow_client, name, CountedLoads)
    assert CountedLoads.loads == (0 if damage == "none" else 1)
    loaded = DataSet()
    loaded.load_registered_data(name)
    made = _fit_rows.split_rows_of(loaded)
    kept = _fit_rows.SplitRows.load(path)
    assert kept.written_for == (runs[version], name, version)
    for held in (registered.split, kept):
        for ours, theirs in ((held.train, made.train), (held.test, made.test)):
            np.testing.assert_array_equal(ours[0], theirs[0])
            np.testing.assert_array_equal(ours[1], theirs[1])
    _fit_rows._cache.clear()
    zoo = fitted(loaded, "sound-" + name)
    zoo.add_model(QoDecisionTreeClassifier(max_depth=3, random_state=0).fit(loaded.test_x, loaded.test_y),
                  name="leak-" + name)
    with pytest.raises(ValueError, match=r"it was fitted on 72 of the 72 test rows of the data set '%s' as registered "
                                         r"\(version %d, 100.0 %%\)" % (name, version)):
        zoo.register("leak-" + name)
    zoo.register("sound-" + name)
    assert zoo.list_registered_models()["Name"].tolist().count("sound-" + name) == 1
