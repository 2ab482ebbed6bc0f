"""Every refusal of every registration road leaves the store and the experiment as they were:
data sets (``DataSet.register``), models (``ModelZoo.register``, ``exp.register_model``, the
Training panel's Register), test results (``TestSuite.register``, ``exp.register_testsuite``),
``exp.data_load`` (with and without ``override``) and the Data Processing panel's registration.
Each is decided before the first write, or (a model file that cannot be read back) takes back what
it wrote; an ``exp.data_load(..., override=True)`` that is refused no longer clears the experiment
first."""
import sys

import numpy as np
import pandas as pd
import pytest
from refusals import experiment_state, store_state
from sklearn.exceptions import NotFittedError

from quorlin import TestSuite
from quorlin.dashboard.experiment import Experiment
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.models import QoDecisionTreeClassifier
from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo
from quorlin.testsuite.utils._board_scores import wait_for_kept_rows
from quorlin.utils.mlflow import open_store

EXPERIMENT = "refusals"


def _cannot_be_rebuilt():
    raise RuntimeError("cannot be rebuilt")


class _NotRebuilt:
    """What a file cannot give back: reading it fails."""

    def __reduce__(self):
        return (_cannot_be_rebuilt, ())


class _ByName:
    """A value that pickles as a global name of the running script (``__main__``)."""

    def __reduce__(self):
        return "ONLY_HERE"


_ByName.__module__ = "__main__"


def _table(n_rows=120, seed=0):
    rng = np.random.RandomState(seed)
    frame = pd.DataFrame(rng.normal(size=(n_rows, 3)), columns=["a", "b", "c"])
    frame["y"] = (frame["a"] - frame["b"] > 0).astype(int)
    return frame


def _dataset(name="D", frame=None):
    ds = DataSet(name=name)
    ds.load_dataframe(_table() if frame is None else frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.25, random_state=0)
    return ds


class World:
    """Experiment "refusals" with its raw data set "D", the model "m" and the test result "acc"
    registered; a zoo on "D" holding models that registrations refuse; a user's own entry "users";
    a model registered under the name that the experiment's Data Processing would give "D_md"."""

    def __init__(self, folder):
        self.exp = Experiment(EXPERIMENT)
        self.ds = _dataset()
        self.exp.data_load(self.ds, register_name="D")
        self.zoo = ModelZoo(self.exp.get_dataset(), experiment_name="refusals-zoo")
        for name in ("m", "fitted", "D", "unreadable", "by-name"):
            self.zoo.add_model(QoDecisionTreeClassifier(max_depth=2), name=name)
            self.zoo.train(name)
        self.exp.register_model("m", self.zoo)
        self.zoo.get_model("unreadable").extra = _NotRebuilt()
        self.zoo.get_model("by-name").extra = _ByName()
        self.zoo.add_model(QoDecisionTreeClassifier(max_depth=2), name="unfitted")
        whole = self.exp.get_dataset()
        # Fitted on every row, the registered test rows among them.
        on_test_rows = QoDecisionTreeClassifier(max_depth=2).fit(whole.to_df()[["a", "b", "c"]], whole.to_df()["y"])
        self.zoo.add_model(on_test_rows, name="on-test-rows")
        # Fitted on columns of other names than the data set's features.
        other = _table().rename(columns={"a": "p", "b": "q", "c": "r"})
        self.zoo.add_model(QoDecisionTreeClassifier(max_depth=2).fit(other[["p", "q", "r"]], other["y"]),
                           name="other-columns")
        # A file of the user's, open for writing, and a generator, held by fitted models.
        self.user_file = folder / "users-log.txt"
        self.user_file.write_text("kept " * 520)
        self.user_bytes = self.user_file.read_bytes()
        for name, held in (("open-file", open(self.user_file, "a")), ("generator", (i for i in range(3)))):
            self.zoo.add_model(QoDecisionTreeClassifier(max_depth=2), name=name)
            self.zoo.train(name)
            self.zoo.get_model(name).held = held
        self.zoo.register("fitted", register_name="D_md_" + EXPERIMENT)
        self.result = TestSuite(self.exp.get_dataset(), self.zoo.get_model("m")).diagnose_accuracy_table()
        self.exp.register_testsuite("acc", self.result)
        open_store().create_registered_model("users", tags={"owner": "analyst"}, description="made by hand")
        frame = _table()
        frame.insert(0, "t", ["ok\ud800"] + ["ok"] * 119)
        self.unencodable = _dataset("fresh", frame)
        # The Leaderboard rows that the registrations keep in the background are kept.
        wait_for_kept_rows()


@pytest.fixture(scope="module")
def world(module_mlflow_home, screen_reported):
    return World(module_mlflow_home)


def _training_panel_register(world, name):
    """The Training panel's Register button of the row of the model ``name`` of its zoo (the
    panel opened before: opening it makes its zoo's experiment), and the error it shows."""
    from quorlin.dashboard.panels import ModelZooPanel

    panel = ModelZooPanel(world.exp)
    panel.show_panel()
    panel.model_zoo.add_model(world.zoo.get_model(name), name=name)
    table = panel.whole_panel.children[1].children[0].children[3].children[1].children[0]

    def click():
        table.vue_click_btn([name])
        shown = panel.whole_panel.children[1].children[0].children[0]
        raise ValueError(" ".join(str(child) for child in shown.children))

    return click


def _data_processing_register(world, name):
    """The Data Processing panel's run that registers the processed data set as ``name`` (the
    panel opened before)."""
    from quorlin.dashboard.panels.data_processing_panel import DataProcessingPanel

    panel = DataProcessingPanel(world.exp)
    panel.show_panel()
    return lambda: panel._split_({"register": {"name": name}})


class _Opened:
    """A road through a panel: the panel is opened before the store is looked at."""

    def __init__(self, opener, name):
        self.opener, self.name = opener, name

    def __call__(self, world):
        return self.opener(world, self.name)


ROADS = {
    # Data sets.
    "ds.register of a registered name": (lambda w: w.ds.register(name="D"),
                                         'Register name is exist, set argument "override" to True to replace '
                                         "existing registered dataset: 'D' is the name of a registered data set"),
    "ds.register of an invalid name": (lambda w: w.ds.register(name="a/b"), "Invalid register name"),
    "ds.register of a model's name": (lambda w: w.ds.register(name="m"), "The name 'm' already belongs to a "
                                      "registered model"),
    "ds.register of a user's entry": (lambda w: w.ds.register(name="users"), "The name 'users' already belongs"),
    "ds.register of unencodable text": (lambda w: w.unencodable.register(name="fresh"), "Cannot register the data "
                                        "set 'fresh'"),
    # Models.
    "zoo.register of an unknown name": (lambda w: w.zoo.register("nope"), "Model 'nope' not found"),
    "zoo.register of an unfitted model": (lambda w: w.zoo.register("unfitted"), "The model 'unfitted' (a "
                                          "QoDecisionTreeClassifier) is not fitted yet, so it is not registered"),
    "zoo.register under a data set's name": (lambda w: w.zoo.register("fitted", register_name="D"), "The name 'D' "
                                             "already belongs to a registered data set"),
    "zoo.register under an invalid name": (lambda w: w.zoo.register("fitted", register_name="a/b"),
                                           "Invalid register name"),
    "zoo.register under a user's entry": (lambda w: w.zoo.register("fitted", register_name="users"),
                                          "The name 'users' already belongs"),
    "zoo.register of a file not read back": (lambda w: w.zoo.register("unreadable"), "The model 'unreadable' (a "
                                             "QoDecisionTreeClassifier) is not registered: its saved file cannot be "
                                             "loaded back, since reading it back fails with RuntimeError: cannot "
                                             "be rebuilt."),
    "zoo.register of a name of __main__": (lambda w: w.zoo.register("by-name"), "The model 'by-name' (a "
                                           "QoDecisionTreeClassifier) is not registered: its saved file cannot be "
                                           "loaded back, since it refers by name to 'ONLY_HERE' of the running "
                                           "script or notebook (__main__)"),
    "zoo.register fitted on test rows": (lambda w: w.zoo.register("on-test-rows"), "The model 'on-test-rows'"),
    **{road + " fitted on other columns": (call, "The model 'other-columns' (a QoDecisionTreeClassifier) is not "
                                                 "registered. The feature names should match those that were passed "
                                                 "during fit.\nFeature names unseen at fit time:\n- a\n- b\n- c\n"
                                                 "Feature names seen at fit time, yet now missing:\n- p\n- q\n- r\n"
                                                 "The model QoDecisionTreeClassifier was fitted on other columns than "
                                                 "the features of the data set 'D'")
       for road, call in (("zoo.register", lambda w: w.zoo.register("other-columns")),
                          ("exp.register_model", lambda w: w.exp.register_model("other-columns", w.zoo)),
                          ("the Training panel's Register", _Opened(_training_panel_register, "other-columns")))},
    **{road + " of a model holding " + what: (call, "The model " + repr(name) + " (a QoDecisionTreeClassifier) is "
                                              "not registered: its attribute model.held holds " + said)
       for name, what, said in (("open-file", "an open file", "a file handle ("),
                                ("generator", "a generator", "a generator, which another process cannot have"))
       for road, call in (("zoo.register", lambda w, name=name: w.zoo.register(name)),
                          ("exp.register_model", lambda w, name=name: w.exp.register_model(name, w.zoo)),
                          ("the Training panel's Register", _Opened(_training_panel_register, name)))},
    "exp.register_model of an unknown name": (lambda w: w.exp.register_model("nope", w.zoo), "Model 'nope' not "
                                              "found"),
    "exp.register_model of an unfitted model": (lambda w: w.exp.register_model("unfitted", w.zoo), "The model "
                                                "'unfitted' (a QoDecisionTreeClassifier) is not fitted yet"),
    "exp.register_model of a file not read back": (lambda w: w.exp.register_model("unreadable", w.zoo), "The model "
                                                   "'unreadable' (a QoDecisionTreeClassifier) is not registered: its "
                                                   "saved file cannot be loaded back"),
    "exp.register_model under a data set's name": (lambda w: w.exp.register_model("D", w.zoo), "The name 'D' "
                                                   "already belongs to a registered data set"),
    "exp.register_model fitted on test rows": (lambda w: w.exp.register_model("on-test-rows", w.zoo), "The model "
                                               "'on-test-rows' is not registered"),
    "the Training panel's Register of an unfitted model": (_Opened(_training_panel_register, "unfitted"),
                                                           "The model 'unfitted' (a QoDecisionTreeClassifier) is "
                                                           "not fitted yet"),
    "the Training panel's Register of a file not read back": (_Opened(_training_panel_register, "unreadable"),
                                                              "The model 'unreadable' (a QoDecisionTreeClassifier) "
                                                              "is not registered"),
    # Test results.
    "fs.register of no result": (lambda w: w.exp.fs.register(name="r", test_result="not a result"), None),
    "fs.register under an invalid name": (lambda w: w.exp.fs.register(name="a/b", test_result=w.result), None),
    "exp.register_testsuite under an invalid name": (lambda w: w.exp.register_testsuite("a/b", w.result), None),
    # exp.data_load, with and without override.
    "data_load while holding a data set": (lambda w: w.exp.data_load("Demo-CalHouse"), "The experiment "
                                           "'refusals' holds the data set 'D' already"),
    "data_load of an unregistered name": (lambda w: w.exp.data_load("nowhere", override=True),
                                          "No registered dataset 'nowhere': the registered data sets are "),
    "data_load of a registered name": (lambda w: w.exp.data_load(w.ds, register_name="D", override=True),
                                       "Register name is exist, please change another one: 'D' is the name of a "
                                       "registered data set (its newest version is 1)"),
    "data_load of a model's name": (lambda w: w.exp.data_load(w.ds, register_name="m", override=True),
                                    "Register name is exist, please change another one: 'm' is the name of a "
                                    "registered model"),
    "data_load of a user's entry": (lambda w: w.exp.data_load(w.ds, register_name="users", override=True),
                                    "Register name is exist, please change another one: 'users' is the name of a "
                                    "registered model that quorlin did not make"),
    "data_load of an invalid name": (lambda w: w.exp.data_load(w.ds, register_name="a/b", override=True),
                                     "Invalid register name"),
    "data_load of unencodable text": (lambda w: w.exp.data_load(w.unencodable, override=True),
                                      "Cannot register the data set 'fresh'"),
    # The Data Processing panel's registration of the processed data set.
    "data_process under a model's name": (_Opened(_data_processing_register, "D_md"), "The name "
                                          "'D_md_refusals' already belongs to a registered model"),
}


@pytest.mark.parametrize("road", list(ROADS))
def test_a_refused_registration_leaves_the_store_and_the_experiment_as_they_were(world, road, monkeypatch):
    monkeypatch.setattr(sys.modules["__main__"], "ONLY_HERE", world.zoo.get_model("by-name").extra, raising=False)
    road, message = ROADS[road]
    call = road(world) if isinstance(road, _Opened) else (lambda: road(world))
    store, experiment = store_state(world.exp.mlflow_client), experiment_state(world.exp)
    tests = world.exp.list_testsuite()["Name"].tolist()
    with pytest.raises((ValueError, TypeError)) as refused:
        call()
    if message is not None:
        assert message in str(refused.value)
    assert store_state(world.exp.mlflow_client) == store
    assert experiment_state(world.exp) == experiment
    assert world.exp.list_testsuite()["Name"].tolist() == tests == ["acc"]
    assert world.user_file.read_bytes() == world.user_bytes


def test_an_unfitted_model_is_refused_with_scikit_learns_error(world):
    with pytest.raises(NotFittedError, match="is not fitted yet"):
        world.zoo.register("unfitted")
