"""The result of every public test of the suite, on a small regression and a small classification
data set, registers and loads back as it was registered: its key, inputs, model, data, value,
options and table. A test that the model cannot answer (an interpretation of another family, a
test of the other task) gives no result to register.

So does the result of every test on a table with a date column and a column of Decimal values
(each test run with its feature arguments naming either, where it takes them): a date or a
Decimal is written as JSON holds it. Every result, of every suite, pickles (a residual
interpretation holds a live suite, a residual clustering a function made in the test) and loads
in a fresh process with the values it registered."""
import decimal
import json
import os
import pickle
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

from quorlin.exceptions import ModelNotSupported
from quorlin.testsuite.interpret.base import ModelNotInterpretable
from quorlin.testsuite._test_registry import flatten_table
from quorlin.utils.helper import NumpyEncoder
from suite_roads import LIGHTER, road_arguments, suite_roads

TESTS = sorted({name for name, _ in suite_roads()})
N = 160
# The tests of binary classification only.
_CLASSIFICATION_ONLY = {"diagnose_mitigate_unfair_thresholding"}
# Arguments that a test asks for although they have a default.
_ARGUMENTS = {"diagnose_residual_analysis": {"features": "a"}}
# The roads of the table with a date ("d") and Decimal values ("m"): each test, and each with its
# feature argument naming either column.
DATED_ROADS = sorted({(name, None, None) for name, _ in suite_roads()}
                     | {(name, named, column) for name, named in suite_roads() if named for column in ("d", "m")},
                     key=lambda road: tuple(str(part) for part in road))
# Every result registered, by (suite, road), for the pickling test.
_KEPT = {}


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


def as_numbers(rows):
    """The model's own reading of the dated table (a, b, d, m): the date as days since 1970, the
    Decimal values as floats."""
    values = np.asarray(rows, dtype=object)
    days = pd.to_datetime(pd.Series(values[:, 2]), format="mixed").astype("int64") / 8.64e13
    return np.column_stack([values[:, :2].astype(float), days.to_numpy(dtype=float), values[:, 3].astype(float)])


def _dated_suite():
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import FunctionTransformer

    from quorlin import DataSet, TestSuite

    rng = np.random.default_rng(9)
    frame = pd.DataFrame({"a": rng.normal(size=N), "b": rng.normal(size=N)})
    frame["d"] = pd.Timestamp("2021-03-01") + pd.to_timedelta(rng.integers(0, 700, N), unit="D")
    frame["m"] = [decimal.Decimal(str(round(value, 2))) for value in rng.normal(size=N)]
    frame["y"] = ((frame["a"] + (frame["d"].dt.month > 6) + 0.3 * rng.normal(size=N)) > 0.5).astype(int)
    ds = DataSet(name="results-dated")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.3, random_state=0)
    ds.set_protected_data(pd.DataFrame({"g": rng.integers(0, 2, N)}))
    assert ds.feature_names == ["a", "b", "d", "m"] and ds.feature_types[2] == "date"
    models = []
    for name, c in (("days", 1.0), ("days, stronger penalty", 0.1)):
        model = make_pipeline(FunctionTransformer(as_numbers), LogisticRegression(C=c)).fit(ds.train_x, ds.train_y)
        model.name = name
        models.append(model)
    return TestSuite(ds, models[0], models=models, name="results-dated")


@pytest.fixture(scope="module")
def suites(module_mlflow_home):
    made = {task: _suite(task) for task in ("Regression", "Classification")}
    made["dated"] = _dated_suite()
    return made


def _stored(value):
    """The text the registry writes of a part of a result."""
    return json.dumps(value, cls=NumpyEncoder)


def _registers_and_loads_back(suite, name, result, register_name):
    from quorlin.testsuite._test_registry import stored_record

    suite.register(name, result, register_name=register_name)
    loaded = suite.load_registered_test(register_name)
    registered = stored_record(result)
    for part in ("key", "inputs", "model", "data", "value", "options"):
        assert _stored(loaded[part]) == _stored(registered[part]), part
    assert _stored(flatten_table(loaded["table"])) == _stored(registered["table"])


@pytest.mark.parametrize("task", ["Regression", "Classification"])
@pytest.mark.parametrize("name", TESTS)
def test_every_result_registers_and_loads_back_as_registered(suites, task, name):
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
    _registers_and_loads_back(suite, name, result, name)
    _KEPT[(task, name)] = result


@pytest.mark.parametrize("name, named, column", DATED_ROADS, ids=lambda value: str(value))
def test_every_result_on_dates_and_decimals_registers_and_loads_back_as_registered(suites, name, named, column):
    suite = suites["dated"]
    arguments = dict(road_arguments(name, named, column or "a", partner="a"), **LIGHTER.get(name, {}))
    if name == "diagnose_residual_analysis" and column is not None:
        arguments["features"] = column
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            result = getattr(suite, name)(**arguments)
        except (ModelNotInterpretable, ModelNotSupported):
            return
        except ValueError as refused:
            # A test that reads its features as numbers refuses the date, naming it: nothing to keep.
            assert "'d'" in str(refused) and "is not JSON serializable" not in str(refused), str(refused)
            return
    register_name = "-".join(str(part) for part in (name, named, column) if part is not None)
    _registers_and_loads_back(suite, name, result, register_name)
    _KEPT[("dated", register_name)] = result


def _kept_results(suites):
    """The results the registration tests kept, and those of every test that they did not keep in
    this process (all of them when those ran elsewhere: this test alone, or other workers)."""
    kept = dict(_KEPT)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for task in ("Regression", "Classification"):
            for name in TESTS:
                if (task == "Regression" and name in _CLASSIFICATION_ONLY) or (task, name) in kept:
                    continue
                try:
                    kept[(task, name)] = getattr(suites[task], name)(**road_arguments(name, None, "a"),
                                                                      **_ARGUMENTS.get(name, {}))
                except (ModelNotInterpretable, ModelNotSupported):
                    pass
    return kept


# Loads every pickled result and writes, per result, the text its record registers as.
_LOADER = """
import json, pickle, sys
from quorlin.testsuite._test_registry import stored_record
from quorlin.utils.helper import NumpyEncoder
with open(sys.argv[1], "rb") as file:
    results = pickle.load(file)
print(json.dumps({key: json.dumps(stored_record(result), cls=NumpyEncoder) for key, result in results.items()}))
"""


def test_every_result_pickles_and_loads_in_a_fresh_process_with_its_values(suites, tmp_path):
    from quorlin.testsuite._test_registry import stored_record

    kept = _kept_results(suites)
    # Those that held what pickle alone cannot write are among them.
    assert {("Regression", "diagnose_residual_interpret"), ("Classification", "diagnose_residual_cluster")} <= set(kept)
    keyed = {" / ".join(key): result for key, result in kept.items()}
    path = tmp_path / "results.pkl"
    path.write_bytes(pickle.dumps(keyed))
    # One process for all: it has none of this one's modules but those it imports.
    here = os.path.dirname(os.path.abspath(__file__))
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join([here, os.path.dirname(here)]))
    loaded = subprocess.run([sys.executable, "-c", _LOADER, str(path)], capture_output=True, text=True, timeout=240,
                            env=environment)
    assert loaded.returncode == 0, loaded.stderr[-3000:]
    records = json.loads(loaded.stdout.strip().splitlines()[-1])
    assert sorted(records) == sorted(keyed)
    for key, result in keyed.items():
        assert records[key] == _stored(stored_record(result)), key
