"""The mixture-of-experts models: configuration, clustering, gates, experts and blending."""
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.calibration import CalibratedClassifierCV
from sklearn.dummy import DummyClassifier
from sklearn.exceptions import NotFittedError

from quorlin.models import QoMoEClassifier, QoMoERegressor
from quorlin.models.moe.base import MoE

# Small experts on one thread.
EXPERT = dict(n_estimators=8, max_depth=2, n_jobs=1)


def moe(cls=QoMoERegressor, **settings):
    settings = {"n_clusters": 3, **settings}
    model = cls(**settings, **EXPERT)
    model.n_jobs = 1
    return model


@pytest.fixture(scope="module")
def fitted_reg(reg_data):
    X, y, w = reg_data
    return moe(feature_names=["a", "b", "c", "d"], cluster_features=["b"], gating_features=["a", "c"]).fit(
        X, y, sample_weight=w)


@pytest.fixture(scope="module")
def fitted_clf(clf_data):
    X, y, _ = clf_data
    return moe(QoMoEClassifier, name="gates").fit(X, y)


# ---------------------------------------------------------------------- configuration


def test_construction():
    model = QoMoERegressor()
    assert model.name == "QoMoERegressor" and QoMoEClassifier(name="gates").name == "gates"
    assert (model.cluster_method, model.n_jobs, model.n_clusters, model.expert) == ("kmeans", -1, 10, "xgboost")
    assert (model.ltc_baseline_n_estimators, model.ltc_baseline_max_depth, model.ltc_n_estimators,
            model.ltc_max_depth) == (300, 2, 100, 5)
    assert type(model.estimator).__name__ == "QoXGBRegressor"
    lgbm = QoMoERegressor(expert="lightgbm", n_estimators=50)
    assert type(lgbm.estimator).__name__ == "QoLGBMRegressor" and lgbm.estimator.get_params()["n_estimators"] == 50
    assert lgbm.n_clusters == 10
    named = QoMoEClassifier(None, 10, "kmeans", None, True, 3, None, None, None, 300, 2, 100, 5, "catboost", "cb")
    assert type(named.estimator).__name__ == "QoCatBoostClassifier" and named.estimator.name == "cb"
    assert MoE(estimator=model.estimator).cluster_method == "ltc"


@pytest.mark.parametrize("expert", ["XGBoost", None, "sklearn"])
def test_an_unknown_expert_is_refused(expert):
    with pytest.raises(ValueError, match=r"expert must be one of 'xgboost', 'lightgbm', 'catboost', got"):
        QoMoERegressor(expert=expert)


def test_parameters_report_every_setting_and_route_back():
    model = QoMoERegressor(cluster_method="ltc", gating_features=["a"], ltc_baseline_n_estimators=7,
                           ltc_baseline_max_depth=1, ltc_n_estimators=9, ltc_max_depth=3, cv=4, n_estimators=6)
    params = model.get_params()
    for key, value in dict(name="QoMoERegressor", n_clusters=10, centroids=None, calibration=True, cv=4,
                           expert="xgboost", feature_names=None, cluster_features=None, cluster_method="ltc",
                           gating_features=["a"], ltc_baseline_n_estimators=7, ltc_baseline_max_depth=1,
                           ltc_n_estimators=9, ltc_max_depth=3, n_estimators=6).items():
        assert params[key] == value, key
    copy = clone(model)
    assert {k: v for k, v in copy.get_params().items() if k != "missing"} == \
        {k: v for k, v in params.items() if k != "missing"}
    copy.set_params(cluster_method="kmeans", n_clusters=5, max_depth=2, ltc_max_depth=4)
    assert (copy.cluster_method, copy.n_clusters, copy.ltc_max_depth) == ("kmeans", 5, 4)
    assert copy.estimator.get_params()["max_depth"] == 2 and "cluster_method" not in copy.estimator.get_params()
    assert model.cluster_method == "ltc"
    copy.set_params(expert="lightgbm", n_estimators=3)
    assert type(copy.estimator).__name__ == "QoLGBMRegressor" and copy.estimator.get_params()["n_estimators"] == 3
    with pytest.raises(ValueError, match="expert must be one of"):
        copy.set_params(expert="XGBoost")
    engine = MoE(estimator=QoMoERegressor().estimator)
    assert engine.get_params()["name"] is None and engine.get_params()["expert"] is None


def test_prediction_before_fit_is_refused(reg_data):
    X, _, _ = reg_data
    for model in (QoMoERegressor(), QoMoEClassifier()):
        assert not model.__sklearn_is_fitted__()
        with pytest.raises(NotFittedError):
            model.predict(X)


# ---------------------------------------------------------------------- fitting


def test_kmeans_fit(fitted_reg, reg_data):
    X, y, _ = reg_data
    model = fitted_reg
    assert model.cluster_features_index_ == [1] and model.gating_features_index_ == [0, 2]
    assert model.centroids_.shape == (3, 1) and model.centroids_scaled_.shape == (3, 1)
    np.testing.assert_allclose(model.scaler_.transform(model.centroids_), model.centroids_scaled_)
    assert list(model.estimators_) == list(model.pr_estimators_) == [str(c) for c in model.unique_labels_]
    assert all(isinstance(gate, CalibratedClassifierCV) for gate in model.pr_estimators_.values())
    assert model.gate_fallbacks_ == {} and model.is_fitted_
    # The blend: gate probabilities over their sum.
    gating = X[:, [0, 2]]
    p = np.column_stack([g.predict_proba(gating)[:, -1] for g in model.pr_estimators_.values()])
    outputs = np.column_stack([e.predict(X) for e in model.estimators_.values()])
    np.testing.assert_allclose(model.predict(X), np.sum(p * outputs, axis=1) / p.sum(axis=1))
    np.testing.assert_allclose(model.predict(pd.DataFrame(X)), model.predict(X))
    weights, names = model.get_pr_weight(X[:1])
    assert weights.shape == (3, 1) and names.tolist() == list(model.pr_estimators_)
    np.testing.assert_allclose(weights.ravel(), p[0] / p[0].sum())
    assert model.score(X, y) > 0.5


def test_given_centroids_and_an_empty_cluster(reg_data):
    X, y, _ = reg_data
    far = np.array([[-1.0, 0.0], [50.0, 50.0], [1.0, 0.0]])
    model = moe(centroids=far.ravel(), cluster_features=["X0", "X1"], calibration=False,
                cluster_method="anything").fit(X, y)
    np.testing.assert_array_equal(model.centroids_, far)
    assert list(model.estimators_) == ["0", "2"]
    assert type(model.pr_estimators_["0"]).__name__ == "QoXGBClassifier"
    assert model.get_pr_weight(X[:1])[0].shape == (2, 1)
    with pytest.raises(ValueError, match=r"^The shape of centroids does not match with n_clusters \* "
                                         r"self.n_cluster_features_.$"):
        moe(centroids=np.zeros(5)).fit(X, y)


def test_one_cluster_has_a_constant_gate(reg_data):
    X, y, w = reg_data
    model = moe(centroids=np.zeros((1, 4)), n_clusters=1).fit(X, y, sample_weight=w)
    gate = model.pr_estimators_["0"]
    assert isinstance(gate, DummyClassifier)
    np.testing.assert_allclose(model.predict(X), model.estimators_["0"].predict(X))
    assert model.get_pr_weight(X[:1])[0].tolist() == [[1.0]]
    alone = clone(model.estimator).fit(X, y, sample_weight=w * len(w) / w.sum())
    np.testing.assert_allclose(model.estimators_["0"].predict(X), alone.predict(X), rtol=1e-6)


def test_bad_settings_are_refused(reg_data):
    X, y, _ = reg_data
    with pytest.raises(ValueError, match=r"^cluster_method must be 'kmeans' or 'ltc' \(or centroids given\), "
                                         r"got 'KMeans'.$"):
        moe(cluster_method="KMeans").fit(X, y)
    with pytest.raises(ValueError, match=r"gating_features names \['z'\], which is not among the feature names"):
        moe(gating_features=["z"]).fit(X, y)


def test_a_gate_that_cannot_be_calibrated_says_so(reg_data):
    X, y, _ = reg_data
    model = moe(cv=200)
    with pytest.warns(UserWarning, match=r"The calibrated gate of cluster \d could not be fitted") as caught:
        model.fit(X, y)
    assert sorted(model.gate_fallbacks_) == list(model.pr_estimators_) and len(caught) == 3
    assert "uses the uncalibrated gate" in model.gate_fallbacks_["0"]
    assert all(type(g).__name__ == "QoXGBClassifier" for g in model.pr_estimators_.values())


def test_a_failing_expert_leaves_no_experts(reg_data):
    X, y, _ = reg_data
    model = moe()
    with pytest.raises(Exception):
        model.fit(X, y, eval_set="not a set")
    assert model.estimators_ == {} and not hasattr(model, "is_fitted_")


def test_trajectory_clusters(reg_data, clf_data):
    X, y, _ = reg_data
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = moe(cluster_method="ltc", ltc_baseline_n_estimators=10, ltc_n_estimators=10, ltc_max_depth=2,
                    calibration=False).fit(X, y)
    assert not hasattr(model, "centroids_") and len(model.estimators_) <= 3
    assert model.predict(X).shape == (len(y),)
    Xc, yc, _ = clf_data
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        clf = moe(QoMoEClassifier, cluster_method="ltc", ltc_baseline_n_estimators=10, ltc_n_estimators=10,
                  calibration=False).fit(Xc, yc)
    assert clf.predict_proba(Xc).shape == (len(yc), 2)


def test_classifier_blends_decision_scores(fitted_clf, clf_data):
    X, y, _ = clf_data
    model = fitted_clf
    p = np.column_stack([g.predict_proba(X)[:, -1] for g in model.pr_estimators_.values()])
    scores = np.column_stack([e.decision_function(X) for e in model.estimators_.values()])
    raw = np.sum(p * scores, axis=1) / p.sum(axis=1)
    np.testing.assert_allclose(model._decision_function(X), raw)
    proba = model.predict_proba(X)
    np.testing.assert_allclose(proba[:, 1], 1 / (1 + np.exp(-raw)))
    np.testing.assert_allclose(proba.sum(axis=1), 1)
    assert set(model.predict(X)) <= set(model.classes_) and model.score(X, y) > 0.7
    assert model.name == "gates"


def test_a_search_keeps_every_setting_of_the_copies(reg_data):
    from sklearn.model_selection import GridSearchCV

    X, y, _ = reg_data
    model = moe(cluster_method="ltc", feature_names=["a", "b", "c", "d"], gating_features=["a"],
                ltc_baseline_n_estimators=5, ltc_n_estimators=5, ltc_max_depth=2, calibration=False)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        search = GridSearchCV(model, {"n_estimators": [4, 8], "n_clusters": [2]}, cv=2).fit(X, y)
    best = search.best_estimator_
    assert (best.cluster_method, best.gating_features_index_, best.ltc_n_estimators) == ("ltc", [0], 5)
    assert not hasattr(best, "centroids_") and best.estimator.get_params()["n_estimators"] in (4, 8)
