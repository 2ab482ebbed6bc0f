"""Linear-model and decision-tree interpretation through the wrappers' own interpreters."""
import numpy as np
import pytest

from quorlin.testsuite.interpret.decision_tree import InterpretDecisionTree

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")


@pytest.fixture(scope="module")
def logistic(fanova_clf_data):
    from quorlin.models import QoLogisticRegression

    ds = fanova_clf_data
    model = QoLogisticRegression(feature_names=ds.feature_names, feature_types=ds.feature_types)
    model.fit(ds.train_x, ds.train_y)
    return ds, model, model.interpret(ds)


def test_coefficients(logistic):
    ds, model, interpreter = logistic
    every = interpreter.run_coef()
    assert every.key == "interpret_glm_coef" and every.inputs == {"features": None}
    assert list(every.value["Name"]) == ["x1", "x2", "x3", "c_0.0", "c_1.0", "c_2.0"]
    assert np.array_equal(every.value["Coefficients"], model.coef_)
    assert list(every.table.columns) == ["Name", "Coefficients"]
    order = np.argsort(np.abs(model.coef_))
    assert every.options["yAxis"][0]["data"] == [every.value["Name"][i] for i in order]
    assert every.options["title"]["text"] == "Model Coefficients"
    assert every.options["xAxis"][0]["type"] == "value"

    text = interpreter.run_coef(features="x2")
    one = interpreter.run_coef(features=("x2",))
    assert text.inputs == {"features": "x2"} and one.inputs == {"features": ("x2",)}
    assert np.array_equal(text.value["Coefficients"], one.value["Coefficients"])
    assert list(interpreter.run_coef(features=("c", "x1")).value["Name"]) == ["x1", "c_0.0", "c_1.0", "c_2.0"]
    with pytest.raises(ValueError):
        interpreter.run_coef(features=("nothing",))


def test_local_linear_importance(logistic):
    ds, model, interpreter = logistic
    X, y, _ = ds.get_X_y_data("test")
    result = interpreter.run_local_linear_fi(sample_index=-1)
    row = X[-1]
    entries = model.quorlin_effects_["main_effect"]
    category = list(entries["c"]["categories"]).index(row[3])
    coefs = np.r_[model.coef_[:3], entries["c"]["coefs"][category]]
    assert np.allclose(result.value["Coefficients"], coefs)
    assert np.allclose(result.value["Importance"], coefs * (row - X.mean(axis=0)))
    assert list(result.table.columns) == ["Name", "Importance", "Values", "Coefficients"]
    assert result.key == "interpret_local_linear_fi" and result.data == ds.name
    assert result.inputs == {"dataset": "test", "sample_index": -1, "centered": True}
    raw = interpreter.run_local_linear_fi(dataset="train", sample_index=0, centered=False)
    assert np.allclose(raw.value["Importance"], raw.value["Coefficients"] * ds.train_x[0])
    assert result.options["title"]["text"] == "Predicted: %0.4f | Actual: %0.4f" % (
        model.predict_proba(X[-1:])[0, 1], np.ravel(y)[-1])
    stems = [series for series in result.options["series"] if series["type"] == "line"]
    order = np.argsort(np.abs(result.value["Importance"]))
    assert [s["data"][1][1] for s in stems[::2]] == [ds.feature_names[i] for i in order]


def test_unseen_category_weighs_nothing(logistic):
    ds, model, interpreter = logistic
    row = ds.test_x[0].copy()
    row[3] = 7.0
    assert interpreter._extract_coefficients(row)[3] == 0


def test_local_effect_importance_of_a_linear_model_has_its_intercept(logistic):
    ds, model, interpreter = logistic
    result = interpreter.run_local_ei(sample_index=4)
    assert result.value["Name"][0] == "Intercept"
    assert result.value["Importance"][0] == pytest.approx(model.intercept_[0])
    assert np.sum(result.value["Importance"]) == pytest.approx(model.decision_function(ds.test_x[4:5])[0])


def test_linear_model_offers_every_analysis_but_the_trees(logistic):
    from quorlin import TestSuite
    from quorlin.exceptions import ModelNotSupported

    ds, model, _ = logistic
    ts = TestSuite(ds, model)
    for method in ("interpret_fi", "interpret_ei", "interpret_local_fi", "interpret_local_ei",
                   "interpret_local_linear_fi", "interpret_coef", "interpret_effects"):
        assert getattr(ts, method)().key.startswith("interpret_")
    with pytest.raises(ModelNotSupported):
        ts.interpret_global_tree()


def _text_frame(n=200, seed=1):
    """A numerical column and a text column missing on every 15th row, with a numeric and a
    label target."""
    import pandas as pd

    rng = np.random.RandomState(seed)
    x0 = rng.normal(size=n)
    colour = rng.choice(np.array(["red", "green", "blue"], dtype=object), size=n)
    colour[::15] = None
    shift = np.select([colour == "red", colour == "green", pd.isna(colour)], [1.5, -1.0, -2.0], 0.0)
    signal = 2 * x0 + shift
    return pd.DataFrame({"x0": x0, "colour": colour, "y": signal + rng.normal(scale=0.1, size=n),
                         "label": (signal + rng.logistic(size=n) > 0).astype(int)})


@pytest.fixture(scope="module", params=["QoElasticNet", "QoLogisticRegression"])
def text_case(request, module_mlflow_home):
    """A linear wrapper fitted on a table with a text column that has gaps, and its suite."""
    from quorlin import DataSet, TestSuite
    from quorlin import models

    regression = request.param == "QoElasticNet"
    ds = DataSet(name="text table")
    ds.load_dataframe(_text_frame())
    ds.set_target("y" if regression else "label")
    ds.set_inactive_features(["label" if regression else "y"])
    ds.set_random_split(test_ratio=0.3, random_state=0)
    assert ds.feature_types == ["numerical", "categorical"] and ds.test_x.dtype == object
    model = getattr(models, request.param)(feature_names=ds.feature_names, feature_types=ds.feature_types,
                                           **({"alpha": 0.001} if regression else {}))
    model.fit(ds.train_x, ds.train_y)
    return ds, model, TestSuite(ds, model)


def _category_coefficient(model, category):
    """The model's coefficient of a category of "colour", read by its encoded-column name."""
    names = [name for names in model.feature_names_out_list_ for name in names]
    return model.coef_[names.index("colour_" + str(category))]


def _row_of(X, kind):
    column = X[:, 1]
    if kind == "missing":
        return int(np.flatnonzero([value is None for value in column])[0])
    return int(np.flatnonzero(column == kind)[0])


def _linear_output(model, rows):
    return model.decision_function(rows) if hasattr(model, "predict_proba") else model.predict(rows)


@pytest.mark.parametrize("kind", ["red", "blue", "missing"])
def test_local_effects_of_a_text_table(text_case, kind):
    ds, model, ts = text_case
    X = ds.test_x
    i = _row_of(X, kind)
    result = ts.interpret_local_ei(sample_index=i)
    shown = "nan" if kind == "missing" else kind
    assert list(result.value["Name"]) == ["Intercept", "x0", "colour"]
    assert list(result.value["Values"]) == ["", str(round(float(X[i, 0]), 4)), shown]
    category = "None" if kind == "missing" else kind
    # The first category ("blue") is the reference level: its effect is zero.
    expected = [model.intercept_[0], model.coef_[0] * X[i, 0],
                0.0 if kind == "blue" else _category_coefficient(model, category)]
    np.testing.assert_allclose(result.value["Importance"], expected, rtol=1e-10, atol=1e-12)
    np.testing.assert_allclose(np.sum(result.value["Importance"]), _linear_output(model, X[i:i + 1])[0], rtol=1e-8)
    assert shown in result.options["yAxis"][1]["data"]


@pytest.mark.parametrize("centered", [True, False])
@pytest.mark.parametrize("kind", ["red", "green", "blue", "missing"])
def test_local_linear_importance_of_a_text_table(text_case, kind, centered):
    # A category contributes its effect, its coefficient (zero for the reference level "blue"),
    # less the mean effect over the split's rows when centred; a missing value is the missing
    # category the model learnt. The numerical column keeps coefficient times centred value.
    ds, model, ts = text_case
    X = ds.test_x
    i = _row_of(X, kind)
    result = ts.interpret_local_linear_fi(sample_index=i, centered=centered)
    category = "None" if kind == "missing" else kind
    coefficient = _category_coefficient(model, category)
    effects = np.array([_category_coefficient(model, "None" if value is None else value) for value in X[:, 1]])
    effects[X[:, 1] == "blue"] = 0.0
    numbers = X[:, 0].astype(float)
    expected = [model.coef_[0] * (numbers[i] - centered * numbers.mean()),
                (0.0 if kind == "blue" else coefficient) - centered * effects.mean()]
    np.testing.assert_allclose(result.value["Importance"], expected, rtol=1e-8, atol=1e-12)
    np.testing.assert_allclose(result.value["Coefficients"], [model.coef_[0], coefficient], rtol=1e-12)
    assert list(result.value["Values"]) == list(X[i])
    # For a linear model the local linear contributions are the local main effects.
    np.testing.assert_allclose(result.value["Importance"],
                               ts.interpret_local_fi(sample_index=i, centered=centered).value["Importance"],
                               rtol=1e-8, atol=1e-12)
    order = np.argsort(np.abs(result.value["Importance"]))
    assert result.options["yAxis"][0]["data"] == [["x0", "colour"][j] for j in order]


INTERPRETATIONS = [
    ("interpret_fi", {}), ("interpret_ei", {}), ("interpret_local_fi", {"sample_index": 0}),
    ("interpret_local_fi", {"centered": False}), ("interpret_local_ei", {"sample_index": 1}),
    ("interpret_local_linear_fi", {"dataset": "train"}), ("interpret_coef", {}),
    ("interpret_coef", {"features": "colour"}), ("interpret_effects", {}),
    ("interpret_effects", {"features": "colour", "dataset": "main"}),
    ("interpret_effects", {"features": ("x0", "colour"), "grid_size": 7}),
]


@pytest.mark.parametrize("method, arguments", INTERPRETATIONS)
def test_every_linear_analysis_answers_on_a_text_table(text_case, method, arguments):
    ds, model, ts = text_case
    result = getattr(ts, method)(**arguments)
    assert result.key.startswith("interpret_") and result.options
    if method == "interpret_coef":
        names = list(result.value["Name"])
        assert names[-4:] == ["colour_blue", "colour_green", "colour_red", "colour_None"]
    if method == "interpret_effects" and "grid_size" in arguments:
        # A linear model has no interactions: a zero heat map, its axis named by the categories.
        assert result.table.shape == (7, 3) and not result.table.to_numpy().any()
        assert list(result.table.columns) == ["blue", "green", "red"]
        assert result.options["yAxis"][0]["data"] == ["blue", "green", "red"]
    if isinstance(result.value, dict) and "Importance" in result.value:
        assert np.isfinite(np.asarray(result.value["Importance"], dtype=float)).all()


def _local_figures(frame):
    from quorlin import DataSet, TestSuite
    from quorlin.models import QoLogisticRegression

    ds = DataSet(name="text storage")
    ds.load_dataframe(frame.drop(columns="y"))
    ds.set_target("label")
    ds.set_random_split(test_ratio=0.3, random_state=0)
    model = QoLogisticRegression(feature_names=ds.feature_names, feature_types=ds.feature_types)
    ts = TestSuite(ds, model.fit(ds.train_x, ds.train_y))
    gap = int(np.flatnonzero(pd_isna_cells(ds.test_x[:, 1]))[0])
    figures = []
    for i in (0, gap):
        linear = ts.interpret_local_linear_fi(sample_index=i).value
        local = ts.interpret_local_ei(sample_index=i).value
        figures.append((linear["Importance"], linear["Coefficients"], local["Importance"], list(local["Values"])))
    return figures


@pytest.mark.parametrize("storage", ["string", "category", "NaN markers"])
def test_local_figures_of_a_text_column_in_every_storage(module_mlflow_home, storage):
    # A missing value is the missing category whatever marks it (None, NaN, pd.NA).
    frame = _text_frame()
    expected = _local_figures(frame)
    column = frame["colour"]
    frame["colour"] = column.where(column.notna(), np.nan) if storage == "NaN markers" else column.astype(storage)
    for (importance, coefficients, effects, values), (importance0, coefficients0, effects0, values0) in zip(
            _local_figures(frame), expected):
        np.testing.assert_allclose(importance, importance0, rtol=1e-10, atol=1e-12)
        np.testing.assert_allclose(coefficients, coefficients0, rtol=1e-10, atol=1e-12)
        np.testing.assert_allclose(effects, effects0, rtol=1e-10, atol=1e-12)
        assert values == values0
    assert expected[1][3][2] == "nan" and expected[1][1][1] != 0


def pd_isna_cells(values):
    import pandas as pd

    return np.asarray(pd.isna(values), dtype=bool)


@pytest.fixture(scope="module")
def coded_gaps(fanova_clf_data, new_dataset):
    """A numbers-only table whose categorical column of codes misses a few values."""
    from quorlin.models import QoLogisticRegression

    frame = fanova_clf_data.raw_data.copy()
    frame.loc[::10, "c"] = np.nan
    ds = new_dataset(frame, name="coded gaps")
    model = QoLogisticRegression(feature_names=ds.feature_names, feature_types=ds.feature_types)
    model.fit(ds.train_x, ds.train_y)
    return ds, model


def test_local_linear_importance_of_codes_with_gaps(coded_gaps):
    # Codes with gaps have no mean to centre on: the column contributes its category's effect,
    # and a missing code weighs as the missing category learnt at fit (not zero, not NaN).
    from quorlin import TestSuite

    ds, model = coded_gaps
    ts = TestSuite(ds, model)
    X = ds.test_x
    gap = int(np.flatnonzero(np.isnan(X[:, 3]))[0])
    for i in (0, gap):
        result = ts.interpret_local_linear_fi(sample_index=i)
        assert np.isfinite(result.value["Importance"]).all()
        np.testing.assert_allclose(result.value["Importance"][:3],
                                   model.coef_[:3] * (X[i, :3] - X[:, :3].mean(axis=0)), rtol=1e-10)
        np.testing.assert_allclose(result.value["Importance"],
                                   ts.interpret_local_fi(sample_index=i).value["Importance"], rtol=1e-8, atol=1e-12)
    entry = model.quorlin_effects_["main_effect"]["c"]
    assert pd_isna(entry["categories"][-1])
    gap_result = ts.interpret_local_linear_fi(sample_index=gap)
    assert gap_result.value["Coefficients"][3] == np.ravel(entry["coefs"])[-1] != 0


def pd_isna(value):
    import pandas as pd

    return bool(pd.isna(value))


@pytest.fixture(scope="module")
def unnamed(fanova_clf_data):
    """A logistic regression fitted on an array without feature names: its features are X0 .. X3,
    the data set's x1, x2, x3, c."""
    from quorlin import TestSuite
    from quorlin.models import QoLogisticRegression

    ds = fanova_clf_data
    model = QoLogisticRegression().fit(np.array(ds.train_x), ds.train_y)
    return ds, model, TestSuite(ds, model)


@pytest.mark.parametrize("fitted_on", ["the data set's array", "a frame"])
def test_coefficients_of_a_model_fitted_on_named_columns_carry_their_names(fanova_clf_data, fitted_on):
    import pandas as pd

    from quorlin import TestSuite
    from quorlin.models import QoLogisticRegression

    ds = fanova_clf_data
    X = pd.DataFrame(np.array(ds.train_x), columns=ds.feature_names) if fitted_on == "a frame" else ds.train_x
    model = QoLogisticRegression().fit(X, ds.train_y)
    result = TestSuite(ds, model).interpret_coef()
    assert list(result.value["Name"]) == ["x1", "x2", "x3", "c"]
    np.testing.assert_array_equal(result.value["Coefficients"], model.coef_)
    assert list(TestSuite(ds, model).interpret_coef(features=("c", "x2")).value["Name"]) == ["x2", "c"]


@pytest.mark.parametrize("features, names", [
    ("x2", ["X1"]),
    (("c", "x1"), ["X0", "X3"]),
    (["x3"], ["X2"]),
    (None, ["X0", "X1", "X2", "X3"]),
])
def test_coefficients_of_a_model_without_feature_names(unnamed, features, names):
    ds, model, ts = unnamed
    result = ts.interpret_coef(features=features)
    assert list(result.value["Name"]) == names
    positions = [int(name[1:]) for name in names]
    np.testing.assert_array_equal(result.value["Coefficients"], model.coef_[positions])


# Interpreted on the data set, the model's effects are kept under the data set's names.
@pytest.mark.parametrize("features, message", [
    (("nothing",), "^features names 'nothing', which is not a feature of the model: its features are 'x1', 'x2', "
                   "'x3', 'c'\\.$"),
    (("x1", "zz", "yy"), "^features names 'zz', 'yy', which are not features of the model: "),
    ((), "^features names no feature: give None for every coefficient, or names among 'x1', "),
])
def test_coefficients_of_unknown_names_are_refused(unnamed, features, message):
    from quorlin.testsuite.base import NotAFeature

    ds, model, _ = unnamed
    with pytest.raises(NotAFeature, match=message):
        model.interpret(ds).run_coef(features=features)


def test_effects_of_a_model_without_feature_names(unnamed):
    # The data set's name finds the model's effect by position instead of drawing a flat zero.
    ds, model, ts = unnamed
    table = ts.interpret_effects(features="x2").table
    np.testing.assert_allclose(table["Effect"], model.coef_[1] * table["Value"].to_numpy(dtype=float), rtol=1e-10)
    assert np.ptp(table["Effect"]) > 0


@pytest.fixture(scope="module")
def tree_case(fanova_clf_data, new_dataset):
    from quorlin.models import QoDecisionTreeClassifier

    frame = fanova_clf_data.raw_data.rename(columns={"x1": "größe", "x2": "日本"})
    ds = new_dataset(frame)
    model = QoDecisionTreeClassifier(max_depth=3, random_state=0).fit(ds.train_x, ds.train_y)
    return ds, model, model.interpret(ds)


def _records(diagram):
    stack, found = list(diagram), []
    while stack:
        record = stack.pop()
        found.append(record)
        stack.extend(record.get("children", []))
    return found


def test_global_tree(tree_case):
    ds, model, interpreter = tree_case
    assert isinstance(interpreter, InterpretDecisionTree)
    result = interpreter.run_global_tree()
    assert result.key == "interpret_tree_global" and result.inputs == {}
    assert result.data == ds.name and result.model == model.name
    diagram = result.options["series"][0]["data"]
    records = _records(diagram)
    tree = model.estimator.tree_
    assert sorted(int(r["id"]) for r in records) == list(range(tree.node_count))
    assert all(isinstance(r["id"], str) and "lineStyle" not in r for r in records)
    root = diagram[0]
    assert [child["id"] for child in root["children"]] == [str(tree.children_left[0]), str(tree.children_right[0])]
    assert root["name"].startswith("größe <= ") or root["name"].startswith("日本 <= ")
    assert "\n" in root["name"] and "\\n" not in root["name"]
    assert any("日本" in r["name"] for r in records) and any("größe" in r["name"] for r in records)


def test_local_tree(tree_case):
    ds, model, interpreter = tree_case
    result = interpreter.run_local_tree(sample_index=-1)
    assert result.key == "interpret_tree_local"
    assert result.inputs == {"dataset": "test", "sample_index": -1}
    assert result.data is None and result.model is None and result.value is None
    records = _records(result.options["series"][0]["data"])
    path = model.decision_path(ds.test_x[-1:].astype(np.float32)).indices
    on_path = [r for r in records if "lineStyle" in r]
    assert sorted(int(r["id"]) for r in on_path) == sorted(path.tolist())
    assert all(r["lineStyle"] == {"color": "yellow"} for r in on_path)
    assert len(records) == 2 * len(path) - 1
    off_path = [r for r in records if "lineStyle" not in r]
    assert all(set(r) == {"name", "id"} for r in off_path)


def test_diagram_edge_cases(tree_case):
    from sklearn.tree import DecisionTreeRegressor

    ds, model, _ = tree_case
    X = ds.train_x
    leaf = DecisionTreeRegressor().fit(X, np.ones(len(X)))
    assert InterpretDecisionTree._extract_tree_diagram(leaf) == [
        {"name": "squared_error = 0.0\nsamples = %d\nvalue = 1.0" % len(X), "id": "0"}]
    local_leaf = InterpretDecisionTree._extract_tree_diagram(leaf, display_nodes=[0])
    assert local_leaf[0]["lineStyle"] == {"color": "yellow"} and "children" not in local_leaf[0]
    assert set(InterpretDecisionTree._extract_tree_diagram(model.estimator, display_nodes=[])[0]) == {"name", "id"}
    two = InterpretDecisionTree._extract_tree_diagram([model.estimator, leaf], display_nodes=[[0], [0]],
                                                      highlight_color="red")
    assert len(two) == 2 and two[0]["lineStyle"] == {"color": "red"}
    assert all(set(child) == {"name", "id"} for child in two[0]["children"])


def test_long_feature_names_are_shortened_in_the_labels_and_whole_in_the_names(fanova_clf_data, new_dataset):
    from quorlin.models import QoDecisionTreeClassifier

    long_name = "applicant_monthly_income_in_local_currency_units"
    # 14 characters, as long as the built-in tables' longest name: shown whole.
    frame = fanova_clf_data.raw_data.rename(columns={"x1": long_name, "x2": "OceanProximity"})
    ds = new_dataset(frame)
    model = QoDecisionTreeClassifier(max_depth=3, random_state=0).fit(ds.train_x, ds.train_y)
    records = _records(model.interpret(ds).run_global_tree().options["series"][0]["data"])
    split_on_long = [r for r in records if r["name"].startswith(long_name + " <= ")]
    assert split_on_long, [r["name"] for r in records]
    for record in split_on_long:
        # The label shown names the feature by its first 13 characters and an ellipsis; the name
        # (the tooltip's text) keeps the whole label.
        assert record["label"]["formatter"] == record["name"].replace(long_name, "applicant_mon\u2026")
    others = [r for r in records if long_name not in r["name"]]
    assert others and all("label" not in r for r in others)
    assert any(r["name"].startswith("OceanProximity <= ") for r in others)
