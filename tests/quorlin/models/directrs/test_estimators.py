"""The public DirectRS estimators and their interpretation results."""
import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

from quorlin.models import QoDirectRSClassifier, QoDirectRSRegressor
from quorlin.utils.results import ValidationResult


@pytest.mark.parametrize("cls, default", [(QoDirectRSRegressor, "DirectRS"), (QoDirectRSClassifier, "DirectRS-Cls")])
def test_construction_stores_the_settings(xgb_reg, cls, default):
    model = cls(xgb_reg)
    assert model.name == default and cls(xgb_reg, name="").name == default and cls(xgb_reg, name="mine").name == "mine"
    assert model._core is None and model.base_model is xgb_reg
    params = model.get_params(deep=False)
    assert params == {"base_model": xgb_reg, "name": default, "construction": "C", "ridge_alpha": 100.0,
                      "n_passes": 1, "n_trees_used": None}
    assert clone(model).get_params(deep=False)["name"] == default


def test_regressor_fits_and_predicts(rs_reg, xgb_reg, rs_data):
    X, y = rs_data
    assert rs_reg._core.n_trees == 12 and rs_reg._core.n_passes == 2
    np.testing.assert_array_equal(rs_reg.predict(X), rs_reg._core.predict(X))
    assert rs_reg.score(X, y) > 0.8
    model = QoDirectRSRegressor(xgb_reg)
    assert model.fit(X, y) is model


def test_settings_changed_after_a_fit_reach_the_next_fit(xgb_reg, rs_data):
    model = QoDirectRSRegressor(xgb_reg).fit(*rs_data)
    first = model._core
    model.set_params(ridge_alpha=10.0, n_trees_used=4)
    model.fit(*rs_data)
    assert model._core is not first and model._core.ridge_alpha == 10.0 and model._core.n_trees == 4


def test_sample_weights_shape_the_fit(xgb_reg, rs_data, dense_backfit):
    X, y = rs_data
    weights = np.where(X[:, 0] > 0, 5.0, 0.5)
    plain = QoDirectRSRegressor(xgb_reg).fit(X, y)
    weighted = QoDirectRSRegressor(xgb_reg).fit(X, y, sample_weight=weights)
    assert not np.allclose(plain.predict(X), weighted.predict(X))
    heads, total = dense_backfit(weighted._core, X, y, weights=len(y) * weights / weights.sum())
    np.testing.assert_allclose(weighted.predict(X), total, atol=1e-8)
    equal = QoDirectRSRegressor(xgb_reg).fit(X, y, sample_weight=np.full(len(y), 3.0))
    np.testing.assert_allclose(equal.predict(X), plain.predict(X), rtol=0, atol=1e-10)


@pytest.mark.parametrize("construction, follows", [("B", True), ("M", True), ("A", False), ("C", False)])
def test_units_of_the_target_and_the_penalty(rs_data, construction, follows):
    # The same trees in units 1000 times larger: counts-only operators give the same model in
    # those units at the same ridge_alpha; gains and leaf values put the operator, and so the
    # penalty's hold on the slopes, in the target's units (as the docstring says).
    from quorlin.models import QoXGBRegressor

    X, y = rs_data
    factor = 1e3
    given, scaled = (QoDirectRSRegressor(QoXGBRegressor(n_estimators=12, max_depth=3, random_state=0,
                                                        base_score=0.0).fit(X, f * y),
                                         construction=construction).fit(X, f * y).predict(X) / f
                     for f in (1.0, factor))
    gap = np.max(np.abs(scaled - given)) / np.std(given)
    assert gap < 1e-5 if follows else gap > 1e-2


def test_classifier_probabilities(rs_clf, xgb_clf, rs_clf_data):
    X, y = rs_clf_data
    proba = rs_clf.predict_proba(X)
    assert proba.shape == (300, 2)
    np.testing.assert_allclose(proba.sum(axis=1), 1.0)
    np.testing.assert_allclose(proba[:, 1], 1 / (1 + np.exp(-rs_clf._core.predict(X))))
    assert (rs_clf.predict(X) == y).mean() > 0.9
    assert rs_clf._core._classification is True


def test_classifier_without_passes_reproduces_the_ensemble(xgb_clf, rs_clf_data):
    X, y = rs_clf_data
    model = QoDirectRSClassifier(xgb_clf, n_passes=0).fit(X, y)
    np.testing.assert_allclose(model.predict_proba(X), xgb_clf.predict_proba(X), atol=1e-6)


def test_classifier_labels(xgb_clf, rs_clf_data):
    X, y = rs_clf_data
    labels = np.where(y == 1, "yes", "no")
    model = QoDirectRSClassifier(xgb_clf).fit(X, labels)
    assert list(model.classes_) == ["no", "yes"]
    p = model.predict_proba(X)[:, 1]
    np.testing.assert_array_equal(model.predict(X), np.where(p > 0.5, "yes", "no"))
    numeric = QoDirectRSClassifier(xgb_clf).fit(X, y)
    np.testing.assert_array_equal(numeric.predict_proba(X), model.predict_proba(X))


def test_large_logits_give_certain_probabilities(rs_clf, rs_clf_data):
    core = rs_clf._core
    saved = core.bias
    try:
        core.bias = 1000.0
        proba = rs_clf.predict_proba(rs_clf_data[0][:5])
    finally:
        core.bias = saved
    np.testing.assert_array_equal(proba, [[0.0, 1.0]] * 5)


def test_multiclass_target_is_refused(xgb_clf, rs_clf_data):
    X = rs_clf_data[0]
    with pytest.raises(ValueError, match="Only binary classification is supported, but y has 3 classes."):
        QoDirectRSClassifier(xgb_clf).fit(X, np.arange(300) % 3)


def test_unsupported_base_model_leaves_the_estimator_unfitted(rs_data):
    from sklearn.linear_model import LinearRegression

    X, y = rs_data
    model = QoDirectRSRegressor(LinearRegression().fit(X, y))
    with pytest.raises(ValueError, match="^Unsupported model type: "):
        model.fit(X, y)
    assert model._core is None
    with pytest.raises(NotFittedError, match="QoDirectRSRegressor instance is not fitted yet"):
        model.predict(X)
    with pytest.raises(NotFittedError):
        model.importance_global()


@pytest.mark.parametrize("library", ["lightgbm", "catboost"])
def test_other_libraries(base_models, rs_data, library):
    X, y = rs_data
    model = QoDirectRSRegressor(base_models[library]).fit(X, y)
    result = model._core.explain_local(X)
    np.testing.assert_array_equal(result["prediction"], model.predict(X))
    assert model.score(X, y) > 0.8


def test_save_and_load(rs_reg, rs_data, tmp_path):
    path = str(tmp_path / "model.pkl")
    rs_reg.save(path)
    loaded = rs_reg.load(path)
    np.testing.assert_array_equal(loaded.predict(rs_data[0]), rs_reg.predict(rs_data[0]))


def check_result(result, key, model, inputs):
    assert isinstance(result, ValidationResult)
    assert (result.key, result.model, result.inputs, result.data, result.func) == (key, model, inputs, None, None)


def test_interpretation_results(rs_reg, rs_data):
    X = rs_data[0][:10]
    local = rs_reg.explain_local(X, sample_index=3)
    check_result(local, "directrs_local", "DirectRS", {"sample_index": 3, "feature_names": None})
    assert list(local.table.columns) == ["Name", "Effect"] and len(local.table) == 4
    np.testing.assert_array_equal(local.table["Effect"], local.value["contributions"][3])
    assert local.value["contributions"].shape == (10, 4) and "chart_id" in local.options
    last = rs_reg.explain_local(X, sample_index=-1)
    np.testing.assert_array_equal(last.table["Effect"], last.value["contributions"][-1])
    with pytest.raises(IndexError):
        rs_reg.explain_local(X, sample_index=10)

    importance = rs_reg.importance_global()
    check_result(importance, "directrs_importance", "DirectRS", {"mode": "slope", "feature_names": None})
    assert list(importance.table.columns) == ["Name", "Importance"]
    with pytest.raises(ValueError, match="Unknown mode"):
        rs_reg.importance_global(mode="bad")

    main = rs_reg.importance_main_interaction(X, feature_names=["a", "b", "c", "d"], n_bins=5)
    check_result(main, "directrs_main_interaction", "DirectRS", {"n_bins": 5, "feature_names": ["a", "b", "c", "d"]})
    assert list(main.table.columns) == ["Feature", "I_main", "I_excess"] and main.table["Feature"][0] == "a"

    stretch = rs_reg.get_global_stretch_analysis()
    check_result(stretch, "directrs_stretch_analysis", "DirectRS", {"feature_names": None})
    assert list(stretch.table.columns) == ["Feature", "S'_jj"]
    assert stretch.get_figure_names() == ["eigenvalue_spectrum", "feature_activity", "feature_loadings", "g_matrix"]

    traces = rs_reg.geometric_interaction_traces()
    check_result(traces, "directrs_interaction_traces", "DirectRS", {"K": 3, "gamma": 0.5, "feature_names": None})
    assert traces.table["k"].tolist() == [1, 2, 3] and list(traces.table.columns) == ["k", "T_k", "E_k"]
    assert traces.get_figure_names() == ["spectrum", "adjacency", "cumulative_coupling"]

    pairs = rs_reg.get_off_diagonal_analysis(top_k=3)
    check_result(pairs, "directrs_interactions", "DirectRS", {"top_k": 3, "feature_names": None})
    assert list(pairs.table.columns) == ["Feature_i", "Feature_j", "Coupling"] and len(pairs.table) == 3
    assert pairs.table.values.tolist() == [list(row) for row in pairs.value]
    none = rs_reg.get_off_diagonal_analysis(top_k=0)
    assert none.options is None and list(none.table.columns) == ["Feature_i", "Feature_j", "Coupling"]

    with pytest.warns(DeprecationWarning):
        assert isinstance(rs_reg.get_feature_importance(), dict)


def test_result_model_is_the_display_name(rs_clf):
    assert rs_clf.get_global_stretch_analysis().model == "DirectRS-Cls"


@pytest.mark.parametrize("named", [True, False], ids=["frame", "array"])
def test_a_column_far_from_zero_that_leaves_the_ridge_unsolvable_is_named(named):
    from quorlin.models import QoXGBRegressor

    rng = np.random.default_rng(0)
    x = rng.normal(size=300)
    # A count near 2**63 that varies by far less than its size (as a uint64 key column does).
    counts = np.uint64(2 ** 63) - rng.integers(0, 2 ** 40, 300).astype(np.uint64)
    y = x + rng.normal(size=300)
    table = pd.DataFrame({"key": counts, "x": x})
    given = table if named else table.to_numpy(dtype=np.float64)
    base = QoXGBRegressor(n_estimators=5, max_depth=3, n_jobs=1, random_state=0).fit(given, y)
    column = "'key'" if named else "at position 0"
    with pytest.raises(ValueError, match="^DirectRS cannot fit its ridge heads: the ridge system of leaf .* is not "
                                         "positive definite .*Column " + column + r" \(values near 9\.22e\+18, "
                                         "spread .*\\) holds values far from zero beside their spread.*centre or "
                                         "rescale it first"):
        QoDirectRSRegressor(base).fit(given, y)
    # Moved near zero and rescaled, the same column fits.
    moved = table.assign(key=(table["key"] - table["key"].min()).astype(np.float64) / 2 ** 30)
    QoDirectRSRegressor(QoXGBRegressor(n_estimators=5, max_depth=3, n_jobs=1, random_state=0).fit(moved, y)).fit(
        moved, y)
