"""Pairwise (bivector) products: pair choice by variance or at random, names, wedge weights."""
from itertools import combinations

import numpy as np
import pytest

from quorlin.data.feature_engineering.korvane.bivector import (
    BivectorFeatures,
    SelectiveBivector,
    SymmetricBivector,
    WedgeBivector,
)


def _table(n=300, d=8, seed=0):
    rng = np.random.default_rng(seed)
    return (rng.normal(size=(n, d)) * rng.uniform(0.2, 5.0, size=d)).astype(np.float32)


def _numpy_ranked_pairs(X, cap):
    """The reference rule: np.var of each float32 product column, argsort, last ``cap``."""
    pairs = list(combinations(range(X.shape[1]), 2))
    variances = [np.var(X[:, i] * X[:, j]) for i, j in pairs]
    return [pairs[k] for k in np.argsort(variances)[-cap:]], variances


def test_defaults_keep_every_pair_in_order_with_default_names():
    X = _table(d=4)
    bv = BivectorFeatures().fit(X)
    assert bv.pair_indices_ == [(0, 1), (0, 2), (0, 3), (1, 2), (1, 3), (2, 3)]
    assert bv.get_feature_names() == ["x0*x1", "x0*x2", "x0*x3", "x1*x2", "x1*x3", "x2*x3"]
    out = bv.transform(X)
    assert out.dtype == np.float32 and out.shape == (300, 6)
    np.testing.assert_array_equal(out[:, 3], X[:, 1] * X[:, 2])
    assert bv.get_pair_indices() is bv.pair_indices_ and bv.pair_variances_ is None


@pytest.mark.parametrize("seed, d, cap", [(0, 8, 5), (1, 26, 300), (2, 12, 1), (3, 30, 100)])
def test_variance_rule_keeps_the_pairs_numpy_keeps(seed, d, cap):
    X = _table(d=d, seed=seed)
    bv = BivectorFeatures(max_features=cap, selection="variance").fit(X)
    expected, variances = _numpy_ranked_pairs(X, cap)
    assert bv.pair_indices_ == expected
    np.testing.assert_array_equal(np.array(bv.pair_variances_, dtype=np.float32), np.array(variances, np.float32))


def test_variance_rule_on_known_variances_and_nan():
    base = np.random.default_rng(0).normal(size=(200, 3)).astype(np.float32)
    variances = [np.var(base[:, i] * base[:, j]) for i, j in [(0, 1), (0, 2), (1, 2)]]
    bv = BivectorFeatures(max_features=2, selection="variance").fit(base)
    order = np.argsort(variances)
    assert bv.pair_indices_ == [[(0, 1), (0, 2), (1, 2)][k] for k in order[-2:]]
    with_nan = base.copy()
    with_nan[5, 2] = np.nan
    bv = BivectorFeatures(max_features=2, selection="variance").fit(with_nan)
    # NaN variances rank above every number: both pairs with column 2 are kept, last.
    assert set(bv.pair_indices_) == {(0, 2), (1, 2)}


def test_random_rule_reseeds_the_process_generator():
    X = _table(d=4)
    first = BivectorFeatures(max_features=3, selection="random").fit(X)
    after_first = np.random.random()
    second = BivectorFeatures(max_features=3, selection="random").fit(X * 2)
    assert first.pair_indices_ == second.pair_indices_ and len(set(first.pair_indices_)) == 3
    assert np.random.random() == after_first
    np.random.seed(42)
    drawn = np.random.choice(6, 3, replace=False)
    assert first.pair_indices_ == [list(combinations(range(4), 2))[k] for k in drawn]


@pytest.mark.parametrize("kwargs, expected", [
    ({"max_features": 2, "selection": "all"}, 6),
    ({"max_features": 6, "selection": "random"}, 6),
    ({"max_features": None, "selection": "variance"}, 6),
    ({"max_features": 0, "selection": "variance"}, 0),
])
def test_caps_that_do_not_bind_keep_all_pairs(kwargs, expected):
    bv = BivectorFeatures(**kwargs).fit(_table(d=4))
    assert len(bv.pair_indices_) == expected
    if expected == 6:
        assert bv.pair_indices_ == list(combinations(range(4), 2))


def test_bad_selection_and_cap_are_refused_when_they_matter():
    X = _table(d=4)
    with pytest.raises(ValueError, match="Unknown selection 'varience'"):
        BivectorFeatures(max_features=2, selection="varience").fit(X)
    assert BivectorFeatures(max_features=10, selection="varience").fit(X).pair_indices_ is not None
    with pytest.raises(ValueError, match="max_features must be None or a whole number"):
        BivectorFeatures(max_features=-1, selection="variance").fit(X)


def test_one_column_and_names_by_position():
    one = BivectorFeatures().fit(_table(d=1))
    assert one.transform(_table(n=7, d=1)).shape == (7, 0) and one.get_feature_names() == []
    bv = BivectorFeatures()
    bv.n_features_in_, bv.pair_indices_ = 3, [(1, 2), (0, 1)]
    assert bv.get_feature_names(["a", "b", "c"]) == ["b*c", "a*b"]
    wider = _table(n=5, d=6)
    np.testing.assert_array_equal(bv.transform(wider), np.column_stack([wider[:, 1] * wider[:, 2], wider[:, 0] * wider[:, 1]]))


def test_symmetric_and_selective_bivectors():
    X = _table(n=20, d=3)
    out = SymmetricBivector().fit_transform(X)
    expected = [X[:, 0] * X[:, 1], X[:, 0] * X[:, 2], X[:, 1] * X[:, 2], X[:, 0] ** 2, X[:, 1] ** 2, X[:, 2] ** 2]
    np.testing.assert_array_equal(out, np.column_stack(expected))
    lin = SymmetricBivector(include_squares=False, include_linear=True).fit_transform(X)
    np.testing.assert_array_equal(lin[:, :3], X)
    with pytest.raises(ValueError):
        SymmetricBivector(include_squares=False).fit_transform(X[:, :1])

    sel = SelectiveBivector(pairs=[(2, 0), (1, 1)])
    np.testing.assert_array_equal(sel.transform(X), np.column_stack([X[:, 2] * X[:, 0], X[:, 1] ** 2]))
    empty = SelectiveBivector()
    with pytest.raises(ValueError, match="^Must set pairs before transform$"):
        empty.transform(X)
    empty.fit(X)
    assert empty.pairs == [(0, 1), (0, 2), (1, 2)]
    empty.fit(_table(d=5))
    assert empty.pairs == [(0, 1), (0, 2), (1, 2)]
    assert SelectiveBivector(pairs=[]).transform(X).shape == (20, 0)


def test_wedge_weights_are_the_sine_of_the_column_angle():
    rng = np.random.default_rng(0)
    a = rng.normal(size=100).astype(np.float32)
    b = rng.normal(size=100).astype(np.float32)
    b_orth = (b - (a @ b) / (a @ a) * a).astype(np.float32)
    X = np.column_stack([a, a, 3 * a, b_orth, np.zeros(100, np.float32)])
    wb = WedgeBivector().fit(X)
    w = dict(zip(wb.pair_indices_, wb.sin_weights_))
    assert w[(0, 1)] == 0.0 and w[(0, 2)] < 1e-3 and w[(0, 4)] == 0.0
    assert w[(0, 3)] == pytest.approx(1.0, abs=1e-5)
    fi, fj = X[:, 0].astype(np.float64), X[:, 3].astype(np.float64)
    expected = np.sqrt(max((fi @ fi) * (fj @ fj) - (fi @ fj) ** 2, 0)) / (np.sqrt((fi @ fi) * (fj @ fj)) + 1e-10)
    assert w[(0, 3)] == np.float32(expected)
    out = wb.transform(X)
    p = wb.pair_indices_.index((0, 3))
    np.testing.assert_array_equal(out[:, p], (X[:, 0] * X[:, 3]) * wb.sin_weights_[p])
    assert wb.get_feature_names(["ignored"] * 5)[p] == "wedge_f0^f3"


def test_wedge_subsets_and_nan():
    X = _table(d=26, seed=4)
    wb = WedgeBivector(max_features=300).fit(X)
    assert wb.pair_indices_ == _numpy_ranked_pairs(X, 300)[0]
    assert len(WedgeBivector(max_features=300).fit(X[:, :25]).pair_indices_) == 300
    r1 = WedgeBivector(max_features=5, selection="random").fit(X).pair_indices_
    r2 = WedgeBivector(max_features=5, selection="other").fit(X).pair_indices_
    drawn = np.random.RandomState(42).choice(325, 5, replace=False)
    assert r1 == r2 == [list(combinations(range(26), 2))[k] for k in drawn]
    with_nan = _table(d=3)
    with_nan[0, 1] = np.nan
    weights = dict(zip(*(lambda t: (t.pair_indices_, t.sin_weights_))(WedgeBivector().fit(with_nan))))
    assert np.isnan(weights[(0, 1)]) and np.isnan(weights[(1, 2)]) and not np.isnan(weights[(0, 2)])
    empty = WedgeBivector().fit(_table(d=1))
    assert empty.transform(_table(n=3, d=1)).shape == (3, 0) and empty.sin_weights_.shape == (0,)
