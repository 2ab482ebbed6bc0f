"""Automation pipeline: order, inputs, graph errors, recovery after a failure, registrations."""
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression

from quorlin.automation.pipeline import Node, Parameter, Pipeline
from quorlin.data.local_dataset import LocalDataSet
from quorlin.models import QoSKLearnRegressor
from quorlin.utils.results import ValidationResult

CYCLE = "^Found cycle in the piepline. Please make sure your pipeline does not contain cycle.$"


def _missing(name):
    return "^Could not find parent step '" + name + "'. Please add parent step first.$"


class Recorder:
    """Step functions that note their calls and return a fixed value."""

    def __init__(self):
        self.calls = []

    def step(self, name, returns=None):
        def func(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return returns if returns is not None else name

        return func

    @property
    def order(self):
        return [call[0] for call in self.calls]


def _executed(capsys):
    return [line[len("Executing step: "):] for line in capsys.readouterr().out.splitlines()]


def _build(steps):
    pipe, rec = Pipeline(), Recorder()
    for name, parent in steps:
        pipe.add_step(name, rec.step(name), parent=parent)
    return pipe, rec


@pytest.mark.parametrize(
    "steps, order",
    [
        ([], []),
        ([("A", None), ("B", None), ("C", None)], ["C", "B", "A"]),
        ([("A", None), ("B", "A"), ("C", "A"), ("D", "B")], ["A", "B", "D", "C"]),
        ([("A", None), ("B", "A"), ("C", None), ("D", "C")], ["C", "D", "A", "B"]),
        ([("A", None), ("B", "A"), ("C", "A"), ("D", ["B", "C"])], ["A", "B", "C", "D"]),
        ([("A", None), ("B", ["A"]), ("C", ""), ("D", [])], ["D", "C", "A", "B"]),
    ],
)
def test_run_order(capsys, steps, order):
    pipe, rec = _build(steps)
    assert pipe.run() is None
    assert rec.order == order == _executed(capsys)
    assert pipe._stack == []


def test_diamond_passes_parent_outputs():
    pipe, seen = Pipeline(), {}

    def source(scale):
        return 1 * scale, 2 * scale

    def left(a, b):
        seen["left"] = (a, b)
        return [a, b]

    def right(a, b, offset=0):
        seen["right"] = (a, b, offset)

    def join(*args):
        seen["join"] = args
        return "done"

    pipe.add_step("source", source, func_inputs={"scale": 10})
    pipe.add_step("left", left, parent="source")
    pipe.add_step("right", right, parent="source", func_inputs={"offset": 5})
    pipe.add_step("join", join, parent=["left", "right"])
    pipe.run()
    assert seen["left"] == (10, 20)
    assert seen["right"] == (10, 20, 5)
    # A list output is one argument, nothing returned is one None.
    assert seen["join"] == ([10, 20], None)
    assert pipe._nodes["source"].func_outputs == [10, 20]
    assert pipe._nodes["join"].func_outputs == ["done"]
    assert [child.name for child in pipe._adj["source"]] == ["left", "right"]
    assert all(node.status == "pending" for node in pipe._nodes.values())


def test_records():
    node = Node("a", print)
    assert (node.parent, node.func_inputs, node.func_outputs, node.status, node.title) == (
        None, None, None, "pending", None)
    assert not (node.save_data or node.save_model or node.save_testsuite)
    assert node == Node(name="a", func=print)
    assert Parameter("p", "about", [1]).value == [1]
    pipe = Pipeline()
    assert (pipe.name, pipe.save, pipe._params, pipe.ds, pipe.model_zoo) == (
        "quorlin-pipeline", False, {}, None, None)


def test_self_parent_and_circle_are_cycles(capsys):
    pipe, rec = _build([("A", None), ("B", "B")])
    with pytest.raises(RuntimeError, match=CYCLE):
        pipe.run()
    # Re-adding A under B closes a circle A -> B -> A.
    circle, circle_rec = _build([("A", None), ("B", "A"), ("A", "B")])
    with pytest.raises(RuntimeError, match=CYCLE):
        circle.run()
    assert rec.calls == [] and circle_rec.calls == [] and _executed(capsys) == []


@pytest.mark.parametrize("parent", ["ghost", ["A", "ghost"]])
def test_missing_parent_is_reported_as_missing(capsys, parent):
    pipe, rec = _build([("A", None)])
    with pytest.raises(RuntimeError, match=_missing("ghost")):
        pipe.add_step("B", rec.step("B"), parent=parent)
    assert "B" in pipe._nodes
    assert [child.name for child in pipe._adj["A"]] == (["B"] if isinstance(parent, list) else [])
    with pytest.raises(RuntimeError, match=_missing("ghost")):
        pipe.run()
    assert rec.calls == [] and _executed(capsys) == []


def test_tuple_parent_links_nothing():
    pipe, rec = _build([("A", None), ("B", None)])
    pipe.add_step("C", rec.step("C"), parent=("A", "B"))
    pipe.run()
    assert sorted(rec.order) == ["A", "B", "C"]
    assert [call for call in rec.calls if call[0] == "C"] == [("C", (), {})]


def test_failure_clears_the_order_for_the_next_run():
    pipe, rec = _build([("A", None), ("B", "A")])
    pipe.add_step("A", rec.step("A"))  # A again: B is no longer its child and runs first
    with pytest.raises(TypeError):
        pipe.run()
    assert pipe._stack == []

    attempts = []

    def flaky():
        attempts.append(1)
        if len(attempts) == 1:
            raise RuntimeError("first time")
        return "ok"

    pipe, rec = _build([("A", None)])
    pipe.add_step("B", flaky, parent=None)
    pipe.add_step("C", rec.step("C"), parent="A")
    with pytest.raises(RuntimeError, match="first time"):
        pipe.run()
    assert rec.order == [] and pipe._stack == []
    pipe.run()
    # One clean pass: every step once, in the graph's order.
    assert rec.order == ["A", "C"] and len(attempts) == 2


def _dataset(name):
    rng = np.random.RandomState(0)
    frame = pd.DataFrame(rng.normal(size=(120, 3)), columns=["x0", "x1", "x2"])
    frame["y"] = frame["x0"] - frame["x1"] + rng.normal(scale=0.1, size=120)
    ds = LocalDataSet(name=name)
    ds.load_dataframe(frame)
    ds.set_random_split(random_state=0)
    ds.set_target("y")
    return ds


def _model(ds, name):
    X, y, _ = ds.get_X_y_data(dataset="train")
    return QoSKLearnRegressor(estimator=LinearRegression(), name=name).fit(X, y)


def test_registers_data_sets_and_models(mlflow_home):
    pipe = Pipeline(name="pipe-reg")
    first, second = _dataset("first"), _dataset("second")
    pipe.add_step("data", lambda: (first, second), save_data=True)
    pipe.add_step("fit", lambda first, second: _model(second, "pipe-model"), parent="data", save_model=True)
    pipe.run()
    # Each is registered under the pipeline's name, and carries it; the model is tagged with it.
    assert pipe.ds is second and first.name == second.name == "pipe-reg"
    zoo = pipe.model_zoo
    assert zoo.dataset is pipe.ds and zoo.list_model_names() == ["pipe-model"]
    assert zoo.experiment_name == "pipe-reg-Models"
    versions = zoo.list_registered_models(name="pipe-model")
    assert versions["Tags"].tolist() == [{"dataset": "pipe-reg"}]
    data_versions = pipe.ds.list_registered_data("pipe-reg")
    assert sorted(data_versions["Version"].astype(int).tolist()) == [1, 2]

    # A model before any data set of the run gets a zoo without one; unsaved, nothing is registered.
    early = Pipeline(name="pipe-reg")
    early.add_step("early", lambda: QoSKLearnRegressor(estimator=LinearRegression(), name="early"))
    early.run()
    assert early.ds is None and early.model_zoo.dataset is None
    assert early.model_zoo.list_model_names() == ["early"]
    assert "early" not in zoo.list_registered_models()["Name"].tolist()


def test_registers_results_under_numbered_names(mlflow_home):
    from quorlin.testsuite.local_testsuite import LocalTestSuite

    pipe = Pipeline(name="pipe-res")
    pipe.add_step("result", lambda: ValidationResult(key="diagnose_accuracy_table", value={"a": 1}),
                  save_testsuite=True)
    pipe.add_step("other", lambda: ValidationResult(key="diagnose_residual"))
    for _ in range(3):
        pipe.run()
    names = LocalTestSuite(name="pipe-res-TestSuite").list_registered_tests()["Name"].tolist()
    assert sorted(names) == ["diagnose_accuracy_table", "diagnose_accuracy_table_v1",
                             "diagnose_accuracy_table_v2"]
