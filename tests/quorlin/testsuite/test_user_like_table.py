"""Every interpretation and explanation of the suite, with its defaults, on a table the built-in
ones do not cover: a constant column, a column that the test split holds no value of, and a
categorical column of text codes with missing values. Each call answers with finite numbers
(NaN only where the test documents it, or next to a warning of the toolkit), or refuses with
an error that the toolkit raises itself."""
import inspect

import numpy as np
import pandas as pd
import pytest

from quorlin.testsuite.local_testsuite import LocalTestSuite
from test_builtin_tables import answers_or_refuses_clearly

TESTS = sorted(name for name, member in vars(LocalTestSuite).items()
               if callable(member) and name.split("_")[0] in ("interpret", "explain"))
CASES = [(test, model) for test in TESTS for model in (("xgb", "catboost") if test.startswith("interpret_")
                                                       else ("xgb",))]


def _rows(n, seed, gap_in_split):
    rng = np.random.RandomState(seed)
    x1 = np.round(rng.normal(size=n), 1)
    gap = np.round(rng.uniform(0, 10, n), 2) if gap_in_split else np.full(n, np.nan)
    cat = rng.choice(["a", "b", "c"], n).astype(object)
    cat[rng.uniform(size=n) < 0.15] = None
    signal = x1 + 0.2 * np.nan_to_num(gap, nan=5.0) - 1 + (cat == "b")
    y = (rng.uniform(size=n) < 1 / (1 + np.exp(-signal))).astype(int)
    return pd.DataFrame({"x1": x1, "const": 1.0, "gap": gap, "cat": cat, "y": y})


@pytest.fixture(scope="module")
def suite_parts(module_mlflow_home):
    from quorlin import DataSet
    from quorlin.models import QoCatBoostClassifier, QoXGBClassifier

    ds = DataSet(name="user-like")
    ds.load_dataframe_train_test(_rows(240, 0, True), _rows(120, 1, False))
    ds.set_target("y")
    ds.encode_categorical(features=["cat"])
    ds.preprocess()
    models = {"xgb": QoXGBClassifier(name="xgb", n_estimators=20, max_depth=2, random_state=0, n_jobs=1),
              "catboost": QoCatBoostClassifier(name="catboost", iterations=20, depth=2, random_seed=0, verbose=0,
                                               thread_count=1)}
    for model in models.values():
        model.fit(ds.train_x, ds.train_y)
    return ds, models


@pytest.mark.parametrize("test, model_name", CASES)
def test_default_call_answers_or_refuses_clearly(suite_parts, test, model_name):
    ds, models = suite_parts
    method = getattr(LocalTestSuite(dataset=ds, model=models[model_name], name="user-like"), test)
    required = {p.name: "x1" for p in inspect.signature(method).parameters.values()
                if p.default is inspect.Parameter.empty and p.kind is not inspect.Parameter.VAR_KEYWORD}
    answers_or_refuses_clearly(test, method, required)
