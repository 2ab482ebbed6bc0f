"""Linear-model and decision-tree interpretation through the wrappers' own interpreters."""
import numpy as np
import pytest

from quorlin.testsuite.interpret.decision_tree import InterpretDecisionTree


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
