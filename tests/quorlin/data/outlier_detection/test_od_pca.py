"""PCA outlier scores: component count, the two scores against their definitions, guards."""
import numpy as np
import pandas as pd
import pytest
from sklearn.decomposition import PCA

from od_fixtures import PLANTED, make_dataset, planted_table
from quorlin.data.outlier_detection.pca import ODPCA, _leading_components
from quorlin.data.utils.preprocess import preprocess_data

LOADINGS = np.array([1.0, 0.8, -0.6])


def _on_a_line(n, seed):
    """Rows close to one line through the origin (one leading component)."""
    rng = np.random.default_rng(seed)
    return rng.normal(size=n)[:, None] * LOADINGS + 0.1 * rng.normal(size=(n, 3))


@pytest.mark.parametrize("level, count", [(0.75, 2), (0.8, 3), (0.9, 4), (0.0, 1), (1.0, 4)])
def test_the_fewest_leading_components_reaching_the_level(level, count):
    assert _leading_components(np.array([0.5, 0.25, 0.125, 0.125]), level) == count


def test_a_level_no_count_reaches_is_refused(planted_ds):
    with pytest.raises(ValueError, match="^cumulative_variance_threshold 1.5 is above"):
        ODPCA(planted_ds).run(cumulative_variance_threshold=1.5)
    with pytest.raises(ValueError, match="^Unknown method 'l2'"):
        ODPCA(planted_ds).run(method="l2")


def test_mahalanobis_scores_in_the_leading_components(planted_ds):
    result = ODPCA(planted_ds).run(cumulative_variance_threshold=0.7)
    X = planted_ds.get_X_y_data("main")[0]
    scaled, _ = preprocess_data(X, planted_ds.feature_types)
    z = PCA(random_state=0).fit_transform(scaled)
    variance = z.var(axis=0)
    k = int(np.argmax(np.cumsum(variance / variance.sum()) >= 0.7)) + 1
    assert 1 < k < z.shape[1]
    np.testing.assert_allclose(result.func(X), np.sum(z[:, :k] ** 2 / variance[:k], axis=1))
    assert result.inputs == {"dataset": "main", "threshold": 0.99,
                             "cumulative_variance_threshold": 0.7, "method": "mahalanobis",
                             "sparse_pca": False, "alpha": 1.0, "random_state": 0}
    # alpha only acts on the sparse analysis.
    np.testing.assert_array_equal(ODPCA(planted_ds).run(cumulative_variance_threshold=0.7,
                                                        alpha=5.0).func(X), result.func(X))


@pytest.fixture(scope="module")
def line_ds():
    table = pd.DataFrame(_on_a_line(300, 0), columns=["a", "b", "c"])
    table["y"] = 0.0
    return make_dataset(table, categorical=())


def test_reconstruction_error_tells_rows_off_the_structure(line_ds):
    result = ODPCA(line_ds).run(method="reconst_error")
    typical = _on_a_line(40, 7)
    off = typical[:5] + np.array([[1, -1, 0], [0, 1, 1], [-1, 0, 1], [1, 1, 0], [0, -1, -1]])
    assert result.func(off).min() > result.func(typical).max()


def test_reconstruction_error_step_by_step(planted_ds):
    from quorlin.models import QoXGBRegressor

    result = ODPCA(planted_ds).run(method="reconst_error", random_state=3)
    X = planted_ds.get_X_y_data("main")[0]
    # Standardised a, b, c and the categories 1 and 2 of k (0 is dropped): five columns,
    # all rebuilt from the leading component scores by one multi-output booster.
    scaled, transform = preprocess_data(X, planted_ds.feature_types)
    assert scaled.shape[1] == 5
    pca = PCA(random_state=3).fit(scaled)
    z = pca.transform(scaled)
    ratio = np.cumsum(z.var(axis=0)) / z.var(axis=0).sum()
    k = int(np.argmax(ratio >= 0.9)) + 1
    booster = QoXGBRegressor(max_depth=2, n_estimators=500, random_state=3).fit(z[:, :k], scaled)
    recon = PCA(random_state=3).fit(booster.predict(z[:, :k]) - scaled)
    rows = X[:20]
    d = transform(rows)
    u = recon.transform(booster.predict(pca.transform(d)[:, :k]) - d)
    np.testing.assert_allclose(result.func(rows), np.sum(u ** 2 / recon.explained_variance_, axis=1),
                               rtol=1e-6)


def test_a_constant_column_changes_no_score():
    plain = make_dataset(planted_table())
    flat = planted_table()
    flat["flat"] = 4.0
    flat = make_dataset(flat)
    for method in ("mahalanobis", "reconst_error"):
        scores = ODPCA(plain).run(method=method).func(plain.get_X_y_data("main")[0])
        with_flat = ODPCA(flat).run(method=method).func(flat.get_X_y_data("main")[0])
        np.testing.assert_allclose(with_flat, scores, rtol=1e-9)
