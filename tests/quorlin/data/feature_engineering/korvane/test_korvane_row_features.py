"""Kinematics, phase encoding, coordination density and the blade spectrum."""
from itertools import combinations
from math import comb

import numpy as np
import pytest
from scipy.spatial.distance import pdist

from quorlin.data.feature_engineering.korvane.kinematics import KinematicsTransformer
from quorlin.data.feature_engineering.korvane.phase import PhaseEncoder
from quorlin.data.feature_engineering.korvane.row_geometry import BladeSpectrum, CoordinationDensity


def _table(n=120, d=4, seed=0):
    return np.random.default_rng(seed).normal(size=(n, d)).astype(np.float32)


# ---------------------------------------------------------------------- kinematics


@pytest.mark.parametrize("kwargs, columns, names", [
    ({}, 6, ["kin_vel_0", "kin_acc_0", "kin_mean_speed", "kin_energy", "kin_persistence"]),
    ({"n_timesteps": 3}, 6, ["kin_vel_0", "kin_vel_1", "kin_acc_0", "kin_acc_1",
                             "kin_mean_speed", "kin_energy", "kin_persistence"]),
    ({"n_features_per_step": 3}, 6, ["kin_vel_0", "kin_vel_1", "kin_vel_2", "kin_acc_0", "kin_acc_1",
                                     "kin_acc_2", "kin_mean_speed", "kin_energy", "kin_persistence"]),
])
def test_kinematics_layouts_and_values(kwargs, columns, names):
    X = _table(n=30, d=columns)
    kin = KinematicsTransformer(**kwargs).fit(X)
    assert kin.get_feature_names() == names
    out = kin.transform(X)
    assert out.dtype == np.float32 and out.shape == (30, len(names))
    T, d = kin.n_timesteps_, kin.n_features_per_step_
    x = X.reshape(30, T, d)
    v = np.diff(x, axis=1)
    np.testing.assert_allclose(out[:, :d], v[:, -1], rtol=1e-6)
    speed = np.linalg.norm(v, axis=2)
    np.testing.assert_allclose(out[:, -3], speed.mean(axis=1), rtol=1e-5)
    np.testing.assert_allclose(out[:, -2], (speed ** 2).sum(axis=1), rtol=1e-5)
    if T >= 3:
        np.testing.assert_allclose(out[:, d:2 * d], x[:, -1] - 2 * x[:, -2] + x[:, -3], rtol=1e-5, atol=1e-6)
    else:
        assert np.all(out[:, d:2 * d] == 0) and np.all(out[:, -1] == 0)


def test_kinematics_short_constant_reversing_and_empty():
    two = KinematicsTransformer().fit_transform(np.array([[1.0, 4.0]]))
    np.testing.assert_allclose(two, [[3.0, 0.0, 3.0, 9.0, 0.0]])
    assert np.all(KinematicsTransformer().fit_transform(np.ones((3, 1))) == 0)
    still = KinematicsTransformer().fit_transform(np.full((2, 5), 2.0))
    assert np.all(still == 0)
    steady = KinematicsTransformer().fit_transform(np.arange(6.0)[None, :])
    assert steady[0, -1] == pytest.approx(1.0) and steady[0, 1] == 0
    zigzag = KinematicsTransformer().fit_transform(np.array([[0.0, 1.0, 0.0, 1.0, 0.0]]))
    assert zigzag[0, -1] == pytest.approx(-1.0)
    none = KinematicsTransformer(include_velocity=False, include_acceleration=False, include_speed=False,
                                 include_energy=False, include_persistence=False)
    assert none.fit_transform(_table(d=4)).shape == (120, 0) and none.get_feature_names() == []
    cube = KinematicsTransformer(n_timesteps=9, n_features_per_step=9).fit(np.zeros((4, 5, 2)))
    assert (cube.n_timesteps_, cube.n_features_per_step_) == (5, 2)
    bad = KinematicsTransformer(n_timesteps=4).fit(_table(d=10))
    with pytest.raises(ValueError):
        bad.transform(_table(d=10))


# ---------------------------------------------------------------------- phase encoding


def test_phase_encoding_against_percentile_thresholds():
    X = _table(n=101, d=2)
    enc = PhaseEncoder(n_thresholds=3).fit(X)
    np.testing.assert_allclose(enc.thresholds_, np.percentile(X, [0, 50, 100], axis=0).T, rtol=1e-6)
    assert enc.get_feature_names() == ["ph_f0_q0", "ph_f0_q1", "ph_f0_q2", "ph_f1_q0", "ph_f1_q1", "ph_f1_q2"]
    out = enc.transform(X)
    theta = np.pi * (X - enc.vmin_) / enc.vrange_
    theta_t = np.pi * (enc.thresholds_ - enc.vmin_[:, None]) / enc.vrange_[:, None]
    np.testing.assert_allclose(out[:, 4], np.cos(theta[:, 1] - theta_t[1, 1]), atol=1e-6)
    low = np.argmin(X[:, 0])
    assert out[low, 0] == pytest.approx(1.0) and out[low, 2] == pytest.approx(-1.0, abs=1e-6)
    both = PhaseEncoder(include_original=True).fit_transform(X)
    assert both.shape == (101, 12) and np.array_equal(both[:, :2], X)
    constant = PhaseEncoder().fit(np.full((5, 1), 3.0))
    assert constant.vrange_[0] == np.float32(1e-8) and np.all(constant.transform(np.full((2, 1), 3.0)) == 1)


# ---------------------------------------------------------------------- coordination density


def test_density_reference_rows_bandwidth_and_scores():
    X = _table(n=40, d=3)
    dens = CoordinationDensity(n_reference=25).fit(X)
    drawn = np.random.RandomState(42).choice(40, 25, replace=False)
    np.testing.assert_array_equal(dens.X_ref_, X[drawn])
    assert dens.sigma_ == pytest.approx(max(np.median(pdist(X[drawn].astype(np.float64))) / np.sqrt(2 * np.log(2)), 1e-8))
    d2 = np.maximum(((X[:, None, :] - dens.X_ref_[None, :, :]) ** 2).sum(axis=2), 0)
    rho = np.exp(-d2 / (2 * dens.sigma_ ** 2)).mean(axis=1)
    np.testing.assert_allclose(dens.transform(X)[:, 0], np.log(rho + 1e-10), rtol=1e-4, atol=1e-5)
    raw = CoordinationDensity(log_density=False, bandwidth=2.0).fit(X)
    assert raw.sigma_ == 2.0 and raw.transform(X).dtype == np.float32
    assert CoordinationDensity(bandwidth="0.5").fit(X).sigma_ == 0.5
    with pytest.raises(ValueError):
        CoordinationDensity(bandwidth="Median").fit(X)
    single = CoordinationDensity(n_reference=1).fit(X)
    assert single.sigma_ == pytest.approx(1 / 1.1774100225154747)
    same = CoordinationDensity().fit(np.ones((4, 2)))
    assert same.sigma_ == 1e-8 and same.transform(np.ones((1, 2)))[0, 0] == pytest.approx(0.0, abs=1e-6)
    far = CoordinationDensity().fit(X).transform(np.full((1, 3), 1e3))
    assert far[0, 0] == pytest.approx(np.log(1e-10), rel=1e-5)


# ---------------------------------------------------------------------- blade spectrum


def _reference_spectrum(bs, X):
    """The spectrum as plain NumPy array arithmetic computes it."""
    eps = 1e-10
    rng = np.random.RandomState(bs.random_state)
    Xw = bs.whitener_.transform(np.asarray(X, np.float32))
    k = min(bs.n_neighbors + 1, bs.X_train_w_.shape[0])
    idx = bs.nn_.kneighbors(Xw, n_neighbors=k, return_distance=False)
    V = bs.X_train_w_[idx]
    E1 = np.linalg.norm(V, axis=2).sum(axis=1)
    a, b = np.triu_indices(k, k=1)
    u, w = V[:, a, :], V[:, b, :]
    q = np.sum(u * u, axis=2) * np.sum(w * w, axis=2) - np.sum(u * w, axis=2) ** 2
    E2 = np.sqrt(np.maximum(q, 0)).sum(axis=1)
    triples = list(combinations(range(k), 3))
    if triples:
        n_sample = min(bs.max_triplets, len(triples))
        chosen = np.array(triples, dtype=np.int32)[rng.choice(len(triples), n_sample, replace=False)]
        vectors = V[:, chosen, :]
        G = np.einsum("ntad,ntbd->ntab", vectors, vectors)
        E3 = len(triples) / n_sample * np.sqrt(np.maximum(np.linalg.det(G), 0)).sum(axis=1)
    else:
        E3 = np.zeros(len(X))
    total = E1 + E2 + E3 + eps
    lam = np.column_stack([E1, E2, E3]) / total[:, None]
    logs = np.log(np.maximum(lam, eps))
    alpha = (logs[:, 2] - logs[:, 0]) / 2
    return np.column_stack([E1, E2, E3, lam, alpha, 1.0 + np.argmax(lam, axis=1)]).astype(np.float32)


@pytest.mark.parametrize("n_train, d, n_neighbors", [(200, 5, 10), (5, 3, 10), (60, 4, 1), (60, 4, 0)])
def test_blade_spectrum_matches_the_reference(n_train, d, n_neighbors):
    X = _table(n=n_train, d=d)
    bs = BladeSpectrum(n_neighbors=n_neighbors).fit(X)
    new = _table(n=30, d=d, seed=9)
    for rows in (X, new):
        out = bs.transform(rows)
        assert out.shape == (len(rows), 8) and out.dtype == np.float32
        np.testing.assert_allclose(out, _reference_spectrum(bs, rows), rtol=2e-5, atol=1e-5)
    np.testing.assert_array_equal(bs.transform(new), bs.transform(new))
    assert set(np.unique(out[:, 7])) <= {1.0, 2.0, 3.0}
    if n_neighbors <= 1:
        assert np.all(out[:, 2] == 0)
    if n_neighbors == 0:
        assert np.all(out[:, 1] == 0)


def test_blade_spectrum_on_fewer_rows_than_columns_says_it_only_centres():
    from quorlin.data.feature_engineering.korvane._native_ops import FallbackWarning

    with pytest.warns(FallbackWarning, match="only centred"):
        bs = BladeSpectrum().fit(_table(n=4, d=6))
    assert bs.transform(_table(n=3, d=6)).shape == (3, 8)


def test_blade_spectrum_of_identical_rows_and_names():
    bs = BladeSpectrum().fit(np.ones((15, 3), dtype=np.float32))
    out = bs.transform(np.ones((2, 3), dtype=np.float32))
    np.testing.assert_array_equal(out[0], [0, 0, 0, 0, 0, 0, 0, 1])
    assert bs.get_feature_names() == ["bs_E1", "bs_E2", "bs_E3", "bs_lam1", "bs_lam2", "bs_lam3", "bs_alpha", "bs_kstar"]
    assert comb(11, 3) == 165
