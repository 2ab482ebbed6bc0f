"""Native leaf co-occurrence kernels against a NumPy broadcast."""
import numpy as np
import pytest

from quorlin import _native


def _reference(a, b):
    return (a[:, None, :] == b[None, :, :]).sum(axis=2)


@pytest.mark.parametrize(
    "n, m, trees, low, high",
    [
        (37, 19, 5, 0, 7),  # blocks with remainders on both sides
        (9, 1100, 3, 0, 4),  # more columns than one tile
        (20, 13, 300, 0, 3),  # more trees than a byte counter holds
        (15, 11, 4, -1000, 1000),  # 16-bit codes, negative ids
        (12, 10, 3, -2**31, 2**31 - 1),  # ids spread over the whole int32 range
    ],
)
def test_counts_and_hamming_match_broadcast(n, m, trees, low, high):
    rng = np.random.RandomState(n + m + trees)
    a = rng.randint(low, high, size=(n, trees), dtype=np.int64).astype(np.int32)
    b = rng.randint(low, high, size=(m, trees), dtype=np.int64).astype(np.int32)
    b[: min(m, n) // 2] = a[: min(m, n) // 2]  # some identical rows
    expected = _reference(a, b)
    counts = _native.leaf_cooccurrence(a, b)
    assert counts.dtype == np.int32 and counts.shape == (n, m)
    np.testing.assert_array_equal(counts, expected)
    hamming = _native.leaf_hamming(a, b)
    np.testing.assert_array_equal(hamming, (a[:, None, :] != b[None, :, :]).mean(axis=2))


def test_hamming_equals_scikit_learn_pairwise_hamming():
    from sklearn.metrics import pairwise_distances

    rng = np.random.RandomState(1)
    a = rng.randint(0, 9, size=(40, 25)).astype(np.int32)
    ref = np.ascontiguousarray(a[::3])
    np.testing.assert_array_equal(_native.leaf_hamming(a, ref), pairwise_distances(a, ref, metric="hamming"))


def test_topk_keeps_most_shared_rows_with_index_ties():
    rng = np.random.RandomState(2)
    a = rng.randint(0, 3, size=(30, 6)).astype(np.int32)
    b = rng.randint(0, 3, size=(50, 6)).astype(np.int32)
    k = 7
    idx, counts = _native.leaf_cooccurrence_topk(a, b, k)
    full = _reference(a, b)
    assert idx.shape == counts.shape == (30, k) and idx.dtype == np.int64
    for i in range(30):
        order = sorted(range(50), key=lambda j: (-full[i, j], j))[:k]
        np.testing.assert_array_equal(idx[i], order)
        np.testing.assert_array_equal(counts[i], full[i, order])
    idx_all, _ = _native.leaf_cooccurrence_topk(a, b, 50)
    assert sorted(idx_all[0]) == list(range(50))


def test_empty_row_sets_give_empty_results():
    a = np.zeros((0, 4), dtype=np.int32)
    b = np.ones((3, 4), dtype=np.int32)
    assert _native.leaf_cooccurrence(a, b).shape == (0, 3)
    assert _native.leaf_hamming(b, a).shape == (3, 0)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: _native.leaf_cooccurrence(np.zeros((2, 3), np.int32), np.zeros((2, 4), np.int32)),
         "same number of trees"),
        (lambda: _native.leaf_hamming(np.zeros((2, 0), np.int32), np.zeros((2, 0), np.int32)), "at least one tree"),
        (lambda: _native.leaf_cooccurrence_topk(np.zeros((2, 3), np.int32), np.zeros((4, 3), np.int32), 0),
         "at least 1"),
        (lambda: _native.leaf_cooccurrence_topk(np.zeros((2, 3), np.int32), np.zeros((4, 3), np.int32), 5),
         "cannot exceed"),
    ],
)
def test_bad_shapes_raise_value_error(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_wrong_dtype_or_layout_is_refused():
    with pytest.raises(TypeError):
        _native.leaf_cooccurrence(np.zeros((2, 3), np.int64), np.zeros((2, 3), np.int32))
    with pytest.raises(TypeError):
        _native.leaf_cooccurrence(np.zeros((3, 2), np.int32).T, np.zeros((2, 3), np.int32))
