"""A column whose cells hold several values (lists, dictionaries, sets) among the active features,
on every road that reads rows: each public test of the suite refuses it naming the column, in the
toolkit's words, with the kind NumPy gives (ValueError for sequences, TypeError for dictionaries
and sets), as a fit refuses it; never failing inside NumPy, pandas or scikit-learn."""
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

N = 80
_RNG = np.random.default_rng(3)
X = _RNG.normal(size=N)
Y = (X > 0).astype(int)
# (cell value, the kind of refusal, the words that name what the column holds)
CELLS = {
    "lists": ([1, 2], ValueError, r"sequences of values \(lists, tuples or arrays\) in column 'c' \(for example "
                                  r"\[1, 2\]\)"),
    "dictionaries": ({"k": 1}, TypeError, r"dictionaries or sets in column 'c' \(for example \{'k': 1\}\)"),
    "frozen sets": (frozenset({1, 2}), TypeError, r"dictionaries or sets in column 'c' \(for example "
                                                  r"frozenset\(\{1, 2\}\)\)"),
}


def _after_the_first(rows):
    # The model reads the numbers beside the column, as a pipeline that leaves it out would.
    return np.asarray(rows)[:, 1:].astype(float)


@pytest.fixture(scope="module", params=list(CELLS))
def walked(request, module_mlflow_home):
    from quorlin import DataSet, TestSuite

    value, error, words = CELLS[request.param]
    ds = DataSet(name="several values")
    ds.load_dataframe(pd.DataFrame({"c": [value] * N, "x": X, "y": Y}))
    ds.set_random_split(random_state=0)
    ds.set_protected_data(pd.DataFrame({"g": _RNG.integers(0, 2, N)}))
    models = []
    for name, c in (("first", 1.0), ("second", 0.1)):
        model = make_pipeline(FunctionTransformer(_after_the_first), LogisticRegression(C=c))
        model.fit(ds.train_x, ds.train_y)
        model.name = name
        models.append(model)
    return TestSuite(ds, models[0], models=models, name="several values"), error, words


@pytest.mark.parametrize("name, named", suite_roads(), ids=lambda value: str(value))
def test_every_test_that_reads_rows_refuses_cells_of_several_values_by_name(walked, name, named):
    suite, error, words = walked
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            getattr(suite, name)(**road_arguments(name, named, "c", partner="x"))
        except ModelNotInterpretable:
            return  # an interpretation the model has not, refused before any row is read
        except Exception as raised:
            where = traceback.extract_tb(raised.__traceback__)[-1].filename
            assert "/quorlin/" in where and "site-packages" not in where, (where, str(raised))
            if name == "diagnose_residual_analysis" and named is None:
                # Its own argument, asked for before any row is read.
                assert str(raised).startswith("Invalid argument for features"), str(raised)
                return
            assert type(raised) is error, str(raised)
            assert re.match(r"^The split '\w+' of the data set 'several values' holds among its features " + words
                            + r"(, which no conversion reads as a number .*)?: spread such a column over columns of "
                            r"its own \(for example "
                            r"pandas\.DataFrame\(df\['c'\]\.tolist\(\)\)", str(raised)), str(raised)
            assert "DataSet.set_inactive_features" in str(raised)
        else:
            pytest.fail(name + " took a column of several values in each cell")


def test_the_same_table_without_that_column_among_the_features_is_taken(walked):
    suite, _, _ = walked
    ds = suite.get_dataset()
    ds.set_inactive_features(["c"])
    try:
        from quorlin import TestSuite

        model = make_pipeline(FunctionTransformer(lambda rows: np.asarray(rows, dtype=float)),
                              LogisticRegression()).fit(ds.train_x, ds.train_y)
        model.name = "numbers"
        table = TestSuite(ds, model, name="several values, left out").diagnose_accuracy_table().table
        assert np.isfinite(table.to_numpy(dtype=float)).all()
    finally:
        ds.set_inactive_features([])
