"""The row digests of the registration checks, against a plain NumPy rendering of the same mix."""
import numpy as np

from quorlin import _native

_GOLDEN = np.uint64(0x9E3779B97F4A7C15)


def _mix(h):
    with np.errstate(over="ignore"):
        h = h ^ (h >> np.uint64(33))
        h = h * np.uint64(0xFF51AFD7ED558CCD)
        h = h ^ (h >> np.uint64(33))
        h = h * np.uint64(0xC4CEB9FE1A85EC53)
        return h ^ (h >> np.uint64(33))


def reference(keys):
    n, p = keys.shape
    h = np.full(n, _mix(np.uint64(p) ^ _GOLDEN), dtype=np.uint64)
    with np.errstate(over="ignore"):
        for j in range(p):
            h = _mix(h ^ _mix(keys[:, j] + np.uint64(j + 1) * _GOLDEN))
    return h


def test_digests_match_the_reference_and_tell_rows_apart():
    rng = np.random.default_rng(0)
    keys = rng.integers(0, 2**63, size=(500, 7), dtype=np.uint64)
    keys[1] = keys[0]  # equal rows
    keys[2] = keys[0][::-1]  # the same keys in other columns
    digests = _native.row_digests(keys)
    np.testing.assert_array_equal(digests, reference(keys))
    assert digests[0] == digests[1] and digests[0] != digests[2]
    # 499 distinct rows, 499 distinct digests; a row's digest does not depend on the others.
    assert len(set(digests.tolist())) == 499
    np.testing.assert_array_equal(_native.row_digests(keys[250:].copy()), digests[250:])
    # Another width with the same leading keys gives other digests.
    assert _native.row_digests(np.ascontiguousarray(keys[:, :6]))[0] != digests[0]
