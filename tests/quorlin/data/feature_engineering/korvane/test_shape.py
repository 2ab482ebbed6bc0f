"""Multi-grade context distances, soft memberships, triplet and quadruplet products and the
grade ratio."""
from itertools import combinations
from math import comb

import numpy as np
import pytest
from scipy.stats import kurtosis, skew

from quorlin.data.feature_engineering.korvane.rotation import RotorWhitening
from quorlin.data.feature_engineering.korvane.shape import (
    ContextShape,
    GradeRatioShape,
    MultiGradeShape,
    QuadrupletShape,
    TripletShape,
)


def _table(n=240, d=5, seed=0):
    rng = np.random.default_rng(seed)
    return (rng.normal(size=(n, d)) * rng.uniform(0.5, 3.0, size=d) + rng.normal(size=d)).astype(np.float32)


def test_two_class_target_gives_mahalanobis_distances_per_class():
    X = _table()
    y = (X[:, 0] > 0).astype(np.float64)
    shape = MultiGradeShape().fit(X, y)
    assert shape.task_ == "classification" and shape.get_feature_names() == ["mahal_ctx0.0", "mahal_ctx1.0"]
    out = shape.transform(X)
    for col, label in enumerate([0.0, 1.0]):
        rows = X[y == label]
        inv = np.linalg.inv(np.cov(rows.T.astype(np.float64)) + 1e-8 * np.eye(5))
        diff = X - rows.mean(axis=0)
        np.testing.assert_allclose(out[:, col], np.sqrt(np.sum((diff @ inv) * diff, axis=1)), rtol=1e-6)


def test_grades_two_to_four_in_context_major_order():
    X = _table()
    y = (X[:, 1] > 0).astype(int)
    shape = MultiGradeShape(grades=[2, 3, 4]).fit(X, y)
    assert shape.get_feature_names() == ["mahal_ctx0", "skew_ctx0", "kurt_ctx0", "mahal_ctx1", "skew_ctx1", "kurt_ctx1"]
    out = shape.transform(X)
    rows = X[y == 1]
    diff = X - rows.mean(axis=0)
    np.testing.assert_allclose(out[:, 4], np.sqrt(np.sum((diff * (1 + np.abs(skew(rows, axis=0)))) ** 2, axis=1)), rtol=1e-5)
    np.testing.assert_allclose(out[:, 5], np.sqrt(np.sum((diff * (1 + np.abs(kurtosis(rows, axis=0)))) ** 2, axis=1)), rtol=1e-5)


def test_regression_target_is_binned_by_quantiles():
    X = _table(n=100)
    y = np.arange(100, dtype=np.float64)
    shape = MultiGradeShape(n_bins=5).fit(X, y)
    assert shape.task_ == "regression" and shape.context_labels_ == [0, 1, 2, 3, 4]
    assert shape.get_feature_names() == ["mahal_ctx" + str(i) for i in range(5)]
    np.testing.assert_allclose(shape.bin_edges_, np.percentile(y, [0, 20, 40, 60, 80, 100]))
    # A value on an inner edge belongs to the context above it.
    edges = MultiGradeShape(n_bins=4).fit(X[:5], np.array([0.5, 1.5, 2.5, 3.5, 4.5]))
    assert edges.context_labels_ == [0, 1, 2, 3]
    assert list(edges.contexts_) == [3]  # 3.5 (an inner edge) joins 4.5 above it
    ties = MultiGradeShape().fit(X[:60], np.repeat([1.5, 2.5, 7.25], 20))
    assert ties.task_ == "regression" and ties.context_labels_ == [0, 1]
    whole21 = MultiGradeShape().fit(_table(n=210), np.repeat(np.arange(21), 10))
    assert whole21.task_ == "regression"


def test_small_contexts_get_the_far_placeholder_and_refits_start_afresh():
    X = _table(n=50)
    y = np.zeros(50)
    y[0] = 1
    shape = MultiGradeShape().fit(X, y)
    assert list(shape.contexts_) == [0.0]
    np.testing.assert_array_equal(shape.transform(X)[:, 1], 1000000.0)
    y2 = np.zeros(50)
    y2[:2] = 1
    shape.fit(X, y2)
    assert 1.0 in shape.contexts_
    shape.fit(X, y)
    assert 1.0 not in shape.contexts_  # the earlier record does not survive the refit
    soft = ContextShape().fit(X, y).transform(X)
    np.testing.assert_allclose(soft.sum(axis=1), 1.0)
    assert np.all(soft[:, 1] < 1e-100)


def test_context_shape_memberships_and_temperature():
    X = _table()
    y = (X[:, 0] > 0).astype(int)
    shape = ContextShape(grades=[2, 3]).fit(X, y)
    assert shape.get_feature_names() == ["soft_mahal_ctx0", "soft_mahal_ctx1", "soft_skew_ctx0", "soft_skew_ctx1"]
    soft = shape.transform(X)
    np.testing.assert_allclose(soft[:, :2].sum(axis=1), 1.0)
    distances = shape.shape_.transform(X)
    assert np.array_equal(np.argmax(soft[:, :2], axis=1), np.argmin(distances[:, ::2], axis=1))
    sharp = ContextShape(temperature=0.1).fit(X, y).transform(X)
    flat = ContextShape(temperature=10.0).fit(X, y).transform(X)
    assert sharp.max(axis=1).mean() > soft[:, :2].max(axis=1).mean() > flat.max(axis=1).mean()


def _reference_combinations(X, r, cap):
    combos = list(combinations(range(X.shape[1]), r))
    variances = []
    for combo in combos:
        column = X[:, combo[0]]
        for j in combo[1:]:
            column = column * X[:, j]
        variances.append(np.var(column))
    return [combos[k] for k in np.argsort(variances)[-cap:]]


@pytest.mark.parametrize("d, cap, seed", [(10, 50, 0), (30, 50, 1), (12, 7, 2)])
def test_triplet_variance_rule_equals_numpy(d, cap, seed):
    X = _table(n=400, d=d, seed=seed)
    triplets = TripletShape(max_triplets=cap).fit(X)
    assert triplets.triplet_indices_ == _reference_combinations(X, 3, cap)
    out = triplets.transform(X)
    i, j, k = triplets.triplet_indices_[-1]
    np.testing.assert_array_equal(out[:, -1], X[:, i] * X[:, j] * X[:, k])
    assert triplets.get_feature_names()[-1] == "x%d*x%d*x%d" % (i, j, k)


def test_quadruplets_and_their_rules():
    X = _table(n=300, d=7, seed=3)
    quads = QuadrupletShape().fit(X)
    assert quads.quad_indices_ == _reference_combinations(X, 4, 30)  # 5 of 35 dropped
    five = QuadrupletShape().fit(X[:, :5])
    assert five.quad_indices_ == list(combinations(range(5), 4))
    assert five.get_feature_names(list("abcde"))[-1] == "b*c*d*e"
    assert QuadrupletShape(max_quadruplets=0).fit(X).transform(X).shape == (300, 0)
    assert len(QuadrupletShape(max_quadruplets=1, selection="all").fit(X).quad_indices_) == 35
    r1 = QuadrupletShape(max_quadruplets=4, selection="random").fit(X).quad_indices_
    np.random.seed(42)
    drawn = np.random.choice(35, 4, replace=False)
    assert r1 == [list(combinations(range(7), 4))[k] for k in drawn]
    assert QuadrupletShape().fit(X[:, :3]).transform(X[:, :3]).shape == (300, 0)
    with pytest.raises(ValueError, match="Unknown selection"):
        TripletShape(max_triplets=2, selection="best").fit(X)


def _reference_grade_ratio(shape, X):
    Xw = shape.whitener_.transform(X)
    i, j = np.triu_indices(X.shape[1], k=1)
    E2 = np.abs(Xw[:, i] * Xw[:, j]).sum(axis=1)
    t = shape.triplet_indices_
    E3 = shape.scale_ * np.abs(Xw[:, t[:, 0]] * Xw[:, t[:, 1]] * Xw[:, t[:, 2]]).sum(axis=1) if len(t) else 0.0
    return E3 / (E2 + 1e-8)


@pytest.mark.parametrize("d, n_triplets, scale", [(2, 0, 0.0), (3, 1, 1.0), (7, 35, 1.0), (8, 50, 1.12)])
def test_grade_ratio_closed_form_matches_the_pair_sum(d, n_triplets, scale):
    X = _table(n=200, d=d)
    shape = GradeRatioShape().fit(X)
    assert shape.triplet_indices_.shape == (n_triplets, 3) and shape.triplet_indices_.dtype == np.int32
    assert shape.scale_ == pytest.approx(scale)
    if d == 8:
        drawn = np.random.RandomState(42).choice(56, 50, replace=False)
        assert shape.triplet_indices_.tolist() == [list(list(combinations(range(8), 3))[k]) for k in drawn]
    out = shape.transform(X)
    assert out.shape == (200, 1) and out.dtype == np.float32
    np.testing.assert_allclose(out[:, 0], _reference_grade_ratio(shape, X), rtol=1e-5, atol=1e-7)
    assert shape.get_feature_names() == ["grade_ratio"] == GradeRatioShape().get_feature_names(["a"])


def test_grade_ratio_of_the_centre_row_is_zero_and_the_sample_ignores_the_data():
    X = _table(n=200, d=9)
    shape = GradeRatioShape().fit(X)
    centre = np.asarray(shape.whitener_.mean_, dtype=np.float32)[None, :]
    assert abs(shape.transform(centre)[0, 0]) < 1e-3
    other = GradeRatioShape().fit(_table(n=50, d=9, seed=5))
    assert np.array_equal(shape.triplet_indices_, other.triplet_indices_)
    assert comb(9, 3) / 50 == shape.scale_
