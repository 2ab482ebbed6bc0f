"""Accumulated local effects: PyALE's routine behind an adapter, with the test's own charts."""
import numpy as np
import pandas as pd
import pytest

from quorlin.testsuite.explain.ale import ALEExplainer
from quorlin.utils._warning import QuorlinWarning


class FrameModel:
    """The reference's model: PyALE calls ``predict`` with a data frame."""

    def __init__(self, function):
        self.function = function

    def predict(self, frame):
        return self.function(frame.to_numpy(dtype=float))


def reference_ale(ds, X, function, features, **kwargs):
    from PyALE import ale

    frame = pd.DataFrame(X, columns=ds.feature_names)
    return ale(X=frame, model=FrameModel(function), feature=features, grid_size=kwargs.pop("grid_size", 20),
               include_CI=False, plot=False, **kwargs)


def test_numerical_effect_equals_the_routine_and_line_is_rounded(reg_case):
    ds, model = reg_case
    result = ALEExplainer(ds, model).run(features="x1", response_method="ignored for regression")
    expected = reference_ale(ds, ds.test_x, model.predict, ["x1"], feature_type="continuous")
    assert np.array_equal(result.value["Value"], expected.index.to_numpy())
    assert np.allclose(result.value["Effect"], expected["eff"].to_numpy())
    assert len(result.value["Value"]) <= 21
    drawn = [point[1] for point in result.options["series"][0]["data"]]
    assert np.allclose(drawn, np.round(expected["eff"].to_numpy(), 4), atol=0)
    assert result.table.columns.tolist() == ["Value", "Effect"]
    assert result.options["yAxis"][0]["axisLine"] == {"show": False}
    assert result.options["xAxis"][0]["name"] == "x1"
    assert result.options["title"]["text"] == "Accumulated Local Effects"
    assert result.inputs == {"features": "x1", "dataset": "test", "sample_size": 5000, "grid_resolution": 20,
                             "response_method": "ignored for regression", "random_state": 0}


def test_categorical_effect_is_bars_of_category_texts(clf_case):
    ds, model = clf_case
    result = ALEExplainer(ds, model).run(features=("c",))
    proba = lambda X: model.predict_proba(X)[:, 1]
    expected = reference_ale(ds, ds.test_x, proba, ["c"], feature_type="categorical",
                             encode_fun=lambda column: column, predictors=ds.feature_names)
    assert sorted(result.value["Value"]) == ["0.0", "1.0", "2.0"]
    assert list(result.value["Value"]) == list(expected.index)
    assert np.allclose(result.value["Effect"], expected["eff"].to_numpy())
    assert result.options["series"][0]["type"] == "bar"
    assert result.options["yAxis"][0]["axisLine"] == {"show": False}


def test_pair_effect_equals_the_routine(clf_case):
    ds, model = clf_case
    with pytest.warns(QuorlinWarning, match="laid out in the data set's column order"):
        result = ALEExplainer(ds, model).run(features=("x3", "x1"), grid_resolution=5,
                                             response_method="decision_function")
    p = lambda X: np.clip(model.predict_proba(X)[:, 1], 1e-5, 1 - 1e-5)
    expected = reference_ale(ds, ds.test_x, lambda X: np.log(p(X) / (1 - p(X))), ["x1", "x3"], grid_size=5)
    assert np.allclose(result.value["Effect"], expected.to_numpy())
    assert np.array_equal(result.value["Value"][0], expected.index.to_numpy())
    assert result.table.index.name == "x1" and result.table.columns.name == "x3"
    assert result.options["series"][0]["type"] == "heatmap"
    assert result.options["yAxis"][0]["name"] == "x3"


@pytest.mark.parametrize("grid_resolution", [6, 14, 24])
def test_a_pair_answers_at_the_grid_sizes_the_routine_fails_on(reg_case, grid_resolution):
    """The routine's pair grid fails on its own arrays at some sizes (a NumPy broadcast error): the
    pair answers there too, on that many quantile intervals of each feature."""
    from quorlin import TestSuite

    ds, model = reg_case
    with pytest.raises(ValueError, match="could not be broadcast"):
        reference_ale(ds, ds.test_x, model.predict, ["x1", "x2"], grid_size=grid_resolution)
    result = TestSuite(ds, model).explain_ale(features=("x1", "x2"), grid_resolution=grid_resolution)
    x_grid, y_grid = result.value["Value"]
    assert len(x_grid) == len(y_grid) == grid_resolution + 1
    assert result.value["Effect"].shape == (grid_resolution + 1, grid_resolution + 1)
    assert np.isfinite(result.value["Effect"]).all()


def test_forms_and_failures(clf_case):
    ds, model = clf_case
    run = ALEExplainer(ds, model).run
    batch = run(features=None, grid_resolution=5)
    assert list(batch.options) == ds.feature_names and len(batch.table) == 4
    first_only = run(features=(("x1", "c"),), grid_resolution=5)
    assert list(first_only.options) == ["x1"]
    with pytest.raises(ValueError, match=r"^2D ALE does not support categorical features\. 'c' is categorical: "
                       r"explain it alone, such as features='c', or pair two numerical features\.$"), \
            pytest.warns(QuorlinWarning, match="laid out in the data set's column order"):
        run(features=("c", "x2"))
    with pytest.raises(ValueError, match=r"^2D ALE does not support categorical features\. 'c' is categorical"):
        run(features=("x2", "c"))
    with pytest.raises(ValueError, match=r"^Model does not have function predict_proba or decision_function\.$"):
        run(features="x1", response_method="predict")
    for bad in ("x9", ("x1", "x2", "x3")):
        with pytest.raises(ValueError):
            run(features=bad)


def test_sample_is_seeded(reg_case):
    ds, model = reg_case
    one = ALEExplainer(ds, model).run(features="x2", dataset="main", sample_size=60, random_state=2)
    np.random.seed(11)
    two = ALEExplainer(ds, model).run(features="x2", dataset="main", sample_size=60, random_state=2)
    assert np.array_equal(one.value["Effect"], two.value["Effect"])
    np.random.seed(2)
    X = ds.get_X_y_data("main")[0]
    rows = np.random.choice(X.shape[0], 60, replace=False)
    expected = reference_ale(ds, X[rows], model.predict, ["x2"], feature_type="continuous")
    assert np.allclose(one.value["Effect"], expected["eff"].to_numpy())


@pytest.mark.parametrize("features, left_out", [("x2", 3), (("x1", "x2"), 4)])
def test_rows_without_the_feature_are_left_out(reg_case, new_dataset, features, left_out):
    # A missing value once took the last interval edge as its start and the first as its end.
    ds, model = reg_case
    frame = ds.raw_data.copy()
    test_rows = np.asarray(ds.test_idx)
    frame.loc[test_rows[[1, 5, 9]], "x2"] = np.nan
    frame.loc[test_rows[[5, 12]], "x1"] = np.nan
    holed = new_dataset(frame)
    names = "' and '".join([features] if isinstance(features, str) else features)
    with pytest.warns(UserWarning, match="^" + str(left_out) + " of " + str(len(test_rows)) + " rows hold a missing "
                      "value .* left out of the accumulated local effects of '" + names + "'\\.$"):
        result = ALEExplainer(holed, model).run(features=features)
    X = holed.test_x
    names = [features] if isinstance(features, str) else list(features)
    columns = [holed.feature_names.index(f) for f in names]
    kept = ~np.isnan(X[:, columns]).any(axis=1)
    expected, _, _ = ALEExplainer(holed, model)._run(X[kept], names, columns, 20, "auto")
    np.testing.assert_allclose(np.asarray(result.value["Effect"], dtype=float),
                               np.asarray(expected["Effect"], dtype=float))
    assert np.isfinite(np.asarray(result.value["Effect"], dtype=float)).all()


@pytest.mark.parametrize("feature_type", ["numerical", "categorical"])
def test_a_constant_feature_has_an_empty_effect_and_the_others_are_computed(reg_case, new_dataset, feature_type):
    ds, model = reg_case
    frame = ds.raw_data.copy()
    frame["x3"] = 1.5
    flat = new_dataset(frame)
    flat.set_feature_type("x3", feature_type)
    with pytest.warns(UserWarning, match="^'x3' takes a single value in these rows, .* its effect is empty\\.$"):
        result = ALEExplainer(flat, model).run(features=None)
    by_name = dict(zip(flat.feature_names, result.value))
    assert len(by_name["x3"]["Value"]) == len(by_name["x3"]["Effect"]) == 0
    assert all(len(by_name[name]["Effect"]) > 1 for name in ("x1", "x2"))
    pair = "a pair need two values of each feature, but 'x3' takes a single value"
    with pytest.raises(ValueError, match=pair if feature_type == "numerical" else "does not support categorical"):
        ALEExplainer(flat, model).run(features=("x1", "x3"))
