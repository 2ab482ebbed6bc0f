"""Native leaf co-occurrence kernel against a NumPy broadcast."""
import numpy as np
import pytest

from quorlin import _native


def _hamming(a, b):
    return _native.leaf_hamming(a, b, n_threads=2)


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
def test_hamming_matches_broadcast(n, m, trees, low, high):
    rng = np.random.RandomState(n + m + trees)
    a = rng.randint(low, high, size=(n, trees), dtype=np.int64).astype(np.int32)
    b = rng.randint(low, high, size=(m, trees), dtype=np.int64).astype(np.int32)
    b[: min(m, n) // 2] = a[: min(m, n) // 2]  # some identical rows
    hamming = _hamming(a, b)
    assert hamming.dtype == np.float64 and hamming.shape == (n, m)
    np.testing.assert_array_equal(hamming, (a[:, None, :] != b[None, :, :]).mean(axis=2))


def test_hamming_equals_scikit_learn_pairwise_hamming():
    from sklearn.metrics import pairwise_distances

    rng = np.random.RandomState(1)
    a = rng.randint(0, 9, size=(40, 25)).astype(np.int32)
    ref = np.ascontiguousarray(a[::3])
    np.testing.assert_array_equal(_hamming(a, ref), pairwise_distances(a, ref, metric="hamming"))


def test_empty_row_sets_give_empty_results():
    a = np.zeros((0, 4), dtype=np.int32)
    b = np.ones((3, 4), dtype=np.int32)
    assert _hamming(a, b).shape == (0, 3)
    assert _hamming(b, a).shape == (3, 0)


@pytest.mark.parametrize(
    "a, b, message",
    [
        (np.zeros((2, 3), np.int32), np.zeros((2, 4), np.int32), "same number of trees"),
        (np.zeros((2, 0), np.int32), np.zeros((2, 0), np.int32), "at least one tree"),
    ],
)
def test_bad_shapes_raise_value_error(a, b, message):
    with pytest.raises(ValueError, match=message):
        _hamming(a, b)


def test_wrong_dtype_or_layout_is_refused():
    with pytest.raises(TypeError):
        _hamming(np.zeros((2, 3), np.int64), np.zeros((2, 3), np.int32))
    with pytest.raises(TypeError):
        _hamming(np.zeros((3, 2), np.int32).T, np.zeros((2, 3), np.int32))
