"""PCA outlier scores: component count, the two scores against their definitions, guards."""
import numpy as np
import pandas as pd
import pytest
from sklearn.decomposition import PCA

from od_fixtures import PLANTED, credit_table, make_dataset, planted_table, with_flat_column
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


@pytest.fixture(scope="module")
def credit():
    """400 rows of TaiwanCredit as loaded, and the same rows with a constant column added."""
    from quorlin.data.base import DataSetBase

    table = credit_table()
    plain = DataSetBase(name="plain")
    plain.load_dataframe(table)
    plain.set_target("FLAG")
    return table, plain, with_flat_column(table)


# The sparse analysis forms one component more with the extra column, so only its
# scores' finiteness is compared.
@pytest.mark.parametrize("method, sparse, rtol", [("mahalanobis", False, 1e-9),
                                                  ("mahalanobis", True, None),
                                                  ("reconst_error", False, 1e-4)])
def test_a_constant_column_of_a_real_table_changes_no_score(credit, method, sparse, rtol):
    _, plain, flat = credit
    with pytest.warns(UserWarning, match="missing"):
        expected = ODPCA(plain).run(method=method, sparse_pca=sparse)
    with pytest.warns(UserWarning, match="missing"):
        result = ODPCA(flat).run(method=method, sparse_pca=sparse)
    scores = result.func(flat.get_X_y_data("main")[0])
    present = ~np.isnan(scores)
    assert present.sum() > 350 and np.isfinite(scores[present]).all()
    if rtol is not None:
        np.testing.assert_allclose(scores, expected.func(plain.get_X_y_data("main")[0]), rtol=rtol)
    assert 0 < len(result.table["outliers"]) < 10


@pytest.mark.parametrize("method", ["mahalanobis", "reconst_error"])
def test_a_column_constant_in_the_fitted_split_only_gives_finite_scores(credit, method):
    table = credit[0]
    test_rows = with_flat_column(table, split=True).test_idx
    values = np.full(len(table), 4.0)
    values[test_rows] = np.random.default_rng(0).normal(4.0, 1.0, size=len(test_rows))
    ds = with_flat_column(table, value=values, split=True)
    with pytest.warns(UserWarning, match="missing"):
        result = ODPCA(ds).run(dataset="train", method=method)
    test_X = ds.get_X_y_data("test")[0]
    scores = result.func(test_X)
    assert np.isfinite(scores[~np.isnan(scores)]).all() and (~np.isnan(scores)).sum() > 60
    if method == "mahalanobis":
        # The fitted split gives the column no variance, so its values weigh nothing.
        steady = test_X.copy()
        steady[:, 0] = 4.0
        np.testing.assert_allclose(scores, result.func(steady), rtol=1e-9)
