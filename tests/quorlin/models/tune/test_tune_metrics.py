"""The tuners' scorer table and the parallel-coordinates chart of a search record."""
import numpy as np
import pytest
from sklearn.metrics import mean_squared_error, roc_auc_score

from quorlin.models.tune.utils import METRIC_DICT, _probability_scorer_kwargs, visualize_parallel_plot

SIGNS = {"MSE": -1, "MAE": -1, "R2": 1, "ACC": 1, "AUC": 1, "F1": 1, "LogLoss": -1, "Precision": 1,
         "Recall": 1, "Brier": -1}


def test_metric_table_names_order_and_signs():
    assert list(METRIC_DICT) == list(SIGNS)
    assert {name: scorer._sign for name, scorer in METRIC_DICT.items()} == SIGNS
    for name in ("AUC", "LogLoss", "Brier"):
        assert METRIC_DICT[name]._response_method == "predict_proba"
    for name in ("MSE", "ACC", "F1"):
        assert METRIC_DICT[name]._response_method == "predict"


@pytest.mark.parametrize("version_text, expected", [
    ("1.5.2", {"needs_proba": True}),
    ("1.6.0rc1", {"needs_proba": True}),
    ("1.6.0", {"response_method": "predict_proba"}),
    ("1.7.2", {"response_method": "predict_proba"}),
])
def test_probability_scorers_follow_the_installed_version(version_text, expected):
    assert _probability_scorer_kwargs(version_text) == expected


def test_scorers_return_sign_times_metric():
    from sklearn.dummy import DummyClassifier, DummyRegressor

    X = np.arange(8.0).reshape(-1, 1)
    y = np.array([0.0, 1, 0, 1, 1, 0, 1, 1])
    reg = DummyRegressor().fit(X, y)
    assert METRIC_DICT["MSE"](reg, X, y) == pytest.approx(-mean_squared_error(y, reg.predict(X)))
    clf = DummyClassifier(strategy="stratified", random_state=0).fit(X, y)
    assert METRIC_DICT["AUC"](clf, X, y) == pytest.approx(roc_auc_score(y, clf.predict_proba(X)[:, 1]))


def _record(params, mse, mae=None):
    record = {"params": params, "mean_test_MSE": np.asarray(mse)}
    if mae is not None:
        record["mean_test_MAE"] = np.asarray(mae)
    return record


def test_chart_axes_rows_and_labels():
    record = _record([{"depth": 2, "booster": "gbtree", "rate": 0.123456},
                      {"depth": 3, "booster": "dart", "rate": 0.5}],
                     [-0.5, -0.25], [-0.123456, -0.2])
    options = visualize_parallel_plot(record, {"booster": ["gbtree", "dart"]}, ["MSE", "MAE"])
    axes = options["parallelAxis"]
    assert [(axis["dim"], axis["name"]) for axis in axes] == [(0, "depth"), (1, "booster"), (2, "rate"),
                                                              (3, "MSE"), (4, "MAE")]
    assert axes[1]["type"] == "category" and axes[1]["data"] == ["gbtree", "dart"]
    assert "min" in axes[0] and "max" in axes[3] and "min" not in axes[1]
    rows = options["series"][0]["data"]
    assert rows[0]["value"] == [2, "gbtree", 0.123456, 0.5, 0.123456]
    assert rows[1]["value"] == [3, "dart", 0.5, 0.25, 0.2]
    assert rows[0]["name"] == "depth:2; booster:gbtree; rate:0.123456; MSE:0.5; MAE:0.1235; "
    assert rows[1]["name"].startswith("depth:3; ") and rows[1]["name"].endswith("MSE:0.25; MAE:0.2; ")
    assert options["tooltip"]["formatter"] == "{b}"
    assert options["grid"]["show"] is False
    assert options["xAxis"] == [] and options["yAxis"] == []


def test_index_axis_numbers_the_candidates_and_figsize_defaults():
    record = _record([{"a": 1.0}, {"a": 2.0}, {"a": 3.0}], [-1.0, -2.0, -3.0])
    options = visualize_parallel_plot(record, {}, ["MSE"], index=True)
    axes = options["parallelAxis"]
    assert axes[0] == {"dim": 0, "name": "Index", "type": "category", "data": [0, 1, 2]}
    assert [row["value"][0] for row in options["series"][0]["data"]] == [0, 1, 2]
    assert options["series"][0]["data"][2]["name"] == "Index:2; a:3.0; MSE:3.0; "
    default = visualize_parallel_plot(record, {}, ["MSE"])["figsize"]
    wide = visualize_parallel_plot(record, {}, ["MSE"], figsize=(9, 4))["figsize"]
    assert default != wide and default["height"] == wide["height"]


def test_array_values_of_several_elements_are_left_out():
    record = _record([{"centres": np.array([1.0, 2.0]), "one": np.array([0.5]), "layers": [4, 4], "k": 1},
                      {"centres": np.array([3.0, 4.0]), "one": np.array([0.7]), "layers": [8], "k": 2}],
                     [-1.0, -2.0])
    options = visualize_parallel_plot(record, {}, ["MSE"])
    assert [axis["name"] for axis in options["parallelAxis"]] == ["one", "layers", "k", "MSE"]
    assert [axis["dim"] for axis in options["parallelAxis"]] == [0, 1, 2, 3]
    assert "centres" not in options["series"][0]["data"][0]["name"]


def test_categories_that_are_not_texts_go_by_their_text():
    # The chart places categories by name: None and layer-size tuples are drawn as their texts.
    record = _record([{"layers": (4,), "max_features": None}, {"layers": (4, 4), "max_features": "sqrt"}],
                     [-1.0, -2.0])
    categories = {"layers": [(4,), (4, 4)], "max_features": [None, "sqrt"]}
    options = visualize_parallel_plot(record, categories, ["MSE"])
    axes = options["parallelAxis"]
    assert axes[0]["data"] == ["(4,)", "(4, 4)"] and axes[1]["data"] == ["None", "sqrt"]
    assert [row["value"][:2] for row in options["series"][0]["data"]] == [["(4,)", "None"], ["(4, 4)", "sqrt"]]
    assert categories == {"layers": [(4,), (4, 4)], "max_features": [None, "sqrt"]}


@pytest.mark.parametrize("record, metrics, error", [
    (_record([{"a": 1}], [-1.0]), ["Gini"], KeyError),
    ({"mean_test_MSE": np.array([-1.0])}, ["MSE"], KeyError),
    (_record([{"a": 1}], [-1.0]), ["MAE"], KeyError),
    (_record([{"a": 1}], [-1.0]), [], ValueError),
    (_record([], []), ["MSE"], ValueError),
])
def test_missing_entries_and_empty_records_raise(record, metrics, error):
    with pytest.raises(error):
        visualize_parallel_plot(record, {}, metrics)
