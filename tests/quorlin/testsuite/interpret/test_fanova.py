"""The functional-ANOVA interpreter on a model that publishes its decomposition."""
import numpy as np
import pytest
from fanova_models import INTERCEPT, MAIN, AdditiveClassifier, AdditiveRegressor

from quorlin.exceptions import InvalidArgument
from quorlin.testsuite.interpret.fanova.constants import EFFECT_NAME


@pytest.fixture(scope="module")
def fanova(fanova_data):
    return AdditiveRegressor().interpret(fanova_data)


def reference_feature_scores(X):
    """Main effect plus half of each interaction naming the feature, written out by hand."""
    x1, x2, x3, c = X.T
    return np.column_stack([np.sin(x1) + 0.5 * 0.3 * x1 * c, x2 ** 2 - 1 + 0.5 * x2 * x3, 0.5 * x2 * x3,
                            0.5 * c + 0.5 * 0.3 * x1 * c])


def test_effect_table_and_lists(fanova, fanova_data):
    assert EFFECT_NAME == {1: "main_effect", 2: "interaction", 3: "3_way_interaction",
                           4: "4_way_interaction", 5: "5_way_interaction"}
    X = fanova_data.test_x
    assert fanova.get_main_effects() == ["x1", "x2", "c"]
    assert fanova.get_interactions() == ["x2 & x3", "x1 & c"]
    main = fanova.predict_main_effect(X)
    assert main.shape == (len(X), 4) and (main[:, 2] == 0).all()
    assert np.allclose(main[:, 0], np.sin(X[:, 0]))
    interactions = fanova.predict_interaction(X)
    assert np.allclose(interactions, np.column_stack([X[:, 1] * X[:, 2], 0.3 * X[:, 0] * X[:, 3]]))
    assert fanova.predict_main_effect(X[:0]).shape == (0, 4)
    assert fanova.predict_interaction(X[:0]).shape == (0, 2)
    names = fanova.get_main_effects()
    names.append("changed")
    assert fanova.get_main_effects() == ["x1", "x2", "c"]


def test_missing_orders_give_empty_lists_and_zero_matrices(fanova_data):
    X = fanova_data.test_x
    no_interactions = AdditiveRegressor(interactions=False).interpret(fanova_data)
    assert no_interactions.get_interactions() == []
    assert no_interactions.predict_interaction(X).shape == (len(X), 0)
    names, fi = no_interactions.calculate_fi(X)
    effect_names, ei = no_interactions.calculate_ei(X)
    assert list(names) == list(effect_names) and np.allclose(fi, ei)
    scores = no_interactions.calculate_local_fi(X[0])[1]
    assert np.allclose(scores, no_interactions.predict_main_effect(X[:1])[0])

    empty = AdditiveRegressor(main={}, interactions={}).interpret(fanova_data)
    assert empty.get_main_effects() == [] and (empty.predict_main_effect(X) == 0).all()
    assert np.array_equal(empty.calculate_fi(X)[1], np.zeros(4))
    none = AdditiveRegressor(main=False, interactions=False).interpret(fanova_data)
    assert none.get_main_effects() == [] and none.get_interactions() == []


def test_global_importances(fanova, fanova_data):
    X = fanova_data.test_x
    names, importance = fanova.calculate_fi(X)
    variances = reference_feature_scores(X).var(axis=0)
    assert list(names) == fanova_data.feature_names
    assert np.allclose(importance, variances / variances.sum())
    assert np.allclose(fanova.calculate_fi(X.astype(int))[1], fanova.calculate_fi(X.astype(int).astype(float))[1])
    assert np.array_equal(fanova.calculate_fi(X[:1])[1], np.zeros(4))

    effect_names, effect_importance = fanova.calculate_ei(X)
    assert list(effect_names) == ["x1", "x2", "x3", "c", "x2 & x3", "x1 & c"]
    effects = np.column_stack([fanova.predict_main_effect(X), fanova.predict_interaction(X)])
    assert np.allclose(effect_importance, effects.var(axis=0) / effects.var(axis=0).sum())
    assert effect_importance[2] == 0 and effect_importance.sum() == pytest.approx(1)

    only_pair = AdditiveRegressor(main={}, interactions={"x1 & x2": ((0, 1), lambda X: X[:, 0] * X[:, 1])})
    assert np.allclose(only_pair.interpret(fanova_data).calculate_fi(X)[1], [0.5, 0.5, 0, 0])


def test_local_importances_add_up(fanova_data, fanova_clf_data):
    for model, data in ((AdditiveRegressor(), fanova_data), (AdditiveClassifier(), fanova_clf_data)):
        interpreter = model.interpret(data)
        row = data.test_x[5]
        names, scores, prediction = interpreter.calculate_local_fi(row)
        same = interpreter.calculate_local_fi(row.reshape(1, -1))
        assert np.array_equal(scores, same[1])
        assert np.allclose(scores, reference_feature_scores(row.reshape(1, -1))[0])
        assert scores.sum() == pytest.approx(model.raw(row.reshape(1, -1))[0] - INTERCEPT)

        names, values, effect_scores, prediction = interpreter.calculate_local_ei(row.reshape(1, -1))
        assert list(names) == ["Intercept", "x1", "x2", "x3", "c", "x2 & x3", "x1 & c"]
        assert values[0] == "" and values[1] == str(round(row[0], 4))
        assert values[5] == str(round(row[1], 4)) + " & " + str(round(row[2], 4))
        assert effect_scores[0] == INTERCEPT
        assert effect_scores.sum() == pytest.approx(model.raw(row.reshape(1, -1))[0])
        if isinstance(model, AdditiveClassifier):
            assert 0 < prediction[0] < 1
            assert np.log(prediction[0] / (1 - prediction[0])) == pytest.approx(effect_scores.sum())


def test_value_texts_of_round_numbers(fanova_data):
    interpreter = AdditiveRegressor().interpret(fanova_data)
    values = interpreter.calculate_local_ei(np.array([[0.1, 1.5, 0.25, 3.0]]))[1]
    assert list(values) == ["", "0.1", "1.5", "0.25", "3.0", "1.5 & 0.25", "0.1 & 3.0"]


def test_run_results(fanova, fanova_data):
    fi = fanova.run_fi()
    assert fi.key == "interpret_fi" and fi.inputs == {"dataset": "test"} and fi.data == "fanova data"
    assert list(fi.value) == ["Name", "Score"] and list(fi.table.columns) == ["Name", "Score"]
    order = np.argsort(np.abs(fi.value["Score"]))
    assert fi.options["yAxis"][0]["data"] == [fanova_data.feature_names[i] for i in order]
    assert fi.options["title"]["text"] == "Feature Importance"
    assert fi.options["xAxis"][0]["name"] == "Importance"

    ei = fanova.run_ei(dataset="train")
    assert ei.key == "interpret_ei" and list(ei.table.columns) == ["Name", "Importance"]
    assert ei.options["title"]["text"] == "Effect Importance" and ei.data == "fanova data"

    X, y, _ = fanova_data.get_X_y_data("test")
    local = fanova.run_local_fi(sample_index=-1)
    assert local.key == "interpret_fi_local"
    assert local.inputs == {"dataset": "test", "sample_index": -1, "centered": True}
    assert list(local.table.columns) == ["Name", "Importance", "Values"]
    raw = fanova.calculate_local_fi(X[-1])[1]
    assert np.allclose(local.value["Importance"], raw - fanova.predict_main_effect(X).mean(axis=0))
    assert np.array_equal(local.value["Values"], X[-1])
    assert local.options["title"]["text"] == "Predicted: %0.4f | Actual: %0.4f" % (
        fanova.model.predict(X[-1:])[0], np.ravel(y)[-1])
    uncentred = fanova.run_local_fi(sample_index=-1, centered=False)
    assert np.array_equal(uncentred.value["Importance"], raw)

    local_ei = fanova.run_local_ei(sample_index=2)
    assert local_ei.key == "interpret_local_ei" and local_ei.inputs == {"dataset": "test", "sample_index": 2}
    assert local_ei.value["Name"][0] == "Intercept" and local_ei.value["Values"][0] == ""
    bars = local_ei.options["yAxis"][0]["data"]
    assert bars[-1] == local_ei.value["Name"][np.argmax(np.abs(local_ei.value["Importance"]))]
    with pytest.raises(IndexError):
        fanova.run_local_ei(sample_index=len(X))


def test_centred_scores_of_a_one_row_split_are_zero(fanova_data, new_dataset):
    frame = fanova_data.raw_data.iloc[:20].copy()
    ds = new_dataset(frame)
    ds.set_raw_extra_data(name="one", data=frame.iloc[:1])
    interpreter = AdditiveRegressor(interactions=False).interpret(ds)
    assert np.allclose(interpreter.run_local_fi(dataset="one").value["Importance"], 0)


def test_effect_plots(fanova, fanova_data):
    X = fanova_data.test_x
    main = fanova.run_effects(features="x1", grid_size=7)
    assert main.key == "interpret_effect" and main.inputs == {"features": "x1", "dataset": "test", "grid_size": 7}
    grid = main.value["Value"]
    assert grid[0] == X[:, 0].min() and grid[-1] == X[:, 0].max() and len(grid) == 7
    assert np.allclose(main.value["Effect"], np.sin(grid))
    assert main.value["Details"] is fanova.model.quorlin_effects_["main_effect"]
    share = dict(zip(*fanova.calculate_ei(X)))["x1"]
    assert main.options["title"]["text"] == "x1 (%0.1f %%)" % (100 * share)
    assert (main.options["xAxis"][0]["name"], main.options["yAxis"][0]["name"]) == ("x1", "Effect")
    assert fanova.run_effects(features=("x1",), grid_size=7).value["Effect"].tolist() == main.value["Effect"].tolist()
    assert fanova.run_effects(features=("x1", "x1"), grid_size=7).value["Effect"].tolist() == \
        main.value["Effect"].tolist()

    missing = fanova.run_effects(features="x3")
    assert (missing.value["Effect"] == 0).all() and missing.options["title"]["text"] == "x3 (0.0 %)"
    categorical = fanova.run_effects(features="c")
    assert categorical.options["series"][0]["type"] == "bar"
    assert categorical.options["xAxis"][0]["data"] == ["0.0", "1.0", "2.0"]
    assert (categorical.options["xAxis"][0]["name"], categorical.options["yAxis"][0]["name"]) == ("c", "Effect")
    assert categorical.table["Value"].tolist() == [0.0, 1.0, 2.0]

    pair = fanova.run_effects(features=("x3", "x2"), grid_size=5)
    assert pair.options["xAxis"][0]["name"] == "x2" and pair.options["yAxis"][0]["name"] == "x3"
    assert pair.table.index.name == "x2" and pair.table.columns.name == "x3"
    x, y = pair.value["Value"]
    assert pair.table.iloc[3, 1] == pytest.approx(x[3] * y[1])
    assert pair.value["Details"] is fanova.model.quorlin_effects_["interaction"]
    mixed = fanova.run_effects(features=("x1", "c"), grid_size=4)
    assert mixed.table.shape == (4, 3) and mixed.table.columns.tolist() == [0.0, 1.0, 2.0]
    absent = fanova.run_effects(features=("x1", "x2"), grid_size=4)
    assert (absent.value["Effect"] == 0).all() and absent.options["title"]["text"] == "x1 & x2 (0.0 %)"

    batch = fanova.run_effects(grid_size=5)
    assert list(batch.options) == list(batch.value) == list(batch.table) == fanova_data.feature_names
    assert batch.inputs["features"] is None
    assert list(fanova.run_effects(features=(("x2",), ("x2",))).options) == ["x2"]


@pytest.mark.parametrize("features, message", [
    (["x1"], "features must be a string, tuple, or None."),
    ((("x1", "x2"),), "Invalid element ('x1', 'x2') in features tuple. Elements must be strings or single-element "
                      "string tuples."),
    (("x1", "x2", "x3"), "features tuple must contain 1 or 2 elements."),
    ("x9", "Feature 'x9' is not in the provided feature_names list."),
    (("x1", ("x2",)), "features must be feature names or one-name tuples"),
    ((), "features must be feature names or one-name tuples"),
])
def test_effect_plot_selection_errors(fanova, features, message):
    with pytest.raises(InvalidArgument) as error:
        fanova.run_effects(features=features)
    assert str(error.value).startswith(message)


def test_effect_plot_of_a_mixed_feature_fails_clearly(fanova_data, new_dataset):
    frame = fanova_data.raw_data.copy()
    frame["x1"] = frame["x1"].astype(object)
    frame.loc[0, "x1"] = "unknown"
    ds = new_dataset(frame)
    assert ds.feature_types[0] == "mixed"
    with pytest.raises(InvalidArgument, match="mixed feature 'x1'"):
        AdditiveRegressor().interpret(ds).run_effects(features="x1")
