"""A column whose cells hold several values (sets, lists, dictionaries) that the model does not read
(an inactive column): every test whose ``features`` may name such a column (segments cut along it,
residuals drawn against it) refuses it by name with the way out, before any library sees it; every
other road on the same table runs as on a table without it. A linear model told that such a column
is categorical refuses it at its fit, as every model does, since no encoder reads it as one category."""
import re
import traceback
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import FunctionTransformer

from quorlin.testsuite.interpret.base import ModelNotInterpretable
from suite_roads import road_arguments, suite_roads

N = 120
_RNG = np.random.default_rng(5)
X = _RNG.normal(size=N)
Y = (X > 0).astype(int)
_SIZES = _RNG.integers(0, 3, N)
# (cells, the words that name what they hold)
CELLS = {
    "sets": ([set(range(v)) for v in _SIZES], "dictionaries or sets"),
    "lists": ([list(range(v)) for v in _SIZES], r"sequences of values \(lists, tuples or arrays\)"),
    "dictionaries": ([{"k": int(v)} for v in _SIZES], "dictionaries or sets"),
}
FEATURE_ROADS = [(name, named) for name, named in suite_roads() if named == "features"]


def _last(rows):
    return np.asarray(np.asarray(rows, dtype=object)[:, -1:], dtype=float)


@pytest.fixture(scope="module", params=list(CELLS))
def walked(request, module_mlflow_home):
    from quorlin import DataSet, TestSuite

    cells, words = CELLS[request.param]
    ds = DataSet(name="unread cells")
    ds.load_dataframe(pd.DataFrame({"c": pd.Series(cells, dtype=object), "x": X, "y": Y}))
    ds.set_random_split(random_state=0)
    ds.set_protected_data(pd.DataFrame({"g": np.arange(N) % 2}))
    ds.set_inactive_features(["c"])
    models = []
    for name, c in (("first", 1.0), ("second", 0.1)):
        model = make_pipeline(FunctionTransformer(_last), LogisticRegression(C=c)).fit(ds.train_x, ds.train_y)
        model.name = name
        models.append(model)
    return TestSuite(ds, models[0], models=models, name="unread cells"), words


def _raised(call):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            call()
        except ModelNotInterpretable:
            return None
        except Exception as error:
            return error
    return None


@pytest.mark.parametrize("name, named", FEATURE_ROADS, ids=[name for name, _ in FEATURE_ROADS])
def test_every_test_that_names_the_inactive_column_refuses_it_by_name(walked, name, named):
    suite, words = walked
    error = _raised(lambda: getattr(suite, name)(**road_arguments(name, named, "c")))
    assert error is not None, name + " read cells of several values"
    where = traceback.extract_tb(error.__traceback__)[-1].filename
    assert "/quorlin/" in where and "site-packages" not in where, (where, str(error))
    message = str(error)
    if "an inactive column of the data set, where a feature is asked for" in message:
        return  # a test of the model's inputs, which names no inactive column
    assert re.match("^" + name + r" cannot take the column 'c': its cells hold " + words + r", several values "
                    r"each \(such as .*\), which no segment, chart or model reads as one number, category or date\. "
                    r"Spread such a column over columns of its own \(for example pandas\.DataFrame\(df\['c'\]\."
                    r"tolist\(\)\)", message), message
    assert isinstance(error, ValueError), type(error)


@pytest.mark.parametrize("name", ["diagnose_slicing_overfit", "diagnose_slicing_reliability", "compare_slicing_overfit",
                                  "compare_slicing_reliability", "diagnose_residual_analysis"])
def test_the_tests_that_read_every_column_take_the_table_along_another_one(walked, name):
    suite, _ = walked
    assert _raised(lambda: getattr(suite, name)(**road_arguments(name, "features", "x"))) is None


@pytest.mark.parametrize("family", ["QoLogisticRegression", "QoElasticNet"])
@pytest.mark.parametrize("kind", list(CELLS))
def test_a_linear_model_that_encodes_the_column_refuses_it_at_fit_by_name(module_mlflow_home, family, kind):
    import quorlin.models as models

    cells, words = CELLS[kind]
    frame = pd.DataFrame({"c": pd.Series(cells, dtype=object), "x": X})
    model = getattr(models, family)(feature_types=["categorical", "numerical"])
    with pytest.raises((TypeError, ValueError), match="^" + family + " needs one number in each cell, but X holds "
                                                      + words + " in column 'c'"):
        model.fit(frame, Y if family == "QoLogisticRegression" else X)


def _charts():
    """Every exploration chart of a data set (enumerated from the class), with its arguments that
    name columns."""
    import inspect

    from quorlin import DataSet

    charts = []
    for name, method in inspect.getmembers(DataSet, inspect.isfunction):
        if name.startswith("eda_"):
            charts.append((name, [key for key in inspect.signature(method).parameters
                                  if key.startswith("feature")]))
    return charts


@pytest.mark.parametrize("chart, columns", _charts(), ids=[name for name, _ in _charts()])
@pytest.mark.parametrize("kind", list(CELLS))
def test_every_exploration_chart_refuses_the_column_by_name(module_mlflow_home, kind, chart, columns):
    from quorlin import DataSet

    cells, words = CELLS[kind]
    ds = DataSet(name="explored cells")
    ds.load_dataframe(pd.DataFrame({"c": pd.Series(cells, dtype=object), "x": X, "z": -X, "y": Y}))
    named = {key: ("c", "x") if key == "features" else "c" if key in ("feature", "feature_x") else "x"
             for key in columns if key != "feature_color"}
    if "feature_z" in named:
        named["feature_y"], named["feature_z"] = "x", "z"
    with pytest.raises(ValueError, match="^" + chart + " cannot take the column 'c': its cells hold " + words):
        getattr(ds, chart)(**named)
    if "features" in columns:
        # Every column by default, inactive ones too: the column among them is named; the others are charted.
        ds.set_inactive_features(["c"])
        with pytest.raises(ValueError, match="^" + chart + " cannot take the column 'c'.* or name other columns"):
            getattr(ds, chart)()
        assert _raised(lambda: getattr(ds, chart)(features=("x", "z"))) is None
