"""Forest leaf proximity, the stretch matrix, the Nystrom map and the spectral embedding,
against plain NumPy forms of the same formulas on the same forest."""
import numpy as np
import pytest
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor

from quorlin.data.feature_engineering.korvane import tree_ops
from quorlin.data.feature_engineering.korvane._native_ops import FallbackWarning
from quorlin.data.feature_engineering.korvane.tree_ops import (
    DirectRSTransformer,
    RFProximityTransformer,
    SpectralProximityTransformer,
    _build_proximity,
    _is_classification,
)


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(160, 4)).astype(np.float32)
    y = X[:, 0] + X[:, 1] * X[:, 2] + 0.1 * rng.normal(size=160)
    return X, y


def _break_eigh(monkeypatch):
    """Make every eigendecomposition fail for the rest of the test."""
    def fails(*args, **kwargs):
        raise np.linalg.LinAlgError("Eigenvalues did not converge")

    monkeypatch.setattr(np.linalg, "eigh", fails)


def _reference_proximity(a, b):
    return np.mean(a[:, None, :] == b[None, :, :], axis=2).astype(np.float32)


@pytest.mark.parametrize("y, expected", [
    (np.arange(20.0), True), (np.arange(21.0), False), (np.array([0.0, 1.0, 1.0]), True),
    (np.array([1, 2, 3, 10]), True), (np.array([0.0, 0.5]), False),
])
def test_task_test(y, expected):
    assert _is_classification(y) is expected


def test_proximity_is_the_share_of_shared_leaves():
    rng = np.random.default_rng(1)
    a = rng.integers(0, 7, size=(450, 13))
    b = rng.integers(0, 7, size=(37, 13))
    K = _build_proximity(a, b)
    assert K.dtype == np.float32 and K.shape == (450, 37)
    np.testing.assert_array_equal(K, _reference_proximity(a, b))
    self_k = _build_proximity(a[:20], a[:20])
    assert np.array_equal(self_k, self_k.T) and np.all(np.diag(self_k) == 1)
    assert _build_proximity(np.array([[1, 2, 3, 4]]), np.array([[1, 2, 3, 5]]))[0, 0] == 0.75
    assert _build_proximity(a[:0], b).shape == (0, 37)


def test_forest_kind_follows_the_target(data):
    X, y = data
    labels = np.repeat(np.arange(1, 11), 16).astype(np.float64)
    assert isinstance(DirectRSTransformer(n_estimators=3).fit(X, labels).rf_, RandomForestClassifier)
    assert isinstance(DirectRSTransformer(n_estimators=3).fit(X, y).rf_, RandomForestRegressor)


def _reference_stretch(rs, X):
    leaves = rs.rf_.apply(X)
    G = np.zeros((X.shape[1], X.shape[1]))
    for t in range(leaves.shape[1]):
        for leaf in np.unique(leaves[:, t]):
            R = X[leaves[:, t] == leaf]
            c = R.mean(axis=0).astype(np.float64)
            G += len(R) * float(np.var(R)) * np.outer(c, c)
    w, U = np.linalg.eigh(G + rs.regularization * np.eye(X.shape[1]))
    return (U @ np.diag(np.sqrt(np.maximum(w, 0))) @ U.T).astype(np.float32)


def test_stretch_matrix_matches_the_leaf_loop(data):
    X, y = data
    rs = DirectRSTransformer(n_estimators=12, max_depth=4).fit(X, y)
    assert rs.S_.dtype == np.float32 and rs.S_.shape == (4, 4)
    np.testing.assert_allclose(rs.S_, _reference_stretch(rs, X), rtol=1e-4, atol=1e-6)
    out = rs.transform(X)
    np.testing.assert_allclose(out, X @ rs.S_.T, rtol=1e-6)
    assert rs.get_feature_names() == ["drs_0", "drs_1", "drs_2", "drs_3"]
    again = DirectRSTransformer(n_estimators=12, max_depth=4).fit(X, y)
    np.testing.assert_array_equal(again.S_, rs.S_)


def test_stretch_of_equal_values_and_failed_decomposition(data, monkeypatch):
    X, y = data
    flat = DirectRSTransformer(n_estimators=3).fit(np.ones((40, 3), np.float32), y[:40])
    np.testing.assert_allclose(flat.S_, 1e-4 * np.eye(3), rtol=1e-5)

    _break_eigh(monkeypatch)
    with pytest.warns(FallbackWarning, match="identity is used"):
        broken = DirectRSTransformer(n_estimators=3).fit(X, y)
    np.testing.assert_array_equal(broken.transform(X), X)


def test_nystrom_map_matches_the_formula(data):
    X, y = data
    rp = RFProximityTransformer(n_estimators=15, n_landmarks=30).fit(X, y)
    leaves = rp.rf_.apply(X)
    drawn = np.random.RandomState(42).choice(160, 30, replace=False)
    np.testing.assert_array_equal(rp.lm_leaves_, leaves[drawn])
    K_LL = _reference_proximity(rp.lm_leaves_, rp.lm_leaves_).astype(np.float64)
    w, V = np.linalg.eigh(K_LL)
    new = X[:25] + 0.05
    K_xL = _reference_proximity(rp.rf_.apply(new), rp.lm_leaves_)
    expected = (K_xL @ V.astype(np.float32)) * (1 / np.sqrt(np.maximum(w, 1e-10))).astype(np.float32)
    np.testing.assert_allclose(rp.transform(new), expected, rtol=1e-4, atol=1e-3)
    assert rp.get_feature_names()[-1] == "rfp_29"
    few = RFProximityTransformer(n_estimators=5).fit(X[:30], y[:30])
    assert few.transform(X).shape == (160, 30) and few.get_feature_names()[-1] == "rfp_29"


def test_nystrom_map_without_decomposition_gives_raw_proximities(data, monkeypatch):
    X, y = data

    _break_eigh(monkeypatch)
    with pytest.warns(FallbackWarning, match="raw proximities"):
        rp = RFProximityTransformer(n_estimators=5, n_landmarks=10).fit(X, y)
    np.testing.assert_array_equal(rp.transform(X), _reference_proximity(rp.rf_.apply(X), rp.lm_leaves_))


def _reference_embedding(sp, X_train, X):
    K = _reference_proximity(sp.train_leaves_, sp.train_leaves_)
    deg = K.sum(axis=1) + np.float32(1e-10)
    s = (1.0 / np.sqrt(deg)).astype(np.float32)
    L = np.eye(len(K), dtype=np.float32) - s[:, None] * K * s[None, :]
    lam, vec = np.linalg.eigh(L.astype(np.float64))
    k = min(sp.n_components + 1, len(K))
    vectors, values = vec[:, 1:k].astype(np.float32), np.maximum(lam[1:k], 1e-10).astype(np.float32)
    K_xL = _reference_proximity(sp.rf_.apply(X), sp.train_leaves_)
    D = K_xL.sum(axis=1, keepdims=True) + np.float32(1e-10)
    return (K_xL / D * s[None, :]) @ vectors / values, vectors


def test_spectral_embedding_matches_the_dense_formula(data):
    X, y = data
    sp = SpectralProximityTransformer(n_estimators=15, n_components=6).fit(X, y)
    expected, vectors = _reference_embedding(sp, X, X[:40])
    assert sp.eigvecs_.shape == (160, 6)
    signs = np.sign(np.sum(sp.eigvecs_ * vectors, axis=0))  # eigenvector signs are arbitrary
    np.testing.assert_allclose(sp.transform(X[:40]) * signs, expected, rtol=1e-3, atol=1e-4)
    assert sp.get_feature_names() == ["spe_" + str(i) for i in range(6)]
    assert SpectralProximityTransformer().get_feature_names()[-1] == "spe_9"
    small = SpectralProximityTransformer(n_estimators=5).fit(X[:8], y[:8])
    assert small.transform(X).shape == (160, 7)


def test_spectral_embedding_above_the_dense_size_uses_landmarks(data, monkeypatch):
    X, y = data
    # Shallow trees: a kernel of low rank, which landmarks capture well.
    exact = SpectralProximityTransformer(n_estimators=15, max_depth=3, n_components=3).fit(X, y)
    monkeypatch.setattr(SpectralProximityTransformer, "dense_limit", 100)
    monkeypatch.setattr(SpectralProximityTransformer, "n_nystrom_landmarks", 80)
    calls = []
    real = tree_ops._build_proximity
    monkeypatch.setattr(tree_ops, "_build_proximity", lambda a, b, chunk=200: calls.append(len(b)) or real(a, b))
    approx = SpectralProximityTransformer(n_estimators=15, max_depth=3, n_components=3).fit(X, y)
    assert calls and max(calls) == 80  # never every row against every row
    np.testing.assert_allclose(approx.D_inv_sqrt_train_, exact.D_inv_sqrt_train_, rtol=1e-5)
    np.testing.assert_allclose(approx.eigvals_, exact.eigvals_, atol=0.1)
    for c in range(3):
        assert abs(np.corrcoef(approx.eigvecs_[:, c], exact.eigvecs_[:, c])[0, 1]) > 0.95


def test_spectral_embedding_failure_is_reported(data, monkeypatch):
    X, y = data

    _break_eigh(monkeypatch)
    with pytest.warns(FallbackWarning, match="every spectral component is zero"):
        sp = SpectralProximityTransformer(n_estimators=5).fit(X[:8], y[:8])
    out = sp.transform(X)
    assert out.shape == (160, 8) and np.all(out == 0)
