"""Learning-trajectory clustering."""
import warnings

import numpy as np
import pandas as pd
import pytest
from threadpoolctl import threadpool_limits

from quorlin.testsuite.utils.ltc import LearningTrajectoryCluster


@pytest.fixture(autouse=True)
def _one_thread():
    with threadpool_limits(limits=1):
        yield


def _data(n, seed=0):
    rng = np.random.RandomState(seed)
    X = rng.normal(size=(n, 3))
    y = 2 * X[:, 0] - X[:, 1] ** 2 + rng.normal(scale=0.1, size=n)
    return X, y


def test_defaults_and_fitted_state():
    X, y = _data(60)
    ltc = LearningTrajectoryCluster()
    assert (ltc.model_, ltc.trajectories_, ltc.kmeans_, ltc.pca_) == (None, None, None, None)
    assert not hasattr(ltc, "feature_importances_")
    weights = np.abs(y) + 0.5
    assert ltc.fit(X, y, sample_weight=weights) is ltc

    params = ltc.model_.get_params()
    assert (params["n_estimators"], params["learning_rate"], params["max_depth"], params["random_state"]) == (
        80, 0.05, 3, 42)
    assert ltc.kmeans_.get_params()["random_state"] == 42 and ltc.kmeans_.n_clusters == 3
    np.testing.assert_array_equal(ltc.feature_importances_, ltc.model_.feature_importances_)
    raw = np.array(list(ltc.model_.staged_predict(X))).T
    w = np.linspace(1.0, 2.0, 80)
    np.testing.assert_allclose(ltc.trajectories_, raw * w / np.linalg.norm(w))
    # The booster saw the weights: refitting without them changes it.
    unweighted = LearningTrajectoryCluster().fit(X, y)
    assert not np.allclose(unweighted.trajectories_, ltc.trajectories_)

    labels = ltc.predict(X)
    assert labels.shape == (60,) and set(labels) <= {0, 1, 2}
    np.testing.assert_array_equal(labels, ltc.kmeans_.labels_)
    assert ltc.pca_ is None


@pytest.mark.parametrize(
    "weighting, expected",
    [
        (None, np.ones(5)),
        ("other", np.ones(5)),
        ("Linear", np.ones(5)),
        ("linear", np.linspace(1, 2, 5)),
        ("quadratic", np.linspace(1, 2, 5) ** 2),
        (lambda t: 3 * t + 1, np.arange(5) * 3 + 1.0),
    ],
)
def test_stage_weights(weighting, expected):
    w = LearningTrajectoryCluster(traj_weighting=weighting)._weights(5)
    np.testing.assert_allclose(w, expected / np.linalg.norm(expected))
    assert np.linalg.norm(w) == pytest.approx(1.0)


def test_weight_edges_and_callable_order():
    assert LearningTrajectoryCluster()._weights(1).tolist() == pytest.approx([1.0])
    seen = []
    ltc = LearningTrajectoryCluster(n_estimators=4, traj_weighting=lambda t: seen.append(t) or 0)
    X, y = _data(40)
    with pytest.warns(UserWarning):  # all-zero trajectories leave k-means with one distinct point
        ltc.fit(X, y)
    assert seen[:4] == [0, 1, 2, 3]
    np.testing.assert_array_equal(ltc.trajectories_, np.zeros((40, 4)))
    # A one-dimensional trajectory is one column per sample.
    assert LearningTrajectoryCluster()._weight_and_pca(np.arange(3.0)).shape == (3, 1)


@pytest.mark.parametrize(
    "n, n_clusters, k",
    [(30, 10, 6), (100, 10, 10), (10, 10, 10), (11, 10, 2), (11, 3, 2)],
)
def test_cluster_count_follows_sample_size(n, n_clusters, k):
    X, y = _data(n)
    ltc = LearningTrajectoryCluster(n_clusters=n_clusters, n_estimators=5)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ltc.fit(X, y)
    messages = [str(c.message) for c in caught if issubclass(c.category, UserWarning)
                and str(c.message).startswith("Reducing")]
    if k == n_clusters:
        assert messages == []
    else:
        assert messages == ["Reducing n_clusters from " + str(n_clusters) + " to " + str(k)
                            + " due to sample size."]
    assert ltc.n_clusters == k == ltc.kmeans_.n_clusters


def test_lowered_cluster_count_does_not_carry_over():
    ltc = LearningTrajectoryCluster(n_clusters=10, n_estimators=5)
    with pytest.warns(UserWarning, match="Reducing n_clusters from 10 to 6 due to sample size."):
        ltc.fit(*_data(30))
    assert ltc.n_clusters == 6
    # A later fit on enough rows gets the ten clusters asked for.
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)
        ltc.fit(*_data(500, seed=1))
    assert ltc.n_clusters == 10 == ltc.kmeans_.n_clusters
    # A later small fit is lowered from the count asked for, not from the last one.
    with pytest.warns(UserWarning, match="Reducing n_clusters from 10 to 4 due to sample size."):
        ltc.fit(*_data(20))
    with pytest.warns(UserWarning, match="Reducing n_clusters from 10 to 6 due to sample size."):
        ltc.fit(*_data(30))


def test_count_set_after_a_lowering_is_honoured():
    ltc = LearningTrajectoryCluster(n_clusters=10, n_estimators=5)
    with pytest.warns(UserWarning):
        ltc.fit(*_data(30))
    ltc.n_clusters = 3
    ltc.fit(*_data(500, seed=1))
    assert ltc.kmeans_.n_clusters == 3


def test_projection():
    X, y = _data(60)
    ltc = LearningTrajectoryCluster(traj_pca=5).fit(X, y)
    assert ltc.trajectories_.shape == (60, 5) and ltc.pca_.n_components == 5
    pca, components = ltc.pca_, ltc.pca_.components_.copy()
    X_new = _data(20, seed=3)[0]
    raw = np.array(list(ltc.model_.staged_predict(X_new))).T
    expected = ltc.kmeans_.predict(pca.transform(raw * ltc._weights(80)))
    np.testing.assert_array_equal(ltc.predict(X_new), expected)
    assert ltc.pca_ is pca
    np.testing.assert_array_equal(ltc.pca_.components_, components)
    # A later fit without projection keeps the earlier projection object.
    ltc.traj_pca = None
    assert ltc.fit(X, y).pca_ is pca and ltc.trajectories_.shape == (60, 80)

    full = LearningTrajectoryCluster(traj_pca=80).fit(X, y)
    assert full.trajectories_.shape == (60, 80) and full.pca_ is None


def test_classification_trajectories():
    X, _ = _data(90)
    two = (X[:, 0] > 0).astype(int)
    three = np.digitize(X[:, 0], [-0.5, 0.5])
    for labels, column in ((two, 0), (three, 1)):
        ltc = LearningTrajectoryCluster(n_estimators=6, task="Classification").fit(X, labels)
        scores = np.array(list(ltc.model_.staged_decision_function(X)))[:, :, column].T
        np.testing.assert_allclose(ltc._extract_trajectories(X), scores)
        assert ltc.predict(X[:7]).shape == (7,)


def test_probability_trajectories_without_decision_scores():
    class ProbaOnly:
        def __init__(self, model):
            self.model = model

        def staged_predict_proba(self, X):
            return self.model.staged_predict_proba(X)

    X, _ = _data(40)
    ltc = LearningTrajectoryCluster(n_clusters=2, n_estimators=4, task="Classification").fit(
        X, (X[:, 0] > 0).astype(int))
    expected = np.array(list(ltc.model_.staged_predict_proba(X)))[:, :, 1].T
    ltc.model_ = ProbaOnly(ltc.model_)
    np.testing.assert_allclose(ltc._extract_trajectories(X), expected)


def test_errors():
    with pytest.raises(ValueError, match="^Call fit\\(\\) before predict\\(\\).$"):
        LearningTrajectoryCluster().predict(np.zeros((2, 3)))
    ltc = LearningTrajectoryCluster(task="regression")
    with pytest.raises(ValueError, match="^Invalid task regression$"):
        ltc.fit(*_data(20))
    assert ltc.model_ is None
    # One row cannot make two clusters; k-means' own error surfaces.
    ltc = LearningTrajectoryCluster(n_estimators=3).fit(*_data(30))
    X, y = _data(1)
    with pytest.warns(UserWarning), pytest.raises(ValueError, match="n_samples"):
        ltc.fit(X, y)
    # The failed refit leaves no clusters of the earlier fit behind.
    with pytest.raises(ValueError, match="Call fit"):
        ltc.predict(X)


def test_residual_clustering_uses_trajectories(module_mlflow_home):
    from quorlin import DataSet
    from quorlin.models import QoXGBRegressor
    from quorlin.testsuite.diagnose.residual_cluster import ResidualClusterTest

    X, y = _data(200, seed=4)
    ds = DataSet()
    ds.load_dataframe(pd.DataFrame({"x1": X[:, 0], "x2": X[:, 1], "x3": X[:, 2], "y": y}))
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.3, random_state=0)
    model = QoXGBRegressor(n_estimators=10, max_depth=2, random_state=0, n_jobs=1)
    model.fit(ds.train_x, ds.train_y)
    res = ResidualClusterTest(ds, model).run(n_clusters=4, n_estimators=20, max_depth=2)
    value = res.value
    assert sorted(res.table.index) == [0, 1, 2, 3] and res.table["Size"].sum() == len(ds.test_y)
    np.testing.assert_array_equal(value["cluster_pred_func"](value["cluster_X"]), value["cluster_labels"])
    assert len(value["feature_importance"]) == 3
