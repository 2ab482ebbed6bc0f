import numpy as np
import pytest
from sklearn.base import clone
from sklearn.linear_model import ElasticNet, LogisticRegression

from quorlin.models import QoElasticNet, QoLogisticRegression
from quorlin.models.wrappers.builtin.linear_model import wrapper_func

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")


@pytest.fixture(scope="module")
def mixed_data():
    """Two numerical columns and one categorical column coded a, b, c."""
    rng = np.random.RandomState(0)
    n = 240
    x0, x1 = rng.normal(size=n), rng.normal(size=n)
    cat = rng.choice(np.array(["a", "b", "c"]), size=n)
    effect = {"a": 0.0, "b": 2.0, "c": -1.5}
    y = 1.0 + 2 * x0 - x1 + np.array([effect[c] for c in cat]) + rng.normal(scale=0.1, size=n)
    X = np.empty((n, 3), dtype=object)
    X[:, 0], X[:, 1], X[:, 2] = x0, x1, cat
    names = ["x0", "x1", "colour"]
    types = ["numerical", "numerical", "categorical"]
    return X, y, names, types


def test_pass_through_without_types(reg_data):
    X, y, _ = reg_data
    model = QoElasticNet(alpha=0.01).fit(X, y)
    assert model.feature_names_ == ["X0", "X1", "X2", "X3"]
    assert model.feature_types_ == ["numerical"] * 4
    encoded = wrapper_func(model.encoders_)(X)
    assert list(encoded.columns) == model.feature_names_
    np.testing.assert_array_equal(encoded.to_numpy(), X)
    assert model.coef_.shape == (4,)
    model.extract_model_info(X)
    for item in model.quorlin_effects_["main_effect"].values():
        assert item["categories"] is None and len(item["coefs"]) == 1
    assert list(model.quorlin_effects_) == ["main_effect"]
    total = model.intercept_[0] + sum(model.predict_effect(i, X) for i in range(4))
    np.testing.assert_allclose(total, model.predict(X))
    assert model.quorlin_intercept_ == pytest.approx(model.intercept_[0])


def test_categorical_column_is_one_hot_encoded(mixed_data):
    X, y, names, types = mixed_data
    model = QoElasticNet(feature_names=names, feature_types=types, alpha=0.001).fit(X, y)
    entry = model.encoders_["colour"]
    assert entry["fidx"] == 2
    assert entry["feature_names_out"] == ["colour_a", "colour_b", "colour_c"]
    encoded = wrapper_func(model.encoders_)(X)
    assert list(encoded.columns) == ["x0", "x1", "colour_a", "colour_b", "colour_c"]
    assert (encoded["colour_a"] == 0).all()
    model.extract_model_info(X)
    item = model.quorlin_effects_["main_effect"]["colour"]
    assert list(item) == ["fidx", "type", "categories", "coefs", "feature_names_out"]
    assert item["fidx"] == [2] and item["type"] == "categorical"
    assert item["categories"] == ["a", "b", "c"] and len(item["coefs"]) == 3
    effect = model.predict_effect(2, X)
    assert np.all(effect[X[:, 2] == "a"] == 0)
    assert effect[X[:, 2] == "b"][0] == pytest.approx(2.0, abs=0.1)
    np.testing.assert_allclose(model.predict_effect([2], X), effect)
    assert model.main_effect_mean_.shape == (3,)
    assert model.main_effect_mean_[2] == pytest.approx(effect.mean())


def test_unseen_category_has_no_effect(mixed_data):
    X, y, names, types = mixed_data
    model = QoElasticNet(feature_names=names, feature_types=types, alpha=0.001).fit(X, y)
    row = np.array([[0.5, -0.5, "zzz"]], dtype=object)
    assert model.predict_effect(2, row)[0] == 0
    expected = model.intercept_[0] + model.predict_effect(0, row) + model.predict_effect(1, row)
    np.testing.assert_allclose(model.predict(row), expected)


def test_shorter_name_and_type_lists_encode_only_paired_columns(reg_data):
    X, y, _ = reg_data
    model = QoElasticNet(feature_names=["a", "b"], feature_types=["numerical", "mixed"]).fit(X, y)
    assert model.n_features_in_ == 4
    assert list(model.encoders_) == ["a", "b"]
    model.extract_model_info(X)
    assert model.main_effect_mean_.shape == (4,)
    assert np.all(model.main_effect_mean_[2:] == 0)


def test_logistic_regression_probabilities_and_decision(clf_data):
    X, y, w = clf_data
    model = QoLogisticRegression().fit(X, y, sample_weight=w)
    reference = LogisticRegression().fit(X, y, sample_weight=w)
    np.testing.assert_allclose(model.predict_proba(X), reference.predict_proba(X))
    assert model.coef_.shape == (4,)
    model.extract_model_info(X)
    logit = model.intercept_[0] + sum(model.predict_effect(i, X) for i in range(4))
    np.testing.assert_allclose(logit, model._decision_function(X))
    np.testing.assert_allclose(model.decision_function(X), logit, rtol=1e-6)
    assert list(model.predict(X)) == list(reference.predict(X))


def test_logistic_effects_add_up_to_its_decision_function_past_the_probability_clip(separated_data):
    X, y = separated_data
    model = QoLogisticRegression(C=1e4).fit(X, y)
    model.extract_model_info(X)
    logit = model.quorlin_intercept_ + sum(model.predict_effect(i, X) for i in range(X.shape[1]))
    assert np.sum(np.abs(logit) > 16.2) >= 5
    np.testing.assert_allclose(model.decision_function(X), logit, rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("wrapper, task", [(QoElasticNet, "reg"), (QoLogisticRegression, "clf")])
def test_clone_keeps_feature_names_and_types(wrapper, task, mixed_data):
    X, y, names, types = mixed_data
    target = y if task == "reg" else (y > np.median(y)).astype(int)
    model = wrapper("lin", feature_names=names, feature_types=types).fit(X, target)
    params = model.get_params()
    assert params["feature_names"] == names and params["feature_types"] == types
    assert "name" not in params and "estimator" not in params
    copy = clone(model)
    assert copy.name == wrapper.__name__
    assert copy.feature_names == names and copy.feature_types == types
    copy.fit(X, target)
    assert list(copy.encoders_) == names
    assert copy.encoders_["colour"]["encoder"] is not None
    out = (lambda m: m.predict(X)) if task == "reg" else (lambda m: m.predict_proba(X))
    np.testing.assert_allclose(out(copy), out(model))


def test_set_params_keeps_own_parameters_on_the_wrapper():
    model = QoElasticNet()
    assert model.set_params(feature_names=["a"], feature_types=["categorical"], alpha=0.3,
                            name="en") is model
    assert model.feature_names == ["a"] and model.feature_types == ["categorical"]
    assert model.estimator.alpha == 0.3 and model.name == "en"
    assert model.get_params()["alpha"] == 0.3
    assert isinstance(model.estimator, ElasticNet)


def test_predicting_before_fit_fails(reg_data):
    with pytest.raises(AttributeError):
        QoElasticNet().predict(reg_data[0])


def test_effect_rows_of_numbers_against_text_categories(mixed_data):
    # The effect of a numerical column is asked on rows of floats, whose categorical column holds
    # zeros: against text categories these are unknown categories, not a failure inside the encoder.
    X, y, names, types = mixed_data
    model = QoElasticNet(feature_names=names, feature_types=types, alpha=0.001).fit(X, y)
    grid = np.zeros((5, 3))
    grid[:, 0] = np.linspace(-1, 1, 5)
    np.testing.assert_allclose(model.predict_effect(0, grid), model.coef_[0] * grid[:, 0])
    np.testing.assert_array_equal(model.predict_effect(2, grid), np.zeros(5))
    np.testing.assert_array_equal(model.predict_effect(2, np.array([[0.0, 0.0, np.nan]])), [0.0])


# The missing marker of each storage of text: None among general objects, pd.NA among them (as
# ``string_column.astype(object)`` gives it), and a ``string`` column's own pd.NA.
TEXT_STORAGES = {
    "None in objects": lambda colour: colour,
    "pd.NA in objects": lambda colour: pd_series(colour, "string").astype(object),
    "string": lambda colour: pd_series(colour, "string"),
}


def pd_series(values, dtype):
    import pandas as pd

    return pd.Series(values, dtype=dtype)


@pytest.fixture(scope="module", params=list(TEXT_STORAGES))
def text_table(module_mlflow_home, request):
    """A data set whose table holds a text column (object rows), missing on a few rows, in each
    storage of text."""
    import pandas as pd
    from quorlin import DataSet

    rng = np.random.RandomState(1)
    n = 240
    x0 = rng.normal(size=n)
    colour = rng.choice(np.array(["red", "green", "blue"], dtype=object), size=n)
    colour[::15] = None
    shift = np.select([colour == "red", colour == "green", colour == None], [1.5, -1.0, -2.0], 0.0)  # noqa: E711
    signal = 2 * x0 + shift
    ds = DataSet(name="text_table")
    ds.load_dataframe(pd.DataFrame({"x0": x0, "colour": TEXT_STORAGES[request.param](colour),
                                    "y": signal + rng.normal(scale=0.1, size=n),
                                    "label": (signal + rng.logistic(size=n) > 0).astype(int)}))
    ds.set_random_split(test_ratio=0.3, random_state=0)
    return ds


@pytest.mark.parametrize("wrapper, target, kwargs", [(QoElasticNet, "y", {"alpha": 0.001}),
                                                     (QoLogisticRegression, "label", {})])
def test_effects_of_a_table_with_a_text_column(text_table, wrapper, target, kwargs):
    from quorlin import TestSuite

    ds = text_table
    ds.set_target(target)
    ds.set_inactive_features(["label" if target == "y" else "y"])
    assert ds.feature_types == ["numerical", "categorical"] and ds.train_x.dtype == object
    model = wrapper(feature_names=ds.feature_names, feature_types=ds.feature_types, **kwargs)
    model.fit(ds.train_x, ds.train_y)
    ts = TestSuite(ds, model)
    every = ts.interpret_effects()
    assert list(every.options) == ["x0", "colour"]

    numerical = every.table["x0"]
    np.testing.assert_allclose(numerical["Effect"], model.coef_[0] * numerical["Value"].to_numpy(dtype=float))
    # A category's effect is its coefficient, the first category's is zero; the test split's
    # missing values have the effect of the missing category the model learnt.
    colour = ts.interpret_effects(features="colour").table
    item = model.quorlin_effects_["main_effect"]["colour"]
    present = [c for c in item["categories"] if isinstance(c, str)]
    assert colour["Value"].tolist()[:3] == present == ["blue", "green", "red"]
    np.testing.assert_allclose(colour["Effect"].iloc[:3], [0.0] + list(np.ravel(item["coefs"])[1:3]))
    assert pd_isna(colour["Value"].iloc[3]) and colour["Effect"].iloc[3] == pytest.approx(np.ravel(item["coefs"])[3])
    assert abs(colour["Effect"].iloc[2]) > 0.5 and abs(colour["Effect"].iloc[3]) > 0.1


def pd_isna(value):
    import pandas as pd

    return bool(pd.isna(value))


def _coded_table(codes, storage, seed=0):
    """A number and two categorical columns: "a" coded with ``codes``, whose second code
    weighs 1.5, and "b" coded 1, 2, 3; "a" and "b" stored as numbers, general objects or
    pandas' categories."""
    import pandas as pd

    rng = np.random.RandomState(seed)
    n = 300
    x0 = rng.normal(size=n)
    a = rng.choice(np.asarray(codes), size=n)
    b = rng.choice(np.array([1, 2, 3]), size=n)
    signal = 1.0 + 2 * x0 + 1.5 * (a == codes[1]) - 1.0 * (a == codes[2]) + 1.2 * (b == 2) - 0.8 * (b == 3)
    frame = pd.DataFrame({"x0": x0, "a": a, "b": b, "y": signal + rng.normal(scale=0.1, size=n),
                          "label": (2 * signal + rng.logistic(size=n) > 2).astype(int)})
    if storage != "numeric":
        frame[["a", "b"]] = frame[["a", "b"]].astype(object if storage == "object" else "category")
    return frame


# Code sets with 0 first, in the middle, last and absent, negative codes among them.
_CODE_SETS = [[0, 1, 2], [-1, 0, 1], [-2, -1, 0], [1, 2, 3], [-3, -2, -1]]


@pytest.mark.parametrize("storage", ["numeric", "object", "category"])
@pytest.mark.parametrize("codes", _CODE_SETS, ids=lambda codes: "codes" + "_".join(map(str, codes)))
@pytest.mark.parametrize("wrapper, target, kwargs", [(QoElasticNet, "y", {"alpha": 0.001}),
                                                     (QoLogisticRegression, "label", {"C": 100.0})])
def test_effects_of_coded_categories_add_up_to_the_prediction(module_mlflow_home, wrapper, target, kwargs,
                                                              codes, storage):
    # Every effect is measured with the other columns left out: a zero put in the place of a
    # column coded -1, 0, 1 would be its category 0, whose coefficient every other effect carried.
    from quorlin import DataSet, TestSuite

    ds = DataSet(name="coded")
    ds.load_dataframe(_coded_table(codes, storage))
    ds.set_target(target)
    ds.set_inactive_features(["label" if target == "y" else "y"])
    for feature in ("a", "b"):
        ds.set_feature_type(feature, "categorical")
    ds.set_random_split(test_ratio=0.3, random_state=0)
    model = wrapper(feature_names=ds.feature_names, feature_types=ds.feature_types, **kwargs)
    model.fit(ds.train_x, ds.train_y)
    ts = TestSuite(ds, model)
    model.extract_model_info(ds.train_x)
    X = ds.test_x
    output = model.predict(X) if target == "y" else model.estimator.decision_function(
        wrapper_func(model.encoders_)(X))
    total = model.quorlin_intercept_ + sum(model.predict_effect(i, X) for i in range(X.shape[1]))
    np.testing.assert_allclose(total, output, rtol=1e-9, atol=1e-9)

    # The first category of each coded column is drawn at 0, the others at their coefficients.
    for feature in ("a", "b"):
        drawn = ts.interpret_effects(features=feature).table
        coefs = np.ravel(model.quorlin_effects_["main_effect"][feature]["coefs"])
        np.testing.assert_allclose(drawn["Effect"], [0.0] + list(coefs[1:]), atol=1e-12)
    # The uncentred local importances of a row add up, with the intercept, to its output.
    local = ts.interpret_local_fi(sample_index=0, centered=False)
    assert model.quorlin_intercept_ + np.sum(local.value["Importance"]) == pytest.approx(output[0], abs=1e-9)


# However the model was fitted on the data set's rows, its effects are kept and shown under the
# data set's feature names, as the data set says them.
@pytest.mark.parametrize("fitted_on", ["list of lists", "array", "data set's array", "frame"])
@pytest.mark.parametrize("wrapper, task", [(QoElasticNet, "Regression"), (QoLogisticRegression, "Classification")])
def test_effects_are_keyed_by_the_data_sets_feature_names(module_mlflow_home, wrapper, task, fitted_on):
    import pandas as pd

    from quorlin import DataSet, TestSuite

    rng = np.random.RandomState(0)
    x = rng.normal(size=(200, 2))
    ds = DataSet(name="keys")
    ds.load_dataframe(pd.DataFrame({"x0": x[:, 0], "x1": x[:, 1], "y": (x[:, 0] - x[:, 1] > 0).astype(int)}))
    ds.set_target("y")
    ds.set_task_type(task)
    ds.set_random_split(test_ratio=0.3, random_state=0)
    rows = {"list of lists": ds.train_x.tolist(), "array": np.array(ds.train_x), "data set's array": ds.train_x,
            "frame": pd.DataFrame(ds.train_x, columns=ds.feature_names)}[fitted_on]
    model = wrapper().fit(rows, ds.train_y)
    model.interpret(ds)
    assert list(model.quorlin_effects_["main_effect"]) == ds.feature_names
    details = TestSuite(ds, model).interpret_effects(features="x1").value["Details"]
    assert list(details) == ds.feature_names
