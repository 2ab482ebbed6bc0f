"""The row digests of the registration checks, against a plain NumPy rendering of the same mix."""
import numpy as np
import pytest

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


_MISSING = np.array([np.nan]).view(np.uint64)[0]


def _number_keys(values):
    values = np.array(values, dtype=np.float64)
    values[values == 0] = 0.0
    keys = values.view(np.uint64)
    keys[np.isnan(values)] = _MISSING
    return keys


@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int64, np.int32, np.int16, np.int8, np.uint64,
                                   np.uint32, np.uint16, np.uint8, np.bool_])
def test_columns_folded_in_one_by_one_give_the_digests_of_their_keys(dtype):
    """Each column folded from its own buffer (strided, with a mask of missing rows) equals the
    digests of the table of its keys: numbers by value, dates tagged, codes through their table."""
    rng = np.random.default_rng(1)
    n = 300
    table = rng.normal(size=(n, 3)) * 50
    numbers = table.astype(dtype)  # rows of a C-ordered table: each column is strided
    if dtype in (np.float64, np.float32):
        numbers[:3, 0] = [np.nan, -0.0, np.inf]
    missing = rng.random(n) < 0.2
    dates = rng.integers(-2**62, 2**62, size=n)
    dates[:2] = np.iinfo(np.int64).min  # NaT
    codes = rng.integers(-1, 4, size=n).astype(np.int16)
    code_keys = rng.integers(0, 2**63, size=4, dtype=np.uint64)
    plain = rng.integers(0, 2**63, size=n, dtype=np.uint64)

    masked = _number_keys(numbers[:, 1])
    masked[missing] = _MISSING
    keys = np.column_stack([
        _number_keys(numbers[:, 0]), masked,
        np.where(dates == np.iinfo(np.int64).min, _MISSING, dates.astype(np.uint64) ^ np.uint64(0x0DA7E0DA7E0DA7E0)),
        np.where(codes < 0, _MISSING, code_keys[np.maximum(codes, 0)]), plain,
    ])
    digests = _native.digests_start(n, 5)
    for start, stop in [(0, 120), (120, n)]:  # any ranges of rows, column by column
        rows = digests[start:stop]
        _native.digests_fold_numbers(rows, 0, numbers[start:stop, 0])
        _native.digests_fold_numbers(rows, 1, numbers[start:stop, 1], missing[start:stop])
        _native.digests_fold_dates(rows, 2, dates[start:stop])
        _native.digests_fold_codes(rows, 3, codes[start:stop], code_keys)
        _native.digests_fold_keys(rows, 4, plain[start:stop])
    np.testing.assert_array_equal(digests, _native.row_digests(np.ascontiguousarray(keys)))
    np.testing.assert_array_equal(digests, reference(keys))
