"""Native kernels of tree unwrapping against plain Python and NumPy references."""
from functools import partial

import numpy as np
import pytest

from quorlin import _native

INF = np.inf


class _TwoThreads:
    """The kernels, each called on two threads."""

    def __getattr__(self, name):
        return partial(getattr(_native, name), n_threads=2)


native = _TwoThreads()


# ------------------------------------------------------------------ references
def random_forest(rng, n_trees, n_features, max_depth):
    """Flat node record of random trees (nodes of a tree numbered depth first)."""
    feature, threshold, left, right, value, offsets = [], [], [], [], [], [0]
    for _ in range(n_trees):
        nodes = []

        def grow(depth):
            index = len(nodes)
            nodes.append(None)
            if depth == max_depth or rng.uniform() < 0.2:
                nodes[index] = (-2, np.nan, -1, -1, rng.normal())
            else:
                f = int(rng.integers(n_features))
                t = float(np.round(rng.uniform(-1, 1), 1))  # rounding makes thresholds repeat
                lo = grow(depth + 1)
                hi = grow(depth + 1)
                nodes[index] = (f, t, lo, hi, rng.normal())
            return index

        grow(0)
        for f, t, lo, hi, v in nodes:
            feature.append(f), threshold.append(t), left.append(lo), right.append(hi), value.append(v)
        offsets.append(len(feature))
    return (np.array(feature, np.int64), np.array(threshold), np.array(left, np.int64), np.array(right, np.int64),
            np.array(value), np.array(offsets, np.int64))


def reference_leaves(feature, threshold, left, right, value, offsets, scale, missing_left=None):
    """Leaves as (value, [(feature, lower, upper, missing reaches it), ...]) by a recursive walk."""
    out = []
    for t in range(len(offsets) - 1):
        base = offsets[t]

        def walk(node, rule):
            g = base + node
            if feature[g] == -2:
                out.append((value[g] * scale[t], [(f, lo, hi, m) for f, (lo, hi, m) in rule.items()]))
                return
            f, s = int(feature[g]), threshold[g]
            goes_left = missing_left is not None and bool(missing_left[g])
            low = {k: list(v) for k, v in rule.items()}
            bound = low.setdefault(f, [-INF, INF, True])
            bound[1] = min(s, bound[1])
            bound[2] = bound[2] and goes_left
            walk(left[g], low)
            high = {k: list(v) for k, v in rule.items()}
            bound = high.setdefault(f, [-INF, INF, True])
            bound[0] = max(s, bound[0])
            bound[2] = bound[2] and not goes_left
            walk(right[g], high)

        walk(0, {})
    return out


def as_native_leaves(leaves):
    """(value, offsets, feature, lower, upper) of the leaves, and their missing flags."""
    value = np.array([v for v, _ in leaves])
    offsets = np.cumsum([0] + [len(b) for _, b in leaves]).astype(np.int64)
    bounds = [b for _, bs in leaves for b in bs]
    feature = np.array([b[0] for b in bounds], np.int64)
    lower = np.array([b[1] for b in bounds], float)
    upper = np.array([b[2] for b in bounds], float)
    missing = np.array([b[3] if len(b) > 3 else b[2] == INF for b in bounds], np.int8)
    return (value, offsets, feature, lower, upper), missing


def reference_tables(leaves):
    """Tables filled box by box; along every axis the last cell is the missing one."""
    groups = {}
    for position, (v, bounds) in enumerate(leaves):
        key = tuple(sorted(("f%d" % b[0] for b in bounds)))
        groups.setdefault(key, []).append((v, {"f%d" % b[0]: (b[1], b[2], b[3] if len(b) > 3 else b[2] == INF)
                                                for b in bounds}))
    tables = []
    for key in sorted(k for k in groups if k):
        members = groups[key]
        edges = [np.unique(np.r_[-INF, INF, [m[1][k][0] for m in members], [m[1][k][1] for m in members]])
                 for k in key]
        table = np.zeros([len(e) for e in edges])
        for v, box in members:
            ranges = [np.r_[np.arange(np.searchsorted(e, box[k][0]), np.searchsorted(e, box[k][1])),
                            [len(e) - 1] if box[k][2] else []].astype(int)
                      for k, e in zip(key, edges)]
            table[np.ix_(*ranges)] += v
        tables.append((tuple(int(k[1:]) for k in key), edges, table))
    tables.sort(key=lambda t: (len(t[0]), ["f%d" % f for f in t[0]]))
    constant = sum(v for v, b in leaves if not b)
    return tables, constant


def route(record, row, right_inclusive):
    """Sum over the trees of a node record of the leaf that ``row`` reaches, node by node."""
    feature, threshold, left, right, value, offsets = (record[k] for k in
                                                        ("feature", "threshold", "left", "right", "value", "offsets"))
    total = 0.0
    for t in range(len(offsets) - 1):
        g = offsets[t]
        while feature[g] != -2:
            x = row[feature[g]]
            lo, hi = record["band_lower"][g], record["band_upper"][g]
            in_band = not np.isnan(x) and (lo < x <= hi if right_inclusive else lo <= x < hi)
            if np.isnan(x):
                goes_left = bool(record["missing_left"][g])
            elif in_band:
                goes_left = bool(record["band_left"][g])
            else:
                goes_left = x <= threshold[g] if right_inclusive else x < threshold[g]
            g = offsets[t] + (left[g] if goes_left else right[g])
        total += value[g]
    return total


def reference_purify(mat, weights=None):
    mat = np.array(mat, dtype=float)
    weights = np.ones_like(mat) if weights is None else weights
    margins = [np.zeros_like(np.take(mat, 0, axis=i)) for i in range(mat.ndim)]
    for i in range(mat.ndim):
        for o, _ in np.ndenumerate(margins[i]):
            index = o[:i] + (slice(None),) + o[i:]
            w = weights[index]
            avg = np.average(mat[index], weights=w) if w.sum() > 0 else np.average(mat[index])
            margins[i][o] += avg
            mat[index] -= avg
    return margins, mat


# ------------------------------------------------------------------ flattening
def test_flattening_matches_the_recursive_walk():
    rng = np.random.default_rng(0)
    feature, threshold, left, right, value, offsets = random_forest(rng, 40, 5, 3)
    scale = rng.uniform(0.1, 1, 40)
    missing_left = rng.integers(0, 2, len(feature)).astype(np.int8)
    for given in (None, missing_left):
        got = native.fanova_flatten_trees(feature, threshold, left, right, value, offsets,
                                           np.zeros(40, np.int64), scale, missing_left=given)
        expected = reference_leaves(feature, threshold, left, right, value, offsets, scale, given)
        assert len(got["value"]) == len(expected)
        for k, (v, bounds) in enumerate(expected):
            a, b = got["offsets"][k], got["offsets"][k + 1]
            assert got["value"][k] == v
            assert list(zip(got["feature"][a:b], got["lower"][a:b], got["upper"][a:b],
                            got["missing"][a:b].astype(bool))) == bounds
        assert np.all(np.diff(got["tree"]) >= 0)


@pytest.mark.parametrize("right_inclusive", [True, False])
def test_missing_values_and_bands_route_as_the_nodes_do(right_inclusive):
    # Random trees whose splits send missing values either way, and whose bands (some around
    # a threshold, some on one side of it, some empty) go either way; rows hold missing values
    # and values on and around every bound.
    rng = np.random.default_rng(7)
    feature, threshold, left, right, value, offsets = random_forest(rng, 30, 3, 2)
    n = len(feature)
    centre = np.where(rng.uniform(size=n) < 0.5, threshold, np.round(rng.uniform(-1, 1, n), 1))
    width = rng.choice([0.05, 0.2, -0.1], n)
    record = dict(feature=feature, threshold=threshold, left=left, right=right, value=value, offsets=offsets,
                  missing_left=rng.integers(0, 2, n).astype(np.int8),
                  band_lower=np.where(rng.uniform(size=n) < 0.7, centre - width, np.nan), band_upper=centre + width,
                  band_left=rng.integers(0, 2, n).astype(np.int8))
    leaves = native.fanova_flatten_trees(feature, threshold, left, right, value, offsets, np.zeros(30, np.int64),
                                         np.ones(30), missing_left=record["missing_left"],
                                         band_lower=record["band_lower"], band_upper=record["band_upper"],
                                         band_left=record["band_left"])
    tables, constant, _ = native.fanova_rearrange_leaves(leaves["value"], leaves["offsets"], leaves["feature"],
                                                         leaves["lower"], leaves["upper"],
                                                         missing=leaves["missing"])
    bounds = np.unique(np.r_[threshold, record["band_lower"], record["band_upper"]])
    bounds = bounds[np.isfinite(bounds)]
    values = np.r_[bounds, bounds + 1e-9, bounds - 1e-9, np.nan, -5.0, 5.0]
    X = rng.choice(values, size=(600, 3))
    got = native.fanova_lookup_sum(X, [(f, e, v, right_inclusive) for f, e, v in tables], constant)
    expected = [route(record, row, right_inclusive) for row in X]
    np.testing.assert_allclose(got, expected, atol=1e-12)


def _one_tree(**changes):
    tree = dict(feature=np.array([0, -2, -2], np.int64), threshold=np.array([0.5, 0, 0]),
                left=np.array([1, -1, -1], np.int64), right=np.array([2, -1, -1], np.int64), value=np.zeros(3),
                offsets=np.array([0, 3], np.int64), roots=np.zeros(1, np.int64), scale=np.ones(1))
    tree.update(changes)
    return tree


@pytest.mark.parametrize("changes, message", [
    (dict(left=np.array([3, -1, -1], np.int64)), "child outside its tree"),
    (dict(right=np.array([-1, -1, -1], np.int64)), "child outside its tree"),
    (dict(left=np.array([0, -1, -1], np.int64)), "reached twice"),
    (dict(right=np.array([1, -1, -1], np.int64)), "reached twice"),
    (dict(feature=np.array([7, -2, -2], np.int64)), "out of range"),
    (dict(feature=np.array([-1, -2, -2], np.int64)), "out of range"),
    (dict(threshold=np.array([np.nan, 0, 0])), "missing threshold"),
    (dict(offsets=np.array([0, 2], np.int64)), "tree offsets"),
    (dict(offsets=np.array([1, 3], np.int64)), "tree offsets"),
    (dict(roots=np.array([5], np.int64)), "first node"),
    (dict(value=np.zeros(2)), "one entry per node"),
    (dict(scale=np.ones(2)), "one entry per tree"),
])
def test_flattening_refuses_broken_node_records(changes, message):
    t = _one_tree(**changes)
    with pytest.raises(ValueError, match=message):
        native.fanova_flatten_trees(t["feature"], t["threshold"], t["left"], t["right"], t["value"],
                                     t["offsets"], t["roots"], t["scale"], n_features=3)


def test_flattening_takes_only_exact_arrays():
    t = _one_tree()
    with pytest.raises(TypeError):
        native.fanova_flatten_trees(t["feature"].astype(np.int32), t["threshold"], t["left"], t["right"],
                                     t["value"], t["offsets"], t["roots"], t["scale"])


def test_oblivious_trees_decode_leaf_bits():
    # Tree 0: splits on feature 1 at 1 and then at 3 (leaf 2 cannot be reached); tree 1: no split.
    leaves, constant = native.fanova_flatten_oblivious(
        np.array([1, 1], np.int64), np.array([1.0, 3.0]), np.array([0, 2, 2], np.int64),
        np.array([1.0, 2.0, 3.0, 4.0, 7.0]), np.array([0, 4, 5], np.int64), 2.0)
    assert constant == 14.0
    np.testing.assert_array_equal(leaves["value"], [2.0, 4.0, 8.0])
    np.testing.assert_array_equal(leaves["lower"], [-INF, 1.0, 3.0])
    np.testing.assert_array_equal(leaves["upper"], [1.0, 3.0, INF])
    # A missing value takes bit 0 at both splits (leaf 0) unless told otherwise.
    np.testing.assert_array_equal(leaves["missing"], [1, 0, 0])
    # Missing values above every border reach leaf 3 only; with bits 0 and 1 they would need
    # leaf 2, which no value reaches but a missing one, so it is kept.
    above, _ = native.fanova_flatten_oblivious(
        np.array([1, 1], np.int64), np.array([1.0, 3.0]), np.array([0, 2], np.int64), np.array([1.0, 2.0, 3.0, 4.0]),
        np.array([0, 4], np.int64), split_nan_bit=np.array([1, 1], np.int8))
    np.testing.assert_array_equal(above["missing"], [0, 0, 1])
    mixed, _ = native.fanova_flatten_oblivious(
        np.array([1, 1], np.int64), np.array([1.0, 3.0]), np.array([0, 2], np.int64), np.array([1.0, 2.0, 3.0, 4.0]),
        np.array([0, 4], np.int64), split_nan_bit=np.array([0, 1], np.int8))
    np.testing.assert_array_equal(mixed["value"], [1.0, 2.0, 3.0, 4.0])
    np.testing.assert_array_equal(mixed["missing"], [0, 0, 1, 0])
    with pytest.raises(ValueError, match="only symmetric trees"):
        native.fanova_flatten_oblivious(np.array([1], np.int64), np.array([1.0]), np.array([0, 1], np.int64),
                                         np.ones(3), np.array([0, 3], np.int64))


# ------------------------------------------------------------------ rearrangement
def test_rearrangement_matches_box_by_box_filling():
    rng = np.random.default_rng(1)
    record = random_forest(rng, 60, 12, 3)
    missing_left = rng.integers(0, 2, len(record[0])).astype(np.int8)
    leaves = reference_leaves(*record, np.ones(60), missing_left)
    arrays, missing = as_native_leaves(leaves)
    tables, constant, max_order = native.fanova_rearrange_leaves(*arrays, missing=missing)
    expected, expected_constant = reference_tables(leaves)
    assert max_order == max(len(b) for _, b in leaves)
    assert constant == pytest.approx(expected_constant)
    assert [tuple(t[0]) for t in tables] == [t[0] for t in expected]
    for (fidx, edges, values), (_, ref_edges, ref_values) in zip(tables, expected):
        for e, r in zip(edges, ref_edges):
            np.testing.assert_array_equal(e, r)
        np.testing.assert_allclose(values, ref_values, rtol=0, atol=1e-12)


def test_rearrangement_orders_features_as_text_and_rounds_to_single_precision():
    leaves = [(1.0, [(2, -INF, 0.1), (10, 0.3, INF)])]
    tables, _, _ = native.fanova_rearrange_leaves(*as_native_leaves(leaves)[0], float32_bounds=True)
    fidx, edges, values = tables[0]
    assert list(fidx) == [10, 2]
    assert edges[1][1] == float(np.float32(0.1))
    # Without missing flags a missing value lands where the largest values do: here on the
    # side of feature 10 above 0.3.
    np.testing.assert_array_equal(values, [[0, 0, 0], [1, 0, 0], [1, 0, 0]])


@pytest.mark.parametrize("leaves, message", [
    ([(1.0, [(0, -INF, np.nan)])], "must not be missing"),
    ([(1.0, [(0, -INF, 1.0), (0, 2.0, INF)])], "two bounds on feature 0"),
    ([(1.0, [(-3, -INF, 1.0)])], "feature indices"),
])
def test_rearrangement_refuses_broken_leaves(leaves, message):
    with pytest.raises(ValueError, match=message):
        native.fanova_rearrange_leaves(*as_native_leaves(leaves)[0])


def test_rearrangement_refuses_bad_offsets():
    (value, offsets, feature, lower, upper), missing = as_native_leaves([(1.0, [(0, -INF, 1.0)])])
    with pytest.raises(ValueError, match="missing needs one entry per bound"):
        native.fanova_rearrange_leaves(value, offsets, feature, lower, upper, missing=missing[:0])
    with pytest.raises(ValueError, match="offsets"):
        native.fanova_rearrange_leaves(value, np.array([0, 2], np.int64), feature, lower, upper)
    with pytest.raises(ValueError, match="offsets"):
        native.fanova_rearrange_leaves(value, np.array([0], np.int64), feature, lower, upper)


def test_a_thousand_trees_fill_large_tables_quickly():
    # Leaves of depth-2 trees on two features with 900 distinct thresholds each.
    rng = np.random.default_rng(2)
    n = 4000
    a, b = rng.choice(900, n) / 900, rng.choice(900, n) / 900
    leaves = [(float(v), [(0, -INF, x), (1, y, INF)]) for v, x, y in zip(rng.normal(size=n), a, b)]
    tables, _, _ = native.fanova_rearrange_leaves(*as_native_leaves(leaves)[0])
    values = tables[0][2]
    assert values.size > 700_000
    # Spot check against the boxes themselves.
    edges = tables[0][1]
    i, j = 400, 300
    x, y = (edges[0][i] + edges[0][i + 1]) / 2, (edges[1][j] + edges[1][j + 1]) / 2
    expected = sum(v for v, ((_, _, hi), (_, lo, _)) in leaves if x <= hi and y > lo)
    assert values[i, j] == pytest.approx(expected, abs=1e-9)


# ------------------------------------------------------------------ purification
@pytest.mark.parametrize("shape", [(3,), (4, 5), (2, 3, 4), (1, 6), (6, 1)])
def test_purification_matches_the_fibre_by_fibre_sweep(shape):
    rng = np.random.default_rng(3)
    mat = rng.normal(size=shape)
    weights = rng.uniform(0, 2, size=shape)
    weights[(0,) * len(shape)] = 0.0
    for w in (None, weights):
        margins, purified = reference_purify(mat, w)
        got = mat.copy()
        got_margins = [np.zeros_like(m) for m in margins]
        native.fanova_purify_sweep(got, got_margins, w if w is not None else np.ones(shape))
        np.testing.assert_allclose(got, purified, atol=1e-12)
        for g, m in zip(got_margins, margins):
            np.testing.assert_allclose(g, m, atol=1e-12)
    margins, purified = native.fanova_purify_repeated(mat, None, 1e-10)
    assert native.fanova_fibre_impurity(purified, None) < 1e-10
    rebuilt = purified.copy()
    for axis, m in enumerate(margins):
        rebuilt = rebuilt + np.expand_dims(m, axis)
    np.testing.assert_allclose(rebuilt, mat, atol=1e-12)


def test_weighted_purification_converges_and_batches_agree():
    rng = np.random.default_rng(4)
    mat = rng.normal(size=(5, 4))
    weights = rng.uniform(0.1, 3, size=(5, 4))
    margins, purified = native.fanova_purify_repeated(mat, weights, 1e-9)
    assert native.fanova_fibre_impurity(purified, weights) < 1e-9
    tables = [rng.normal(size=(3, 4)), rng.normal(size=(2, 2, 2)), mat]
    batch = native.fanova_purify_tables(tables, 1e-5)
    for table, (b_margins, b_purified) in zip(tables, batch):
        one_margins, one_purified = native.fanova_purify_repeated(table, None, 1e-5)
        np.testing.assert_array_equal(b_purified, one_purified)
        for x, y in zip(b_margins, one_margins):
            np.testing.assert_array_equal(x, y)


def test_purification_ends_at_the_rounding_floor():
    # Values so large that rounding leaves fibre means above an absolute tolerance.
    mat = np.random.default_rng(5).normal(size=(30, 30)) * 1e17
    margins, purified = native.fanova_purify_repeated(mat, None, 1e-3)
    assert np.abs(purified).max() < 1e18


def test_purification_errors():
    with pytest.raises(ValueError, match="shape of the table"):
        native.fanova_fibre_impurity(np.zeros((2, 2)), np.ones((2, 3)))
    with pytest.raises(ValueError, match="marginal table 1"):
        native.fanova_purify_sweep(np.zeros((2, 3)), [np.zeros(3), np.zeros(3)], None)
    with pytest.raises(ValueError, match="one marginal table per axis"):
        native.fanova_purify_sweep(np.zeros((2, 3)), [np.zeros(3)], None)
    with pytest.raises(ValueError, match="at least one cell"):
        native.fanova_purify_repeated(np.zeros((0, 3)), None, 1e-5)
    frozen = np.zeros((2, 2))
    frozen.flags.writeable = False
    with pytest.raises(TypeError):
        native.fanova_purify_sweep(frozen, [np.zeros(2), np.zeros(2)], None)


# ------------------------------------------------------------------ lookup
@pytest.mark.parametrize("right_inclusive", [False, True])
def test_lookup_matches_digitize(right_inclusive):
    rng = np.random.default_rng(6)
    X = np.round(rng.uniform(-1, 1, size=(500, 4)), 1)
    X[::17, 2] = np.nan
    edges = [np.r_[-INF, np.sort(rng.choice(np.linspace(-1, 1, 21), 5, replace=False)), INF] for _ in range(2)]
    values = rng.normal(size=(6, 6))
    fidx = np.array([2, 0], np.int64)
    cells = [np.digitize(X[:, f], e[1:-1], right=right_inclusive) for f, e in zip(fidx, edges)]
    expected = values[cells[0], cells[1]]
    got = native.fanova_lookup(X, fidx, edges, values, right_inclusive)
    np.testing.assert_array_equal(got, expected)
    # Strided rows (a Fortran-ordered copy and a reversed view) are read in place.
    np.testing.assert_array_equal(native.fanova_lookup(np.asfortranarray(X), fidx, edges, values, right_inclusive),
                                  expected)
    np.testing.assert_array_equal(native.fanova_lookup(X[::-1], fidx, edges, values, right_inclusive),
                                  expected[::-1])
    total = native.fanova_lookup_sum(X, [(fidx, edges, values, right_inclusive),
                                          (fidx[:1], edges[:1], values[:, 0].copy(), right_inclusive)], 2.5)
    np.testing.assert_allclose(total, 2.5 + expected + values[cells[0], 0])
    # A table with a missing cell after the cells of an axis: missing values look it up there,
    # the other values as before.
    with_missing = np.zeros((7, 6))
    with_missing[:6] = values
    with_missing[6] = -100.0
    got = native.fanova_lookup(X, fidx, edges, with_missing, right_inclusive)
    missing = np.isnan(X[:, 2])
    np.testing.assert_array_equal(got[~missing], expected[~missing])
    np.testing.assert_array_equal(got[missing], -100.0)


@pytest.mark.parametrize("fidx, edges, values, message", [
    ([4], [[-INF, 0, INF]], [1.0, 2.0], "outside the 4 columns"),
    ([-1], [[-INF, 0, INF]], [1.0, 2.0], "outside the 4 columns"),
    ([0], [[-INF, 1, 0, INF]], [1.0, 2.0, 3.0], "edges must ascend"),
    ([0], [[-INF, np.nan, INF]], [1.0, 2.0], "must not be missing"),
    ([0], [[-INF, 0, INF]], [1.0, 2.0, 3.0, 4.0], "one cell fewer than its edges, or as many"),
    ([0, 1], [[-INF, 0, INF]], [1.0, 2.0], "one edge array per feature"),
    ([0], [[INF]], [], "at least two edges"),
])
def test_lookup_errors(fidx, edges, values, message):
    with pytest.raises(ValueError, match=message):
        native.fanova_lookup(np.zeros((3, 4)), np.array(fidx, np.int64), [np.array(e, float) for e in edges],
                              np.array(values, float), False)


def test_product_of_table_sizes_is_checked():
    # Five features with 2^13 distinct bounds each would need 2^65 cells.
    n = 2 ** 13
    leaves = [(1.0, [(f, -INF, float(k)) for f in range(5)]) for k in range(n)]
    with pytest.raises(ValueError, match="too large"):
        native.fanova_rearrange_leaves(*as_native_leaves(leaves)[0])
