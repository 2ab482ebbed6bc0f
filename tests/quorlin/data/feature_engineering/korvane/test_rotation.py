"""Rotor whitening and the tree rotor."""
import os
import tempfile

import numpy as np
import pytest

from quorlin.data.feature_engineering.korvane._native_ops import FallbackWarning
from quorlin.data.feature_engineering.korvane.rotation import RotorWhitening, TreeRotor


def test_whitened_columns_are_uncorrelated_with_unit_variance():
    rng = np.random.default_rng(0)
    X = (rng.normal(size=(500, 3)) @ np.array([[2.0, 0.5, 0.0], [0.0, 1.0, 0.3], [0.0, 0.0, 0.2]]) + 4).astype(np.float32)
    rw = RotorWhitening()
    Z = rw.fit_transform(X)
    assert Z.dtype == np.float64 and Z.shape == X.shape
    np.testing.assert_allclose(Z.mean(axis=0), 0, atol=1e-5)
    np.testing.assert_allclose(np.cov(Z.T), np.eye(3), atol=1e-4)
    np.testing.assert_allclose(rw.inverse_transform(Z), X, atol=1e-4)
    np.testing.assert_allclose(rw.distance(X), np.linalg.norm(Z, axis=1))
    assert rw.get_rotation_matrix() is rw.components_
    np.testing.assert_allclose(rw.components_.T @ rw.components_, np.eye(3), atol=1e-10)


def test_two_rows_constant_column_and_single_row():
    rw = RotorWhitening().fit(np.array([[0.0, 0.0], [2.0, 0.0]]))
    np.testing.assert_allclose(sorted(rw.scale_), sorted([1 / np.sqrt(2 + 1e-8), 1e4]))
    assert rw.distance(np.array([[2.0, 0.0]]))[0] == pytest.approx(0.70711, abs=1e-5)
    assert rw.distance(np.array([[1.0, 0.0]]))[0] == pytest.approx(0.0, abs=1e-12)
    one = RotorWhitening().fit(np.array([[3.0]]))
    assert one.scale_[0] == pytest.approx(1e4) and one.transform(np.array([[3.0]]))[0, 0] == 0.0


def test_fewer_rows_than_columns_only_centres_and_says_so():
    X = np.random.default_rng(1).normal(size=(3, 5))
    with pytest.warns(FallbackWarning, match="at least as many rows as columns"):
        rw = RotorWhitening().fit(X)
    np.testing.assert_array_equal(rw.transform_matrix_, np.eye(5))
    np.testing.assert_allclose(rw.transform(X), X.astype(np.float32) - X.mean(axis=0), atol=1e-6)
    assert rw.transform(X).shape == (3, 5)


def test_non_converging_decomposition_falls_back_with_a_warning(monkeypatch):
    def fails(*args, **kwargs):
        raise np.linalg.LinAlgError("SVD did not converge")

    monkeypatch.setattr(np.linalg, "svd", fails)
    with pytest.warns(FallbackWarning, match="did not converge"):
        rw = RotorWhitening().fit(np.arange(12.0).reshape(4, 3))
    assert np.array_equal(rw.get_rotation_matrix(), np.eye(3)) and np.array_equal(rw.scale_, np.ones(3))


@pytest.fixture(scope="module")
def rotor_data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(300, 4)).astype(np.float32)
    return X, X[:, 0] + 2 * X[:, 2] + rng.normal(scale=0.1, size=300)


def test_tree_rotor_of_distinct_splits_is_the_identity(rotor_data, tmp_path, monkeypatch):
    X, y = rotor_data
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    rotor = TreeRotor(depth=2, device="cpu").fit(X, y)
    assert os.listdir(tmp_path) == []  # the model dump is removed
    assert rotor.device == "cpu" and rotor.n_features_ == 4
    np.testing.assert_allclose(rotor.get_rotation_matrix(), np.eye(4), atol=1e-10)
    assert rotor.get_rotation_angle() == pytest.approx(0.0, abs=1e-6)
    out = rotor.transform(X)
    assert out.dtype == np.float64
    np.testing.assert_allclose(out, X, atol=1e-6)


def test_tree_rotor_extraction_of_a_general_matrix_and_one_column():
    rotor = TreeRotor(device="cpu")
    rotor.n_features_ = 2
    theta = 0.3
    rotor._extract_rotation_from_weights(np.array([[np.cos(theta), np.sin(theta)], [-np.sin(theta), np.cos(theta)]]))
    assert rotor.rotation_angle_ == pytest.approx(np.degrees(theta), rel=1e-6)
    rotor.n_features_ = 1
    rotor._extract_rotation_from_weights(np.array([[1.0]]))
    assert rotor.rotation_matrix_.tolist() == [[1.0]] and rotor.rotation_angle_ == 0.0
