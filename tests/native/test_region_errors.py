"""An exception inside a threaded region (here: memory running out in the middle of the work)
reaches Python as an exception instead of terminating the process.

The child caps its own address space just above what the inputs and outputs need, so the
allocations that the kernels make inside their threaded loops fail. It runs one thread: more
threads would need stacks beyond the cap.
"""
import os

import pytest

pytestmark = [
    pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="reads /proc/self/status"),
    # The sanitizer runtime reserves terabytes of address space: a cap breaks it.
    pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""), reason="address space cap under the sanitizer"),
]

_CAP = """
import resource
def cap(extra_mb):
    size = next(int(line.split()[1]) for line in open('/proc/self/status') if line.startswith('VmSize'))
    limit = size * 1024 + extra_mb * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
"""

_CASES = {
    # Column summaries (several arrays of n entries each) are built inside the region.
    "association_pairs": """
v = np.random.default_rng(0).random((2, 4_000_000))
pairs = np.array([[0, 0, 1]], dtype=np.int64)
cap(40)
q.association_pairs(v, np.zeros((0, v.shape[1]), np.int64), pairs, n_threads=1)
""",
    # Each thread's row buffer (8 rows of b) is allocated inside the region.
    "leaf_hamming": """
b = np.random.default_rng(0).integers(0, 3, (2_000_000, 1)).astype(np.int32)
a = b[:8].copy()
cap(128 + 30)
q.leaf_hamming(a, b, n_threads=1)
""",
    # The top-k neighbours keep the same per-thread rows of counts (here 64 MB) as the
    # distances, but their output is small.
    "leaf_cooccurrence_topk": """
b = np.random.default_rng(0).integers(0, 3, (2_000_000, 1)).astype(np.int32)
a = b[:8].copy()
cap(30)
q.leaf_cooccurrence_topk(a, b, 5, n_threads=1)
""",
    # Each thread gathers the rows of its leaf (here: one leaf of 2,000,000 rows) inside the region.
    "stretch_backfit_pass": """
n = 2_000_000
Z, y, w = np.zeros((n, 1)), np.zeros(n), np.ones(n)
preds, total = np.zeros((1, n)), np.zeros(n)
regions, leaves = np.zeros((n, 1), np.int64), np.ones(1, np.int64)
cap(32 + 20)
q.stretch_backfit_pass(Z, regions, leaves, y, w, 1.0, False, tree_preds=preds, total=total, n_threads=1)
""",
    # Each tree is packed inside the region, with a depth table of its nodes: here a full tree of
    # 2**22 - 1 nodes, packed into 64 MiB of nodes before the region, then 16 MiB of depths
    # inside it.
    "tree_leaves": """
n = 2**22 - 1
i = np.arange(n)
inner = 2 * i + 2 < n
tree = [[np.where(inner, 2 * i + 1, -1)], [np.where(inner, 2 * i + 2, -1)], [np.where(inner, 0, -2)],
        [np.where(inner, 0.5, -2.0)]]
del i, inner
cap(64 + 8)
q.tree_leaves(*tree, np.ones((1, 1), np.float32), n_threads=1)
""",
    # A strided feature row is gathered, and the codes kept, in per-feature buffers in the region.
    "slice_columns_f64": """
rows = np.random.default_rng(0).random((4_000_000, 2)).T[:1]
cap(32 + 40)
q.slice_columns_f64(rows, np.linspace(0, 1, 6), np.array([0, 6], np.int64), return_codes=False, n_threads=1)
""",
    # Each group's table (here 3,000 by 3,000 cells, 72 MB) is built inside the region.
    "fanova_rearrange_leaves": """
k = np.arange(3000, dtype=float)
n = len(k)
cap(40)
q.fanova_rearrange_leaves(np.ones(n), np.arange(0, 2 * n + 1, 2, dtype=np.int64), np.tile(np.array([0, 1]), n),
                          np.repeat(k, 2) * 0 - np.inf, np.repeat(k, 2), n_threads=1)
""",
    # Each thread's scores and sort order of all rows are allocated inside the region.
    "relu_region_scores": """
n = 4_000_000
X, y, w = np.zeros((n, 1)), np.zeros(n), np.ones(n)
cap(40)
q.relu_region_scores(X, y, w, np.zeros(n, np.int64), np.zeros((1, 1)), np.zeros(1), np.zeros(1, np.int64),
                     classification=True, n_threads=1)
""",
}

_REPORT = """
try:
    {case}
except MemoryError:
    print("MemoryError")
else:
    print("returned")
"""


@pytest.mark.parametrize("kernel", sorted(_CASES))
def test_failure_inside_the_region_is_raised(native_prelude, run_child, kernel):
    body = "\n    ".join(_CASES[kernel].strip().splitlines())
    code, stdout, stderr = run_child(native_prelude + _CAP + _REPORT.format(case=body), timeout=120)
    assert code == 0, f"{kernel}: exit {code}\n{stderr[-2000:]}"
    assert stdout.split() == ["MemoryError"], stdout
