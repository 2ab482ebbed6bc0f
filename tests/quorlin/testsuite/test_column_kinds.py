"""Every public test of the suite (enumerated from the class, so that a test added later is walked
too) on a table holding a column of each kind users have, active or inactive: each cell runs, or is
refused in the toolkit's own words naming the column, never failing inside a library. A cell
refused for a reason of its own (an interpretation of a model that has none, a classification-only
test of a regressor) is refused alike on the table of numbers alone."""
import re
import traceback
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import FunctionTransformer

from column_kinds import ALL_KINDS as KINDS, frame, last_column
from suite_roads import road_arguments, suite_roads

N = 300
# Small forests and few repeats: the cells look at what the tests take, not at their figures.
_SMALL = {
    "diagnose_weakness_region": dict(geometry_n_estimators=10, geometry_num_trees=5, geometry_max_iters=2,
                                     mi_n_estimators=10, mi_n_splits=2),
    "diagnose_residual_cluster": dict(n_estimators=5, n_repeats=2, n_clusters=3),
    "compare_residual_cluster": dict(n_estimators=5, n_repeats=2, n_clusters=3),
    "diagnose_residual_interpret": dict(n_estimators=5),
}
for _name in ("diagnose_robustness", "compare_robustness", "diagnose_slicing_robustness",
              "compare_slicing_robustness"):
    _SMALL[_name] = dict(n_repeats=2)
for _name in ("diagnose_slicing_accuracy", "diagnose_slicing_overfit", "diagnose_slicing_reliability",
              "diagnose_slicing_robustness", "diagnose_slicing_fairness", "compare_slicing_accuracy",
              "compare_slicing_overfit", "compare_slicing_reliability", "compare_slicing_robustness",
              "compare_slicing_fairness"):
    _SMALL.setdefault(_name, {})["n_estimators"] = 10
for _name in ("explain_pfi",):
    _SMALL[_name] = dict(n_repeats=2)

ROADS = suite_roads()
CASES = ([(kind, active, False) for kind in KINDS for active in (True, False)]
         + [(kind, True, True) for kind in KINDS])


def _suite(kind, active, regression):
    from quorlin import DataSet, TestSuite

    ds = DataSet(name="kinds")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ds.load_dataframe(frame(kind, N, regression=regression))
    ds.set_target("y")
    ds.set_random_split(random_state=0)
    ds.set_protected_data(pd.DataFrame({"g": np.arange(N) % 2}))
    if not active:
        ds.set_inactive_features(["c"])
    estimator = (lambda c: LinearRegression()) if regression else (lambda c: LogisticRegression(C=c))
    models = []
    for name, c in (("first", 1.0), ("second", 0.1)):
        model = make_pipeline(FunctionTransformer(last_column), estimator(c)).fit(ds.train_x, ds.train_y)
        model.name = name
        models.append(model)
    return TestSuite(ds, models[0], models=models, name="kinds")


def _outcome(suite, name, named, column):
    """None when the road runs, else (the error's type, its message, the file that raised it)."""
    arguments = road_arguments(name, named, column, partner="x")
    arguments.update(_SMALL.get(name, {}))
    with warnings.catch_warnings():
        # Missing values are left out of some tests with a warning: not the matter here.
        warnings.simplefilter("ignore")
        try:
            getattr(suite, name)(**arguments)
        except Exception as error:
            return type(error), str(error), traceback.extract_tb(error.__traceback__)[-1].filename
    return None


def _walked(active):
    """(road, argument that names the column, the column named) of every road: the column "c" where
    it is a feature, else the feature "x", and "c" too where a test's ``features`` may name a column
    the model does not read (segments are cut along it, residuals drawn against it)."""
    walked = [(name, named, "c" if active else "x") for name, named in ROADS]
    if not active:
        walked += [(name, named, "c") for name, named in ROADS if named == "features"]
    return walked


@pytest.fixture(scope="module")
def numbers_alone(module_mlflow_home):
    """The outcome of every road on the tables of numbers alone (by task and activity)."""
    outcomes = {}
    for regression in (False, True):
        for active in (True, False):
            suite = _suite("numbers", active, regression)
            for name, named, column in _walked(active):
                outcomes[regression, active, name, named, column] = _outcome(suite, name, named, column)
    return outcomes


@pytest.mark.parametrize("kind, active, regression", CASES,
                         ids=["%s-%s-%s" % (kind, "active" if active else "inactive",
                                            "regression" if regression else "classification")
                              for kind, active, regression in CASES])
def test_every_test_takes_each_column_kind_or_refuses_it_by_name(numbers_alone, kind, active, regression):
    suite = _suite(kind, active, regression)
    faults = []
    for name, named, column in _walked(active):
        outcome = _outcome(suite, name, named, column)
        if outcome is None:
            continue
        kind_of_error, message, where = outcome
        road = "%s(%s=%r)" % (name, named, column)
        if "/quorlin/" not in where or "site-packages" in where:
            faults.append("%s: a library's %s: %s" % (road, kind_of_error.__name__, message[:200]))
        elif outcome != numbers_alone[regression, active, name, named, column] and not re.search(r"'c'", message):
            faults.append("%s: refused without naming the column: %s" % (road, message[:200]))
    assert not faults, "\n".join(faults)
