"""Every public test of the suite with its defaults on each built-in table as it loads.

The tables hold a few missing values, as users' tables do. Each call answers with finite
numbers (NaN only where the test documents it, or next to a warning of the toolkit), or
refuses with an error that the toolkit raises itself; never an error from inside a library.
"""
import inspect
import os
import re
import traceback
import warnings

import numpy as np
import pandas as pd
import pytest

from quorlin.data.utils.loading import BUILTIN_DATASETS
from quorlin.exceptions import QuorlinError
from quorlin.testsuite.local_testsuite import LocalTestSuite

ROWS = 360  # per table: enough for every default, small enough for seconds per call
# A column of each table that serves as the protected data of the fairness tests.
PROTECTED = {"TaiwanCredit": "SEX", "SimuCredit": "Gender", "BikeSharing": "workingday",
             "CaliforniaHousing": "OceanProximity"}
TESTS = sorted(name for name, member in vars(LocalTestSuite).items()
               if callable(member) and name.split("_")[0] in ("diagnose", "explain", "interpret", "compare"))
CASES = [(table, test, model) for table in BUILTIN_DATASETS for test in TESTS
         for model in (("xgb", "lgbm") if test.startswith("interpret_") else ("xgb",))]
# Entries whose NaN a test documents: the score of a segment, cell, group, fraction or pair without
# (enough) rows or signal, a segment that only one split holds, the rows' own values echoed back,
# and the "missing" row of an effect table; and where infinities belong: the open ends of the
# cell edges of unwrapped effects.
DOCUMENTED_NAN = {
    "": r"'((train|test)-)?(MSE|MAE|R2|AUC|ACC|F1|LogLoss|Precision|Recall|Brier|Width|Coverage|AIR|SMD|PR|RR"
        r"|GAP|Size|score)'\)?\]$|\['(X|Fairness)'\]",
    "diagnose_weakness_region": r"_heat'\]$| \((Train|Test)\)'\]$",
    "explain_hstatistic": r".",
    "explain_lime|explain_shap|interpret_local": r"\['Values?'\]$",
    "interpret_effects": r"\['Value'\]$",
}
DOCUMENTED_INF = {"interpret_": r"\['splits'\]\[\d+\]$"}
TOOLKIT = tuple(os.path.dirname(__import__(package).__file__) + os.sep for package in ("quorlin", "lumaplot"))


@pytest.fixture(scope="module")
def tables(module_mlflow_home):
    """Each table, sampled once: its rows with a missing value first, then others at random."""
    built = {}

    def build(name):
        if name not in built:
            built[name] = _suite_parts(name)
        return built[name]

    return build


def _suite_parts(name):
    from quorlin import DataSet
    from quorlin.models import QoLGBMClassifier, QoLGBMRegressor, QoXGBClassifier, QoXGBRegressor

    ds = DataSet(name=name)
    ds.load(name)
    raw = ds.to_df(raw_data=True)
    gappy = np.flatnonzero(raw.isna().any(axis=1).to_numpy())[:ROWS // 6]
    others = np.setdiff1d(np.arange(len(raw)), gappy)
    rows = np.concatenate([gappy, np.random.RandomState(0).choice(others, ROWS - len(gappy), replace=False)])
    ds.set_active_samples("main", np.sort(rows))
    ds.set_random_split(test_ratio=0.4, random_state=0)
    ds.set_protected_data(raw[[PROTECTED[name]]])
    classification = ds.task_type == "Classification"
    settings = dict(n_estimators=20, max_depth=2, random_state=0)
    xgb = (QoXGBClassifier if classification else QoXGBRegressor)(name="xgb", n_jobs=1, **settings)
    lgbm = (QoLGBMClassifier if classification else QoLGBMRegressor)(name="lgbm", n_jobs=1, verbose=-1, **settings)
    for model in (xgb, lgbm):
        model.fit(ds.train_x, ds.train_y)
    return ds, {"xgb": xgb, "lgbm": lgbm}


def _required_arguments(ds, method):
    """Values of the arguments a test has no default for: a group of the protected column, and
    the first feature."""
    column = PROTECTED[ds.name]
    values = np.unique(ds.protected_data[column].dropna())
    supplied = {"group_config": {column: {"feature": column, "protected": values[-1], "reference": values[0]}},
                "features": ds.feature_names[0], "feature": ds.feature_names[0]}
    parameters = inspect.signature(method).parameters.values()
    return {p.name: supplied[p.name] for p in parameters
            if p.default is inspect.Parameter.empty and p.kind is not inspect.Parameter.VAR_KEYWORD}


def _numbers(item, path="result"):
    """(path, array) of every numeric array, table and number held by a result part."""
    if isinstance(item, dict):
        for key, part in item.items():
            yield from _numbers(part, path + "[" + repr(key) + "]")
    elif isinstance(item, (list, tuple)):
        for i, part in enumerate(item):
            yield from _numbers(part, path + "[" + str(i) + "]")
    elif isinstance(item, pd.DataFrame):
        for column in item.select_dtypes(include="number").columns:
            yield path + "[" + repr(column) + "]", item[column].to_numpy(dtype=float)
    elif isinstance(item, pd.Series) and pd.api.types.is_numeric_dtype(item):
        yield path, item.to_numpy(dtype=float)
    elif isinstance(item, np.ndarray) and item.dtype.kind in "fiub":
        yield path, item.astype(float)
    elif isinstance(item, (float, np.floating)):
        yield path, np.array([float(item)])


def _raised_by_the_toolkit(error):
    """Whether the toolkit raised ``error`` on purpose: a raise statement of its own, not a
    failure of a library or of NumPy arithmetic inside it."""
    frames = traceback.extract_tb(error.__traceback__)
    return bool(frames) and frames[-1].filename.startswith(TOOLKIT) and "raise" in (frames[-1].line or "")


@pytest.mark.parametrize("table, test, model_name", CASES)
def test_default_call_answers_or_refuses_clearly(tables, table, test, model_name):
    ds, models = tables(table)
    suite = LocalTestSuite(dataset=ds, model=models[model_name], models=[models["xgb"], models["lgbm"]],
                           name="built-in " + table)
    method = getattr(suite, test)
    answers_or_refuses_clearly(test, method, _required_arguments(ds, method))


def answers_or_refuses_clearly(test, method, arguments):
    """Call ``method``: it answers with finite numbers (NaN or infinity only where ``test``
    documents them, or next to a warning of the toolkit), or refuses with an error the toolkit
    raises itself."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = method(**arguments)
        except (ValueError, TypeError, QuorlinError) as error:
            assert _raised_by_the_toolkit(error), "".join(traceback.format_exception(error))
            return
    warned = [w for w in caught if issubclass(w.category, UserWarning) and w.filename.startswith(TOOLKIT)]
    documented = "|".join(pattern for tests, pattern in DOCUMENTED_NAN.items() if re.match(tests, test))
    unbounded = "|".join(pattern for tests, pattern in DOCUMENTED_INF.items() if re.match(tests, test)) or "$^"
    non_finite = [path for path, values in _numbers({"value": result.value, "table": result.table})
                  if (np.isinf(values).any() and not re.search(unbounded, path))
                  or (np.isnan(values).any() and not re.search(documented, path))]
    assert not non_finite or warned, "numbers that are not finite, without a warning: " + ", ".join(non_finite)
