"""The geometry kernels in child processes: bitwise the same result on 1, 2, 3 and all threads,
and a clear Python exception for every hostile input."""
import pytest

_KERNELS = """
rng = np.random.default_rng(11)
X = (rng.normal(size=(3000, 24)) * rng.uniform(0.1, 9.0, 24)).astype(np.float32)
X[rng.random(X.shape) < 0.001] = np.nan
keep("product_variances", *(q.product_variances(X[:, :d].copy(), r, n_threads=T) for r, d in ((2, 24), (3, 24), (4, 14))))
pool = rng.normal(size=(800, 6))
neighbours = rng.integers(0, 800, size=(2500, 11))
triples = np.array([[a, b, c] for a in range(11) for b in range(a + 1, 11) for c in range(b + 1, 11)], np.int32)[::3].copy()
keep("blade_energies", q.blade_energies(pool, neighbours, triples, 3.0, n_threads=T))
leaves = rng.integers(0, 40, size=(5000, 60)).astype(np.int32)
rows = np.ascontiguousarray(np.tile(X[:, :5], (2, 1))[:5000])
keep("leaf_centroids", *q.leaf_centroids(rows, leaves, n_threads=T))
weights = rng.normal(size=(5000, 4))
keep("leaf_weighted_sums", q.leaf_weighted_sums(leaves, weights, leaves[::3].copy(), n_threads=T))
keep("leaf_proximity", q.leaf_proximity(leaves[:700].copy(), leaves[::4].copy(), n_threads=T))
"""

KERNELS = ["product_variances", "blade_energies", "leaf_centroids", "leaf_weighted_sums", "leaf_proximity"]


@pytest.fixture(scope="module")
def digests(thread_digests):
    return thread_digests(_KERNELS)


@pytest.mark.parametrize("kernel", KERNELS)
def test_same_bits_for_every_thread_count(digests, kernel):
    one = digests[1]["digest"][kernel]
    for count, result in digests.items():
        assert result["digest"][kernel] == one, f"{kernel} differs on {count} threads"


# Shorthands beyond the shared ones (f32, f64, i32, i64 and T), defined in the child.
_HELPERS = """
tri = np.array([[0, 1, 2]], np.int32)
"""

# (id, call, expected): (exception names, message pattern) or ("returns", a check of r).
CASES = [
    ("variances/no rows", "q.product_variances(f32(0, 4), 2, n_threads=T)", ("returns", "r.shape == (6,) and np.isnan(r).all()")),
    ("variances/too few columns", "q.product_variances(f32(5, 2), 3, n_threads=T)", ("returns", "r.shape == (0,)")),
    ("variances/order 5", "q.product_variances(f32(5, 6), 5, n_threads=T)", ("ValueError", "r must be 2, 3 or 4")),
    ("variances/float64", "q.product_variances(f64(5, 3), 2, n_threads=T)", ("TypeError", "incompatible function arguments")),
    ("variances/not contiguous", "q.product_variances(np.asfortranarray(f32(5, 3)), 2, n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    ("variances/zero threads", "q.product_variances(f32(5, 3), 2, n_threads=0)", ("ValueError", "n_threads")),
    ("variances/huge combination count",
     "q.product_variances(np.broadcast_to(np.zeros(1, np.float32), (1, 3000000)), 4, n_threads=T)",
     ("TypeError|ValueError", "incompatible|too large|memory")),
    ("combinations/out of range", "q.combinations_at(5, 2, np.array([10], np.int64))", ("ValueError", "outside 0..9")),
    ("combinations/negative", "q.combinations_at(5, 2, np.array([-1], np.int64))", ("ValueError", "outside")),
    ("combinations/empty", "q.combinations_at(5, 3, i64(0))", ("returns", "r.shape == (0, 3)")),
    ("blades/neighbour past the pool", "q.blade_energies(f64(4, 2), np.array([[0, 9, 1]]), tri, 1.0, n_threads=T)",
     ("ValueError", "not a row of the pool")),
    ("blades/negative neighbour", "q.blade_energies(f64(4, 2), np.array([[0, -1, 1]]), tri, 1.0, n_threads=T)",
     ("ValueError", "not a row of the pool")),
    ("blades/triple past the neighbours", "q.blade_energies(f64(4, 2), i64(3, 2), tri, 1.0, n_threads=T)",
     ("ValueError", "triple position")),
    ("blades/triples of two", "q.blade_energies(f64(4, 2), i64(3, 3), i32(1, 2), 1.0, n_threads=T)",
     ("ValueError", "shape \\(s, 3\\)")),
    ("blades/empty pool", "q.blade_energies(f64(0, 2), i64(3, 3), tri, 1.0, n_threads=T)", ("ValueError", "pool")),
    ("blades/no rows", "q.blade_energies(f64(4, 2), i64(0, 3), tri, 1.0, n_threads=T)", ("returns", "r.shape == (0, 3)")),
    ("blades/nan vectors", "q.blade_energies(np.full((4, 2), np.nan), i64(2, 3), tri, 1.0, n_threads=T)",
     ("returns", "r.shape == (2, 3) and np.isnan(r).all()")),
    ("blades/huge neighbourhood",
     "q.blade_energies(f64(4, 2), np.broadcast_to(np.zeros(1, np.int64), (1, 10**9)), tri, 1.0, n_threads=T)",
     ("TypeError|ValueError", "incompatible|memory|too large")),
    ("centroids/rows differ", "q.leaf_centroids(f32(5, 2), i32(4, 3), n_threads=T)", ("ValueError", "one row per data row")),
    ("centroids/no trees", "q.leaf_centroids(f32(5, 2), i32(5, 0), n_threads=T)", ("ValueError", "at least one tree")),
    ("centroids/no rows", "q.leaf_centroids(f32(0, 2), i32(0, 3), n_threads=T)",
     ("returns", "r[0].tolist() == [0, 0, 0, 0] and r[2].shape == (0, 2)")),
    ("centroids/int64 leaves", "q.leaf_centroids(f32(5, 2), i64(5, 3), n_threads=T)", ("TypeError", "incompatible")),
    ("sums/trees differ", "q.leaf_weighted_sums(i32(5, 3), f64(5, 2), i32(4, 2), n_threads=T)", ("ValueError", "same number of trees")),
    ("sums/weights rows differ", "q.leaf_weighted_sums(i32(5, 3), f64(4, 2), i32(4, 3), n_threads=T)",
     ("ValueError", "one row per training row")),
    ("sums/unknown leaves", "q.leaf_weighted_sums(i32(5, 3), np.ones((5, 1)), np.full((2, 3), 7, np.int32), n_threads=T)",
     ("returns", "(r == 0).all()")),
    ("proximity/trees differ", "q.leaf_proximity(i32(3, 4), i32(3, 5), n_threads=T)", ("ValueError", "same number of trees")),
    ("proximity/wide leaf ids", "q.leaf_proximity(np.array([[-2**31, 2**31 - 1]], np.int32), np.array([[-2**31, 0]], np.int32), n_threads=T)",
     ("returns", "r.tolist() == [[0.5]]")),
]

@pytest.fixture(scope="module")
def outcomes(case_outcomes):
    return case_outcomes(_HELPERS, CASES)


@pytest.mark.parametrize("case_id, call, expected", CASES, ids=[case[0] for case in CASES])
def test_hostile_call_raises_or_returns(outcomes, check_outcome, case_id, call, expected):
    check_outcome(outcomes[case_id], call, expected)


def test_leaf_centroids_leave_missing_values_out():
    np = pytest.importorskip("numpy")
    from quorlin import _native as q
    x = np.array([[1.0, 10.0], [3.0, np.nan], [np.nan, np.nan], [5.0, np.nan], [7.0, np.nan]], np.float32)
    leaves = np.array([[0, 4], [0, 4], [0, 9], [1, 9], [1, 9]], np.int32)
    offsets, counts, centroids, variances = q.leaf_centroids(x, leaves, n_threads=1)
    assert offsets.tolist() == [0, 2, 4] and counts.tolist() == [3, 2, 2, 3]
    # Leaf 1 of the first tree has no value in the second column: it takes that column's mean over
    # the table. The variance pools the present values of a leaf only.
    table_mean = np.nanmean(x.astype(float), axis=0)
    expected = []
    for t in range(2):
        for leaf in np.unique(leaves[:, t]):
            part = x[leaves[:, t] == leaf].astype(float)
            empty = np.isnan(part).all(axis=0)
            centre = np.where(empty, table_mean, np.nanmean(np.where(empty, 0.0, part), axis=0))
            present = part[~np.isnan(part)]
            expected.append((centre, present.var()))
    np.testing.assert_allclose(centroids, [c for c, _ in expected], rtol=1e-12)
    np.testing.assert_allclose(variances, [v for _, v in expected], rtol=1e-12)
    assert centroids[1, 1] == 10.0
