"""The independence tests behind the RCIT selector, against a plain NumPy/SciPy reference."""
import numpy as np
import pytest
from momentchi2 import hbe, lpb4
from scipy import stats
from scipy.spatial import distance_matrix

from quorlin.data.feature_selection import rcit as rcit_module
from quorlin.data.feature_selection.rcit import FeatureSelectRCIT as R


# ---------------------------------------------------------------------- reference


def _ref_normalize(m):
    std = m.std(axis=0)
    std[std == 0] = 1
    return (m - m.mean(axis=0)) / std


def _ref_sigma(m):
    r1 = min(500, m.shape[0])
    d = distance_matrix(m[:r1], m[:r1])
    return np.median(d[np.tril_indices(r1, -1)]).item()


def _ref_rff(m, n_fourier, sigma, seed):
    sigma = 1 if sigma == 0 else sigma
    rng = np.random.default_rng(seed)
    w = rng.normal(0, 1, size=(n_fourier, m.shape[1])) / sigma
    b = 2 * np.pi * rng.uniform(0, 1, size=n_fourier)
    return np.sqrt(2) * np.cos(m @ w.T + b)


def _ref_block(a, b):
    return np.cov(np.hstack([a, b]), rowvar=False)[:a.shape[1], a.shape[1]:]


def _ref_pvalue(res_x, res_y, stat, r):
    kx, ky = res_x.shape[1], res_y.shape[1]
    d1, d2 = np.meshgrid(np.arange(kx), np.arange(ky))
    res = res_x[:, d1.ravel()] * res_y[:, d2.ravel()]
    eig = np.sort(np.linalg.eigh(res.T @ res / r)[0])[::-1]
    eig = eig[eig > 0]
    return 1 - lpb4(eig, stat)


def _ref_rit(x, y, n2, seed):
    r = x.shape[0]
    x, y = _ref_normalize(x.reshape(r, 1)), _ref_normalize(y.reshape(r, 1))
    f_x = _ref_normalize(_ref_rff(x, n2, _ref_sigma(x), seed))
    f_y = _ref_normalize(_ref_rff(y, n2, _ref_sigma(y), seed))
    stat = r * np.sum(_ref_block(f_x, f_y) ** 2)
    return _ref_pvalue(f_x - f_x.mean(0), f_y - f_y.mean(0), stat, r), stat


def _ref_rcit(x, y, z, n1, n2, seed):
    r = x.shape[0]
    x, y, z = _ref_normalize(x.reshape(r, 1)), _ref_normalize(y.reshape(r, 1)), _ref_normalize(z)
    y = np.hstack([y, z])
    f_z = _ref_normalize(_ref_rff(z, n1, _ref_sigma(z), seed))
    f_x = _ref_normalize(_ref_rff(x, n2, _ref_sigma(x), seed))
    f_y = _ref_normalize(_ref_rff(y, n2, _ref_sigma(y), seed))
    cxy, cxz, czy = _ref_block(f_x, f_y), _ref_block(f_x, f_z), _ref_block(f_z, f_y)
    i_czz = np.linalg.pinv(np.cov(f_z, rowvar=False) + 1e-10 * np.eye(n1))
    res_x = f_x - f_z @ i_czz @ cxz.T
    res_y = f_y - f_z @ i_czz @ czy
    stat = r * np.sum((cxy - cxz @ (i_czz @ czy)) ** 2)
    return _ref_pvalue(res_x, res_y, stat, r), stat


@pytest.fixture(scope="module")
def sample():
    rng = np.random.default_rng(3)
    n = 200
    z = rng.normal(size=(n, 2))
    x = z[:, 0] + 0.5 * rng.normal(size=n)
    y = np.sin(z[:, 0]) + z[:, 1] + 0.3 * rng.normal(size=n)
    return x, y, z


# ---------------------------------------------------------------------- tests


def test_momentchi2_moment_matching_runs_under_numpy_2():
    # The documented value of the four-moment approximation, not the cruder fallback (0.9491).
    assert lpb4([1.5, 1.5, 0.5, 0.5], 10.203) == pytest.approx(0.9500092, abs=1e-7)
    assert "math" not in vars(np)  # NumPy itself is left as it is


def test_tests_match_the_reference(sample):
    x, y, z = sample
    assert R.rit(x, y, n_fourier2=4, random_state=7) == pytest.approx(_ref_rit(x, y, 4, 7), rel=1e-9)
    got = R.rcit(x, y, z, n_fourier=12, n_fourier2=4, random_state=5)
    assert got == pytest.approx(_ref_rcit(x, y, z, 12, 4, 5), rel=1e-9)
    assert all(type(value) is float for value in got)


def test_dependence_and_conditional_independence(sample):
    x, y, z = sample
    assert R.rit(x, y)[0] < 1e-6  # x and y share z[:, 0]
    assert R.rcit(x, y, z)[0] > 0.01  # and nothing else


def test_the_conditioning_set_is_read_as_the_rules_say(sample):
    x, y, z = sample
    n = len(x)
    # No z: the unconditional test with the caller's number of features.
    assert R.rcit(x, y, None, n_fourier2=3, random_state=2) == R.rit(x, y, n_fourier2=3, random_state=2)
    # An empty or constant z: the unconditional test with 5 features, whatever n_fourier2 is.
    for empty in (np.zeros((n, 0)), np.ones((n, 2))):
        assert R.rcit(x, y, empty, n_fourier2=3, random_state=2) == R.rit(x, y, random_state=2)
    # A constant column does not count among the conditioning columns.
    # Columns of 0.1 and 2.7 have a deviation of rounding, not 0: constant all the same.
    with_constant = np.column_stack([z[:, 0], np.full(n, 4.0), z[:, 1], np.full(n, 0.1), np.full(n, 2.7)])
    assert R.rcit(x, y, with_constant) == R.rcit(x, y, z)
    # A vector and a one-column matrix are the same variable.
    assert R.rcit(x.reshape(-1, 1), y.reshape(-1, 1), z) == R.rcit(x, y, z)
    # Another seed draws other features.
    assert R.rcit(x, y, z, random_state=1) != R.rcit(x, y, z, random_state=0)


@pytest.mark.parametrize("x, y", [
    (np.ones(50), np.arange(50.0)),
    (np.arange(50.0), np.full(50, 2.0)),
    (np.full(100, 0.1), np.arange(100.0)),
    (np.arange(100.0), np.full(100, 2.7)),
    (np.array([1.0]), np.array([2.0])),
    (np.r_[np.nan, np.arange(49.0)], np.arange(50.0)),
])
def test_a_constant_or_single_valued_variable_is_independent(x, y):
    assert R.rit(x, y) == (1, 0)
    assert R.rcit(x, y, np.arange(float(len(x))).reshape(-1, 1)) == (1, 0)


def test_random_fourier_features_and_normalize():
    rng = np.random.default_rng(0)
    m = rng.normal(size=(20, 3))
    features = R.random_fourier_features(m, n_fourier=7, sigma=2.0, random_state=4)
    assert features.shape == (20, 7)
    np.testing.assert_array_equal(features, _ref_rff(m, 7, 2.0, 4))
    np.testing.assert_array_equal(R.random_fourier_features(m, sigma=0, random_state=1),
                                  R.random_fourier_features(m, sigma=1, random_state=1))
    assert not np.array_equal(R.random_fourier_features(m), R.random_fourier_features(m))
    with_constant = np.column_stack([m, np.full(20, 3.0)])
    normalized = R.normalize(with_constant)
    np.testing.assert_array_equal(normalized[:, 3], 0.0)
    np.testing.assert_allclose(normalized[:, :3].std(axis=0), 1.0)


def test_a_bandwidth_of_zero_becomes_one():
    # Mostly equal values: the median distance of the rows is 0, so the features use sigma 1.
    x = np.r_[np.zeros(40), np.arange(1.0, 11.0)]
    y = np.r_[np.zeros(40), np.arange(10.0, 0.0, -1.0)]
    assert _ref_sigma(_ref_normalize(x.reshape(-1, 1))) == 0
    assert R.rit(x, y) == pytest.approx(_ref_rit(x, y, 5, 0), rel=1e-9)


def test_only_the_first_500_rows_set_the_bandwidth():
    rng = np.random.default_rng(1)
    x, y = rng.normal(size=(2, 700))
    wider = y.copy()
    wider[500:] *= 50  # changes the statistic but not the bandwidth of the first 500 rows
    assert R.rit(x, y) == pytest.approx(_ref_rit(x, y, 5, 0), rel=1e-9)
    assert R.rit(x, wider) == pytest.approx(_ref_rit(x, wider, 5, 0), rel=1e-9)


def test_the_p_value_falls_back_to_hbe_and_stays_within_0_and_1(monkeypatch):
    # Products of Hadamard columns are orthogonal: four equal weights, where the moment
    # matching cannot solve its system and the HBE approximation answers.
    h = np.array([[1.0]])
    for _ in range(3):
        h = np.block([[h, h], [h, -h]])
    res_x, res_y = h[:, [1, 2]], h[:, [4, 5]]
    with pytest.raises(ValueError):
        lpb4(np.ones(4), 3.0)
    assert rcit_module._p_value(res_x, res_y, 3.0, 8) == pytest.approx(1 - hbe(np.ones(4), 3.0))
    assert rcit_module._p_value(res_x, res_y, 3.0, 8) == pytest.approx(stats.chi2.sf(3.0, 4))
    # An approximation that passes 1 or 0 by rounding gives a p-value of 0 or 1, not beyond.
    rng = np.random.default_rng(0)
    res_x, res_y = rng.normal(size=(2, 100, 5))
    for cdf, expected in ((1 + 1e-12, 0.0), (-1e-9, 1.0)):
        monkeypatch.setattr(rcit_module, "lpb4", lambda weights, point, cdf=cdf: cdf)
        assert rcit_module._p_value(res_x, res_y, 1.0, 100) == expected
