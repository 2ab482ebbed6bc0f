"""The result of every public test of the suite, on a small regression and a small classification
data set, registers and loads back as it was registered: its key, inputs, model, data, value,
options and table. A test that the model cannot answer (an interpretation of another family, a
test of the other task) gives no result to register."""
import json
import warnings

import numpy as np
import pandas as pd
import pytest

from quorlin.exceptions import ModelNotSupported
from quorlin.testsuite.interpret.base import ModelNotInterpretable
from quorlin.testsuite._test_registry import flatten_table
from quorlin.utils.helper import NumpyEncoder
from suite_roads import road_arguments, suite_roads

TESTS = sorted({name for name, _ in suite_roads()})
N = 160
# The tests of binary classification only.
_CLASSIFICATION_ONLY = {"diagnose_mitigate_unfair_thresholding"}
# Arguments that a test asks for although they have a default.
_ARGUMENTS = {"diagnose_residual_analysis": {"features": "a"}}


def _suite(task):
    from quorlin import DataSet, TestSuite
    from quorlin.models import QoXGBClassifier, QoXGBRegressor

    rng = np.random.default_rng(5)
    frame = pd.DataFrame(rng.normal(size=(N, 3)), columns=["a", "b", "c"])
    signal = frame["a"] - 0.5 * frame["b"] + 0.3 * rng.normal(size=N)
    frame["y"] = (signal > 0).astype(int) if task == "Classification" else signal
    ds = DataSet(name="results-" + task)
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_task_type(task)
    ds.set_random_split(test_ratio=0.3, random_state=0)
    ds.set_protected_data(pd.DataFrame({"g": rng.integers(0, 2, N)}))
    family = QoXGBClassifier if task == "Classification" else QoXGBRegressor
    models = []
    for name, depth in (("first", 2), ("second", 1)):
        model = family(n_estimators=5, max_depth=depth, n_jobs=1, random_state=0, name=name)
        models.append(model.fit(ds.train_x, ds.train_y))
    return TestSuite(ds, models[0], models=models, name="results-" + task)


@pytest.fixture(scope="module")
def suites(module_mlflow_home):
    return {task: _suite(task) for task in ("Regression", "Classification")}


def _stored(value):
    """The text the registry writes of a part of a result."""
    return json.dumps(value, cls=NumpyEncoder)


@pytest.mark.parametrize("task", ["Regression", "Classification"])
@pytest.mark.parametrize("name", TESTS)
def test_every_result_registers_and_loads_back_as_registered(suites, task, name):
    from quorlin.testsuite._test_registry import stored_record

    if task == "Regression" and name in _CLASSIFICATION_ONLY:
        return
    suite = suites[task]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            result = getattr(suite, name)(**road_arguments(name, None, "a"), **_ARGUMENTS.get(name, {}))
        except (ModelNotInterpretable, ModelNotSupported) as refused:
            # Not a question for this model or task: nothing to register.
            assert "is not JSON serializable" not in str(refused)
            return
    suite.register(name, result)
    loaded = suite.load_registered_test(name)
    registered = stored_record(result)
    for part in ("key", "inputs", "model", "data", "value", "options"):
        assert _stored(loaded[part]) == _stored(registered[part]), part
    assert _stored(flatten_table(loaded["table"])) == _stored(registered["table"])
