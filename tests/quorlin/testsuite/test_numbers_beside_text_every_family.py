"""A numerical column whose numbers are partly written as text (1, "2", 3, ...) is read as those
numbers on every road: the data set hands it to models and tests as numbers, so each interpretation
of every model family (enumerated from the package) answers exactly as on the column of numbers,
never failing inside NumPy on a comparison or a sum of ints and texts."""
import warnings

import numpy as np
import pandas as pd
import pytest
from test_interpret_every_family import INTERPRETED, _settings

import quorlin.models as models
from quorlin.exceptions import ModelNotSupported

N = 200
_RNG = np.random.default_rng(8)
X = _RNG.normal(size=N)
WHOLE = _RNG.integers(0, 40, N)
COLUMNS = {"numbers": pd.Series(WHOLE.astype(float)),
           "numbers beside text": pd.Series([str(v) if i % 3 == 0 else int(v) for i, v in enumerate(WHOLE)],
                                            dtype=object)}
ROADS = {"interpret_fi": {}, "interpret_ei": {}, "interpret_effects": {"features": "c"}, "interpret_local_fi": {},
         "interpret_local_ei": {}, "interpret_local_linear_fi": {}}


def _answers(family, column):
    from quorlin import DataSet, TestSuite

    regression = family.endswith("Regressor") or family == "QoElasticNet"
    signal = X + WHOLE / 20
    ds = DataSet(name="numbers beside text")
    ds.load_dataframe(pd.DataFrame({"c": column, "x": X, "y": signal if regression else (signal > 1).astype(int)}))
    ds.set_task_type("Regression" if regression else "Classification")
    ds.set_random_split(random_state=0)
    assert ds.feature_types == ["numerical", "numerical"]
    answers = {"rows": ds.train_x}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        suite = TestSuite(ds, getattr(models, family)(**_settings(family)).fit(ds.train_x, ds.train_y))
        for road, arguments in ROADS.items():
            try:
                answers[road] = getattr(suite, road)(**arguments).table
            except ModelNotSupported as refused:
                answers[road] = str(refused)
    return answers


@pytest.mark.parametrize("family", INTERPRETED)
def test_every_interpretation_reads_numbers_beside_text_as_those_numbers(module_mlflow_home, family):
    numbers, beside_text = (_answers(family, column) for column in COLUMNS.values())
    assert beside_text["rows"].dtype == np.float64
    np.testing.assert_array_equal(beside_text["rows"], numbers["rows"])
    for road in ROADS:
        if isinstance(numbers[road], str):
            assert beside_text[road] == numbers[road], road
        else:
            # A table, or a dictionary of tables (one per effect).
            tables = numbers[road] if isinstance(numbers[road], dict) else {None: numbers[road]}
            given = beside_text[road] if isinstance(beside_text[road], dict) else {None: beside_text[road]}
            assert list(given) == list(tables), road
            for key, table in tables.items():
                pd.testing.assert_frame_equal(given[key], table, obj="%s %s" % (road, key))
