"""Pairwise, contextual and tree shears."""
import os
import tempfile

import numpy as np
import pytest

from quorlin.data.feature_engineering.korvane.shear import ContextualShear, PairwiseShear, TreeShear


def test_pairwise_shear_of_collinear_columns():
    X = np.array([[1, 2], [2, 4], [3, 6]], dtype=np.float32)
    shear = PairwiseShear().fit(X)
    np.testing.assert_allclose(shear.beta_, [[0, 0.5], [2.0, 0]], rtol=1e-8)
    assert shear.beta_[0, 1] < 0.5 and shear.beta_.dtype == np.float64
    out = shear.transform(X)
    assert out.dtype == np.float64
    np.testing.assert_allclose(out, 0, atol=1e-6)
    records = shear.get_significant_shears()
    assert [(r["target"], r["source"]) for r in records] == [(1, 0), (0, 1)]
    assert list(records[0]) == ["target", "source", "beta"]
    assert shear.get_beta_matrix() is shear.beta_


def test_pairwise_shear_does_not_centre_and_thresholds():
    X = np.array([[1, 3], [2, 5], [3, 7]], dtype=np.float32)
    np.testing.assert_allclose(PairwiseShear().fit_transform(X), [[-0.5, 1.0]] * 3, atol=1e-6)
    cut = PairwiseShear(threshold=1.0).fit(np.array([[1, 2], [2, 4], [3, 6]], dtype=np.float32))
    assert cut.beta_[0, 1] == 0.0 and cut.beta_[1, 0] == pytest.approx(2.0)
    constant = PairwiseShear().fit(np.column_stack([np.arange(5.0), np.full(5, 5.0)]))
    assert np.all(constant.beta_[:, 1] == 0) and np.all(constant.beta_[1] == 0)
    with pytest.raises(ValueError):
        PairwiseShear().fit(np.arange(5.0).reshape(5, 1))


def _contexts_data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(100, 3)).astype(np.float32)
    X[:, 1] += np.repeat([0.0, 3.0, -2.0, 1.0], 25) * X[:, 0]
    return X, np.arange(100, dtype=np.float64)


def test_contextual_shear_bins_and_fits_each_context():
    X, y = _contexts_data()
    shear = ContextualShear(n_contexts=4).fit(X, y)
    np.testing.assert_allclose(shear.bin_edges_, [0, 24.75, 49.5, 74.25, 99])
    assert shear.context_labels_ == [0, 1, 2, 3]
    for label in range(4):
        own = PairwiseShear().fit(X[label * 25:(label + 1) * 25])
        np.testing.assert_allclose(shear.context_shears_[label].beta_, own.beta_)
    out = shear.fit_transform(X, y)
    assert out.dtype == np.float32
    np.testing.assert_allclose(out[30], shear.context_shears_[1].transform(X[30:31])[0], rtol=1e-6)
    np.testing.assert_array_equal(shear.transform(X), shear.global_shear_.transform(X))


def test_contextual_shear_small_unknown_and_nan_contexts_use_the_global_shear():
    X, _ = _contexts_data()
    y = np.where(np.arange(100) < 5, 1, 0)
    shear = ContextualShear().fit(X, y)
    assert shear.context_shears_[1] is shear.global_shear_
    assert shear.context_shears_[0] is not shear.global_shear_
    contexts = np.full(100, 7.0)
    contexts[:3] = np.nan
    out = shear.transform(X, contexts=contexts)
    np.testing.assert_allclose(out, shear.global_shear_.transform(X).astype(np.float32), rtol=1e-6)


def test_contextual_shear_refit_forgets_old_contexts():
    X, _ = _contexts_data()
    shear = ContextualShear().fit(X, np.repeat([0, 1, 2, 3], 25))
    assert set(shear.context_shears_) == {0, 1, 2, 3}
    shear.fit(X, np.repeat([0, 1], 50))
    assert set(shear.context_shears_) == {0, 1}
    out = shear.transform(X, contexts=np.repeat([0, 1, 2, 3], 25))
    np.testing.assert_allclose(out[60], shear.global_shear_.transform(X[60:61])[0], rtol=1e-6)


@pytest.fixture(scope="module")
def oblique():
    """A class boundary along x0 + 0.1 * x1, with x1 ten times wider and x2 noise."""
    rng = np.random.default_rng(0)
    X = rng.normal(size=(800, 3)).astype(np.float32)
    X[:, 1] *= 10
    return X, ((X[:, 0] + 0.1 * X[:, 1]) > 0).astype(int)


def test_tree_shear_learns_the_oblique_split_as_a_shear(oblique, tmp_path, monkeypatch):
    X, y = oblique
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    shear = TreeShear(depth=1).fit(X, y)
    assert os.listdir(tmp_path) == []  # the model dump is removed
    (record,) = shear.get_shear_params()
    assert list(record) == ["level", "target", "threshold", "shears"] and record["target"] == 0
    assert list(record["shears"]) == [1]  # the noise column stays below the threshold
    assert record["shears"][1]["lambda"] == pytest.approx(0.1, abs=0.02)
    assert record["shears"][1]["beta"] == -record["shears"][1]["lambda"]
    out = shear.transform(X)
    lam = record["shears"][1]["lambda"]
    np.testing.assert_allclose(out[:, 0], X[:, 0] + lam * X[:, 1], rtol=1e-5, atol=1e-5)
    np.testing.assert_array_equal(out[:, 1:], X[:, 1:])


def test_tree_shear_extraction_of_a_general_matrix():
    shear = TreeShear()
    shear.n_features_ = 3
    shear._extract_shear_from_weights(np.array([[0.2, -1.0, 0.04]]), [0.5])
    assert shear.shear_params_ == [{"level": 0, "target": 1, "threshold": 0.5,
                                    "shears": {0: {"lambda": 0.2, "beta": -0.2}}}]
    X = np.random.default_rng(1).normal(size=(10, 3)).astype(np.float32)
    out = shear.transform(X)
    np.testing.assert_allclose(out[:, 1], X[:, 1] + np.float32(0.2) * X[:, 0], rtol=1e-6)
    shear.n_features_ = 2
    shear._extract_shear_from_weights(np.array([[0.5, -2.0], [0.0, 0.0]]), [1.0, 2.0])
    assert shear.shear_params_[0]["shears"][0]["lambda"] == 0.25
    assert shear.shear_params_[1] == {"level": 1, "target": 0, "threshold": 2.0, "shears": {}}
    assert TreeShear().transform(X).dtype == np.float32
