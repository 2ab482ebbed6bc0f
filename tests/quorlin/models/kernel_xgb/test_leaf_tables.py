"""Leaf tables of a fitted XGBoost model, the one-hot leaf basis, top-k selection and the
native leaf co-occurrence kernels against NumPy references."""
import numpy as np
import pytest
import xgboost
from leaf_kernel_reference import count_matrix, topk_reference

from lumaplot._threads import native_threads
from quorlin import _native
from quorlin.models import QoXGBRegressor
from quorlin.models.kernel_xgb.core import (
    _VALID_HEADS,
    _build_sparse_leaf_indicator,
    _extract_leaf_scores,
    _logit,
    _sigmoid,
    _topk_per_row,
    _unwrap_xgb,
)


def test_unwrap_looks_through_one_wrapper_level(xgb_reg):
    wrapper = QoXGBRegressor(n_estimators=2)
    assert _unwrap_xgb(wrapper) is wrapper.estimator
    assert _unwrap_xgb(xgb_reg) is xgb_reg


def test_leaf_scores_are_the_tree_table_leaves(xgb_reg, reg_split):
    scores = _extract_leaf_scores(xgb_reg)
    table = xgb_reg.get_booster().trees_to_dataframe()
    leaves = table[table["Feature"] == "Leaf"]
    assert len(scores) == 12
    assert sum(len(m) for m in scores) == len(leaves)
    for row in leaves.itertuples():
        assert scores[row.Tree][row.Node] == row.Gain
    # Every leaf id that apply gives is in its tree's map.
    leaf_idx = xgb_reg.apply(reg_split.X).astype(np.int64)
    assert all(set(leaf_idx[:, t]) <= set(scores[t]) for t in range(12))


def test_basis_of_two_trees_with_four_and_three_leaves():
    leaf_to_col = [{3: 0, 4: 1, 5: 2, 6: 3}, {1: 4, 3: 5, 4: 6}]
    leaf_idx = np.array([[3, 1], [6, 4], [5, 3]], dtype=np.int64)
    Z = _build_sparse_leaf_indicator(leaf_idx, leaf_to_col, 7)
    assert Z.shape == (3, 7) and Z.dtype == np.float32 and Z.nnz == 6
    assert Z.toarray().tolist() == [[1, 0, 0, 0, 1, 0, 0], [0, 0, 0, 1, 0, 0, 1], [0, 0, 1, 0, 0, 1, 0]]
    # The width comes from total_cols, not from the ids present.
    assert _build_sparse_leaf_indicator(leaf_idx[:1], leaf_to_col, 7).shape == (1, 7)
    with pytest.raises(KeyError):
        _build_sparse_leaf_indicator(np.array([[3, 2]]), leaf_to_col, 7)


def test_topk_per_row_keeps_the_largest_and_breaks_ties_by_column():
    weights = np.array([[0.2, 0.5, 0.2, 0.5, 0.1],
                        [0.0, 0.0, 0.0, 0.0, 0.0]])
    idx, vals = _topk_per_row(weights, 3)
    assert idx.dtype == np.int64
    assert idx.tolist() == [[1, 3, 0], [0, 1, 2]]
    assert vals.tolist() == [[0.5, 0.5, 0.2], [0.0, 0.0, 0.0]]
    # k at or above the number of columns returns every column (width m, not k).
    idx, vals = _topk_per_row(weights, 9)
    assert idx.shape == (2, 5) and idx[0].tolist() == [1, 3, 0, 2, 4]
    assert _topk_per_row(weights, 0)[0].shape == (2, 0)


def test_topk_per_row_matches_a_full_sort():
    rng = np.random.default_rng(3)
    weights = rng.integers(0, 6, (40, 70)) / 5.0
    for k in (1, 7, 69, 70):
        idx, vals = _topk_per_row(weights, k)
        ref_idx, ref_vals = topk_reference(weights, k)
        assert np.array_equal(idx, ref_idx) and np.array_equal(vals, ref_vals)


def test_logit_clips_and_sigmoid_inverts():
    assert _logit(0.0) == pytest.approx(-np.log(999999.0))
    assert _logit(1.0) == pytest.approx(np.log(999999.0))
    p = np.array([0.1, 0.5, 0.9])
    assert np.allclose(_sigmoid(_logit(p)), p)
    assert _VALID_HEADS == ("exact_gbdt", "gnw_label", "gnw_leaf", "krr", "residual_gnw")


@pytest.mark.parametrize("low, high", [(0, 4), (-300, 300), (-70000, 70000)])
def test_native_counts_and_topk_match_numpy(low, high):
    # The three ranges take the byte, 16-bit and ranked code paths of the kernel.
    rng = np.random.default_rng(high)
    a = rng.integers(low, high, (37, 9)).astype(np.int32)
    b = rng.integers(low, high, (53, 9)).astype(np.int32)
    b[:5] = a[:5]
    counts = count_matrix(a, b)
    # The engine's full count matrix comes back from the float32 shares.
    shares = _native.leaf_proximity(a, b, n_threads=native_threads())
    assert np.array_equal(np.rint(shares.astype(np.float64) * 9), counts)
    for k in (1, 6, 53, 80):
        idx, top = _native.leaf_cooccurrence_topk(a, b, k, n_threads=native_threads())
        ref_idx, ref_top = topk_reference(counts, min(k, 53))
        assert idx.dtype == np.int64 and top.dtype == np.int32
        assert np.array_equal(idx, ref_idx) and np.array_equal(top, ref_top)


def test_native_topk_of_real_leaves_matches_numpy(xgb_reg, reg_split):
    leaves = xgb_reg.apply(reg_split.X).astype(np.int32)
    queries = xgb_reg.apply(reg_split.X_val).astype(np.int32)
    idx, top = _native.leaf_cooccurrence_topk(queries, leaves, 30, n_threads=2)
    ref_idx, ref_top = topk_reference(count_matrix(queries, leaves), 30)
    assert np.array_equal(idx, ref_idx) and np.array_equal(top, ref_top)


def test_single_tree_model_gives_one_leaf_column(reg_split):
    one = xgboost.XGBRegressor(n_estimators=1, max_depth=2, n_jobs=1).fit(reg_split.X, reg_split.y)
    from quorlin.models.kernel_xgb.core import LeafKernelCore

    core = LeafKernelCore(one, kernel_topk=5).fit(reg_split.X, reg_split.y)
    assert core._leaf_idx_train.shape == (200, 1)
    assert np.allclose(core.predict(reg_split.X[:5]), one.predict(reg_split.X[:5]), atol=1e-4)
