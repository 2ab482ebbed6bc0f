"""Every threaded kernel gives bitwise the same result on 1, 2, 3 and all threads.

Each count runs in its own child process, set through QUORLIN_NUM_THREADS as a user would
set it. The inputs are large enough for every kernel to split its work over several threads.
"""
import pytest

_KERNELS = """
rng = np.random.default_rng(7)
X = rng.normal(size=(8, 300000))
X[rng.random(X.shape) < 0.02] = np.nan
y, pred = rng.normal(size=300000), rng.normal(size=300000)
y[::7] = pred[::7]
w = rng.uniform(0.5, 2.0, 300000)
edges = np.concatenate([np.quantile(np.nan_to_num(x), np.linspace(0, 1, 11 + 3 * f)) for f, x in enumerate(X)])
offsets = np.concatenate([[0], np.cumsum([11 + 3 * f for f in range(8)])]).astype(np.int64)
r = q.slice_columns_f64(X.T.copy().T, edges, offsets, y=y, pred=pred, weight=w, n_threads=T)
keep("slice_columns_f64", r["codes"], r["order"], r["starts"], r["sums"])
stamps = np.nan_to_num(X * 1e9).astype(np.int64)
r = q.slice_columns_i64(stamps, (edges * 1e9).astype(np.int64), offsets, return_codes=False, n_threads=T)
keep("slice_columns_i64", r["order"], r["starts"])
# Missing rows in a segment of their own, one column without edges.
no_edge = np.concatenate([[0], offsets[1:] - offsets[1]]).astype(np.int64)
r = q.slice_columns_f64(X, edges[offsets[1]:], no_edge, y=y, pred=pred, missing_segment=True, n_threads=T)
keep("slice_columns_missing", r["codes"], r["order"], r["starts"], r["sums"])
codes = rng.integers(-1, 30, (8, 300000))
r = q.group_codes(codes, np.arange(20, 28, dtype=np.int64), y=y, pred=pred, n_threads=T)
keep("group_codes", r["order"], r["starts"], r["sums"])
# Probability targets with ties: per-segment log loss and AUC from the shared order.
labels = (rng.random(300000) < 0.4).astype(float)
proba = np.round(rng.random(300000), 2)
ranks = np.argsort(proba, kind="stable")
r = q.slice_columns_f64(X, edges, offsets, y=labels, pred=proba, weight=w, log_loss=True, by_pred=ranks,
                        return_codes=False, n_threads=T)
keep("segment_auc", r["order"], r["sums"], r["log_loss"], r["auc"])
r = q.group_codes(codes, np.arange(20, 28, dtype=np.int64), y=labels, pred=proba, by_pred=ranks, n_threads=T)
keep("group_codes_auc", r["auc"])
# The same with the rows ranked once beforehand, strided feature rows, and counts only.
ranked = q.rank_rows(labels, proba, w, ranks)
r = q.slice_columns_f64(X.T.copy().T, edges, offsets, y=labels, pred=proba, weight=w, ranked=ranked,
                        return_codes=False, n_threads=T)
keep("segment_auc_ranked", r["order"], r["sums"], r["auc"])
keep("bin_counts_f64", q.bin_counts_f64(list(X.T.copy().T), edges, offsets, n_threads=T)["counts"])
keep("bin_counts_i64", q.bin_counts_i64(list(stamps), (edges * 1e9).astype(np.int64), offsets, n_threads=T)["counts"])
r = q.slice_columns_i64(np.where(np.isnan(X), np.iinfo(np.int64).min, stamps), (edges[offsets[1]:] * 1e9).astype(np.int64),
                        no_edge, y=y, pred=pred, missing_segment=True, n_threads=T)
keep("slice_columns_i64_missing", r["codes"], r["order"], r["starts"], r["sums"])
keep("feature_major_f64", q.feature_major_f64(np.tile(X.T, (1, 4)), n_threads=T))
keep("psi_columns", q.psi_columns(np.ascontiguousarray(X[:, :130000]), np.ascontiguousarray(X[:, 130000:]),
                                  np.tile(np.linspace(-3, 3, 11), (8, 1)), n_threads=T))

leaves = rng.integers(0, 31, (1600, 50)).astype(np.int32)
wide = rng.integers(-70000, 70000, (1600, 50)).astype(np.int32)
keep("leaf_hamming", q.leaf_hamming(leaves, leaves[::2].copy(), n_threads=T),
     q.leaf_hamming(wide, wide[:800].copy(), n_threads=T))
# Few leaves per tree: many equal counts, so the ties decide which rows are kept.
narrow = rng.integers(0, 3, (4000, 8)).astype(np.int32)
keep("leaf_cooccurrence_topk", *q.leaf_cooccurrence_topk(narrow, narrow[::2].copy(), 25, n_threads=T),
     *q.leaf_cooccurrence_topk(wide, wide[:800].copy(), 7, n_threads=T))

v = rng.integers(0, 50, (6, 60000)).astype(float)
v[2] = rng.normal(size=60000)
c = rng.integers(-1, 4, (3, 60000))
pairs = np.array([[k, a, b] for k in range(2) for a in range(6) for b in range(6)]
                 + [[2, a, b] for a in range(3) for b in range(3)], dtype=np.int64)
keep("association_pairs", *q.association_pairs(v, c, pairs, n_threads=T))

# A forest of unequal binary trees over 6 columns, node arrays in scikit-learn's numbering
# (depth first, children after their parent), and rows with missing values.
def random_tree(depth):
    left, right, feature, threshold = [], [], [], []
    def grow(level):
        node = len(left)
        left.append(-1); right.append(-1); feature.append(-2); threshold.append(-2.0)
        if level < depth and rng.random() < 0.85:
            feature[node] = int(rng.integers(0, 6)); threshold[node] = float(rng.normal())
            left[node] = grow(level + 1); right[node] = grow(level + 1)
        return node
    grow(0)
    return [np.array(a) for a in (left, right, feature, threshold)]
forest = [random_tree(int(rng.integers(3, 12))) for _ in range(12)]
rows = rng.normal(size=(90000, 6)).astype(np.float32)
rows[rng.random(rows.shape) < 0.03] = np.nan
fields = [[tree[k] for tree in forest] for k in range(4)]
missing = [rng.integers(0, 2, len(tree[0])).astype(np.uint8) for tree in forest]
keep("tree_leaves", q.tree_leaves(*fields, rows, missing_left=missing, n_threads=T))
# A forest scored as its trees are grown: 16 entropy trees on 6,000 of those rows, 3 features a node.
codes = (np.nan_to_num(rows[:6000, 0]) + rows[:6000, 1] > 0).astype(float)
keep("forest_path_gains", *q.forest_path_gains(rows[:6000].copy(), codes, 2, 1, 16, 3, 4, -1, 9, rows[6000:20000].copy(),
                                               n_threads=T))
# Synthetic rows from the leaves of 30 trees over 20,000 real rows with missing values.
real = rng.normal(size=(20000, 9))
real[rng.random(real.shape) < 0.05] = np.nan
keep("draw_from_leaves", q.draw_from_leaves(real, rng.integers(0, 600, (20000, 30)), 60000, 2**64 - 5, n_threads=T))

forest_leaves = rng.integers(0, 40, (24000, 60)).astype(np.int64)
vocab = q.leaf_vocabulary(forest_leaves[:16000].copy(), n_threads=T)
member = q.leaf_membership(forest_leaves, vocab["values"], vocab["offsets"], n_threads=T)
keep("leaf_membership", vocab["values"], vocab["offsets"], member["indptr"], member["indices"])
ptr, idx = member["indptr"], member["indices"]
keep("comembership", q.comembership(ptr[:3001].copy(), idx[:ptr[3000]].copy(), ptr[:2001].copy(), idx[:ptr[2000]].copy(),
                                    int(vocab["offsets"][-1]), 60.0, n_threads=T))
# Few leaves per tree: many matching pairs, so the rows are compared tree by tree as codes.
few = rng.integers(0, 3, (3000, 60)).astype(np.int64)
few_vocab = q.leaf_vocabulary(few, n_threads=T)
few_rows = q.leaf_membership(few, few_vocab["values"], few_vocab["offsets"], n_threads=T)
keep("comembership_codes", q.comembership(few_rows["indptr"], few_rows["indices"], few_rows["indptr"],
                                          few_rows["indices"], int(few_vocab["offsets"][-1]), 60.0,
                                          few_vocab["offsets"], n_threads=T))
# Functional-ANOVA unwrapping: 3,000 depth-2 trees on 6 columns, their tables, purification and lookup.
n_trees = 120000
f = np.tile(np.array([0, 1, -2, -2, 2, -2, -2], np.int64), n_trees)
for k in (0, 1, 4):
    f[k::7] = rng.integers(0, 6, n_trees)
thr = np.round(rng.uniform(-1, 1, 7 * n_trees), 2)
kids_l = np.tile(np.array([1, 2, -1, -1, 5, -1, -1], np.int64), n_trees)
kids_r = np.tile(np.array([4, 3, -1, -1, 6, -1, -1], np.int64), n_trees)
band = np.where(rng.uniform(size=7 * n_trees) < 0.3, thr - 0.05, np.nan)
flat = q.fanova_flatten_trees(f, thr, kids_l, kids_r, rng.normal(size=7 * n_trees),
                              np.arange(0, 7 * n_trees + 1, 7, dtype=np.int64), np.zeros(n_trees, np.int64),
                              np.full(n_trees, 0.1), -1, rng.integers(0, 2, 7 * n_trees).astype(np.int8), band,
                              band + 0.1, rng.integers(0, 2, 7 * n_trees).astype(np.int8), n_threads=T)
keep("fanova_flatten_trees", flat["value"], flat["offsets"], flat["feature"], flat["lower"], flat["upper"],
     flat["missing"])
tables, constant, _ = q.fanova_rearrange_leaves(flat["value"], flat["offsets"], flat["feature"], flat["lower"],
                                                flat["upper"], False, flat["missing"], n_threads=T)
keep("fanova_rearrange_leaves", *[t[2] for t in tables])
batch = [t[2] for t in tables] + [rng.normal(size=(150, 150)) for _ in range(8)]
keep("fanova_purify_tables", *[a for m, p in q.fanova_purify_tables(batch, 1e-5, n_threads=T) for a in m + [p]])
keep("fanova_purify_weighted", *[a for m, p in q.fanova_purify_tables(
    batch, 1e-5, weights=[rng.uniform(0.1, 1.0, t.shape) for t in batch], n_threads=T) for a in m + [p]])
big = rng.normal(size=(1500, 1500))
keep("fanova_purify_repeated", q.fanova_purify_repeated(big, rng.uniform(0, 1, big.shape), 1e-9, n_threads=T)[1])
rows6 = rng.uniform(-1, 1, (20000, 6))
rows6[::13, 3] = np.nan
keep("fanova_lookup_sum", q.fanova_lookup_sum(rows6, [(t[0], t[1], t[2], k % 2 == 0) for k, t in enumerate(tables)],
                                              0.5, n_threads=T),
     q.fanova_lookup(np.asfortranarray(np.tile(rows6, (10, 1))), tables[-1][0], tables[-1][1], tables[-1][2], True,
                     n_threads=T))
keep("fanova_cell_shares", *[q.fanova_cell_shares(rows6, t[0], t[1], t[2], k % 2 == 0, n_threads=T)
                              for k, t in enumerate(tables)])
splits = rng.integers(0, 6, 2 * n_trees)
keep("fanova_flatten_oblivious", *q.fanova_flatten_oblivious(
    splits, np.round(rng.uniform(-1, 1, 2 * n_trees), 2), np.arange(0, 2 * n_trees + 1, 2, dtype=np.int64),
    rng.normal(size=4 * n_trees), np.arange(0, 4 * n_trees + 1, 4, dtype=np.int64), 1.0, n_threads=T)[0].values())
keep("fanova_flatten_oblivious_missing", *q.fanova_flatten_oblivious(
    splits, np.round(rng.uniform(-1, 1, 2 * n_trees), 2), np.arange(0, 2 * n_trees + 1, 2, dtype=np.int64),
    rng.normal(size=4 * n_trees), np.arange(0, 4 * n_trees + 1, 4, dtype=np.int64), 1.0,
    rng.integers(0, 2, 2 * n_trees).astype(np.int8), n_threads=T)[0].values())

# GLM trees: the split search of 12 features on 30,000 rows (with and without rankings), the
# routing of 50 depth-2 trees, and the soft-split terms of 40 gate groups.
gx = rng.normal(size=(30000, 12))
gx[:, 3] = np.round(gx[:, 3], 1)
gy = gx[:, 0] * gx[:, 1] + rng.normal(size=30000)
gw = rng.uniform(0.5, 2.0, 30000)
grows = np.sort(rng.choice(30000, 25000, replace=False)).astype(np.int64)
gfeat = np.arange(12, dtype=np.int64)
gorders = q.glmtree_rank_columns(gx, grows, gfeat, n_threads=T)
keep("glmtree_rank_columns", gorders)
keep("glmtree_split_search", q.glmtree_split_search(gx, gy, gw, grows, gfeat, 20, 50, n_threads=T),
     q.glmtree_split_search(gx, gy, gw, grows, gfeat, 20, 50, orders=gorders, n_threads=T),
     q.glmtree_split_search(gx, gy, gw, grows, gfeat, 1, 50, n_threads=T))
keep("glmtree_side_losses", *q.glmtree_side_losses(gx, gy, gw, grows, np.argsort(gx[grows, 2], kind="stable"),
                                                    np.array([100, 5000, 12000, 24000], np.int64), n_threads=T))
# The classifier's search: logistic side models on 3,000 of the rows, 6 features.
glabels = (gx[:, 0] + gx[:, 1] * gx[:, 2] > 0.3 * gx[:, 4]) * 1.0
lrows, lfeat = grows[:3000].copy(), gfeat[:6].copy()
keep("glmtree_logistic_split_search", "glmtree_logistic_tie_break", "glmtree_rows_search",
     q.glmtree_logistic_split_search(gx, glabels, gw, lrows, lfeat, 20, 50, n_threads=T),
     q.glmtree_logistic_split_search(gx, glabels, gw, lrows, lfeat, 20, 50,
                                     orders=q.glmtree_rank_columns(gx, lrows, lfeat, n_threads=T), n_threads=T))
# Separable labels: tied cuts ranked by the leaves' penalised objective; and the kept search of a
# booster's first node.
keep("glmtree_logistic_tie_break",
     q.glmtree_logistic_split_search(gx, (gx[:, 0] > 0.1) * 1.0, gw, lrows, lfeat, 20, 50, tie_break_C=1.0,
                                     n_threads=T))
kept = q.GLMTreeRowsSearch(gx[:3000].copy(), None, 50)
keep("glmtree_rows_search", kept.search(gy[:3000].copy(), gw[:3000].copy(), gfeat, 20, n_threads=T),
     kept.search(gw[:3000].copy(), gy[:3000] ** 2, gfeat, 20, n_threads=T))
n_glm = 50
glm_feature = np.tile(np.array([0, 1, -2, -2, 2, -2, -2], np.int64), n_glm)
glm_feature[glm_feature >= 0] = rng.integers(0, 12, (glm_feature >= 0).sum())
glm_left = np.tile(np.array([1, 2, -1, -1, 5, -1, -1], np.int64), n_glm)
glm_right = np.tile(np.array([4, 3, -1, -1, 6, -1, -1], np.int64), n_glm)
glm_leaf = np.where(glm_feature < 0, np.cumsum(glm_feature < 0) - 1, -1).astype(np.int64)
n_leaf = int((glm_feature < 0).sum())
forest_args = (glm_feature, rng.normal(size=7 * n_glm), glm_left, glm_right, glm_leaf,
               np.arange(0, 7 * n_glm + 1, 7, dtype=np.int64))
leaf_args = (rng.normal(size=(n_leaf, 12)), rng.normal(size=n_leaf), np.full(n_leaf, -1.0), np.full(n_leaf, 1.5))
keep("glmtree_forest_output", q.glmtree_forest_output(gx, *forest_args, rng.uniform(0, 1, n_glm), *leaf_args,
                                                      n_threads=T))
keep("glmtree_decision_path", q.glmtree_decision_path(np.tile(gx, (20, 1)), glm_feature[:7], forest_args[1][:7], glm_left[:7],
                                                      glm_right[:7], np.array([-1, -1, 0, 1, -1, 2, 3], np.int64),
                                                      np.array([0, 7], np.int64), *[a[:4] for a in leaf_args],
                                                      n_threads=T))
n_groups = 40
seg = np.arange(0, 2 * n_groups + 1, 2, dtype=np.int64)
thresholds = rng.normal(size=n_groups)
lower = np.ravel(np.column_stack([np.full(n_groups, -np.inf), thresholds]))
upper = np.ravel(np.column_stack([thresholds, np.full(n_groups, np.inf)]))
terms = np.array([[g, a, b] for g in range(n_groups) for a in range(12) for b in range(a + 1, 12) if (a + b + g) % 5 == 0],
                 np.int64)
keep("fanova_soft_split_terms", q.fanova_soft_split_terms(
    gx, rng.integers(0, 12, n_groups).astype(np.int64), rng.uniform(0.01, 1, n_groups), seg, lower, upper,
    rng.normal(size=(2 * n_groups, 12)), rng.normal(size=2 * n_groups), terms[:, 0].copy(), terms[:, 1].copy(),
    terms[:, 2].copy(), rng.uniform(1, 3, (len(terms), 3)), (terms[:, 0] % 7).astype(np.int64), 7, n_threads=T))

responses = rng.normal(size=4000)
bins = rng.integers(0, 16, (6, 4000)).astype(np.int64)
bins[:, :16] = np.arange(16)
pairs = np.array([[a, b] for a in range(6) for b in range(a + 1, 6)], dtype=np.int64)
fit = q.fanova_backfit(responses, bins, np.full(6, 16, np.int64), pairs, 0.0, 1e-9, 1.0, 4.0, 3, 40,
                       1e-10, n_threads=T)
keep("fanova_backfit", fit["mains"], fit["surfaces"])

points = rng.random((50000, 2))
grid = rng.integers(0, 40, (20000, 3)).astype(float)  # ties and duplicates
keep("mst_edges", l.mst_edges(points, n_threads=T), l.mst_edges(grid, n_threads=T))
raw = rng.integers(0, 40, (150000, 30))
tables = [np.where(rng.random(40) < 0.2, -1, rng.permutation(40)) for _ in range(30)]
offsets = np.arange(31, dtype=np.int64) * 40
regions = q.stretch_route_leaves(raw, np.concatenate(tables).astype(np.int64), offsets, n_threads=T)
keep("stretch_route_leaves", regions)
regions = rng.integers(0, 16, (20000, 30))
Xs = rng.normal(size=(20000, 10))
parts = q.stretch_decompose_rows(Xs, regions, np.arange(31, dtype=np.int64) * 16, rng.normal(size=(480, 10)),
                                 rng.normal(size=480), 0.5, contributions=True, n_threads=T)
keep("stretch_decompose_rows", *parts)
Zb, yb, wb = rng.normal(size=(60000, 8)), rng.normal(size=60000), rng.uniform(0.5, 2.0, 60000)
preds, total = rng.normal(size=(5, 60000)), rng.normal(size=60000)
regions = np.tile(regions, (3, 1))
coef, icpt = q.stretch_backfit_pass(Zb, regions[:, :5].copy(), np.full(5, 16, np.int64), yb, wb, 3.0, False,
                                    tree_preds=preds, total=total, n_threads=T)
coef2, icpt2 = q.stretch_backfit_pass(Zb, regions[:, :5].copy(), np.full(5, 16, np.int64), (yb > 0) * 1.0, wb, 3.0,
                                      True, tree_preds=preds, total=total, n_threads=T)
keep("stretch_backfit_pass", coef, icpt, coef2, icpt2, preds, total)
near = rng.integers(0, 20000, (3000, 30))
weights = rng.random((3000, 30))
weights[::7] = 0.0  # singular systems: the least-squares route
keep("stretch_local_ridge", q.stretch_local_ridge(Zb, yb, near, weights, 0.5, n_threads=T),
     q.stretch_local_ridge(Zb, yb, near, weights, 0.0, n_threads=T))

# ReLU networks: activation patterns, region models and per-region scores with ties.
relu_w = [rng.normal(size=shape).astype(np.float32) for shape in ((10, 40), (40, 40), (40, 1))]
relu_b = [rng.normal(size=size).astype(np.float32) for size in (40, 40, 1)]
relu_x = rng.normal(size=(20000, 10))
packed = q.relu_patterns(relu_x, relu_w, relu_b, n_threads=T)
keep("relu_patterns", packed)
region, first, count = q.relu_region_lookup(packed, packed[:0].copy())
coef, icpt = q.relu_region_models(packed[first], relu_w, relu_b, n_threads=T)
keep("relu_region_models", coef, icpt)
rows = np.repeat(relu_x[:1500], 2, axis=0)
labels = (rng.random(3000) < 0.4) * 1.0
rw8 = rng.uniform(0.5, 2.0, 3000)
rows_region = np.repeat(region[:1500], 2)
which = np.unique(rows_region)[:80]
keep("relu_region_scores", *q.relu_region_scores(rows, labels, rw8, rows_region, coef, icpt, which,
                                                  classification=True, n_threads=T),
     *q.relu_region_scores(rows, rng.normal(size=3000), rw8, rows_region, coef, icpt, which,
                           classification=False, n_threads=T))

# CSV text of floats of every magnitude, integers, booleans with gaps and texts (some quoted).
csv_n = 200000
csv_floats = rng.normal(size=csv_n) * 10.0 ** rng.integers(-8, 20, csv_n)
csv_floats[::11] = np.nan
csv_entries = [b"a", b"b,c", b'q"q', b"", b"x\\ny", b"x\\ry"]
csv_offsets = np.cumsum([0] + [len(e) for e in csv_entries]).astype(np.int64)
csv_bytes = np.frombuffer(b"".join(csv_entries), np.uint8)
csv_columns = [(0, csv_floats, None, None, None), (1, csv_floats.astype(np.float32), None, None, None),
               (2, rng.integers(-10**12, 10**12, csv_n), None, None, None),
               (4, (rng.random(csv_n) < 0.5).astype(np.uint8), (rng.random(csv_n) < 0.1).astype(np.uint8), None, None),
               (5, rng.integers(-1, len(csv_entries), csv_n), None, csv_offsets, csv_bytes)]
keep("csv_rows", q.csv_rows(csv_columns, csv_n, 0, csv_n, "\\n", False, True, n_threads=T),
     q.csv_rows(csv_columns, csv_n, 1234, 98765, "\\r\\n", True, True, n_threads=T))
"""


@pytest.fixture(scope="module")
def digests(thread_digests):
    return thread_digests(_KERNELS)


def test_thread_setting_reaches_the_kernels(digests, usable_cores):
    # A count above the usable cores is capped at them (on a two-core machine 3 gives 2).
    cores = usable_cores
    for count, result in digests.items():
        assert result["threads"] == min(count, cores)


@pytest.mark.parametrize("kernel", ["slice_columns_f64", "slice_columns_i64", "slice_columns_missing", "group_codes", "segment_auc",
                                    "group_codes_auc", "segment_auc_ranked", "bin_counts_f64", "bin_counts_i64", "slice_columns_i64_missing",
                                    "feature_major_f64", "psi_columns", "comembership_codes",
                                    "leaf_hamming", "leaf_cooccurrence_topk",
                                    "association_pairs", "tree_leaves", "forest_path_gains", "draw_from_leaves", "mst_edges",
                                    "leaf_membership", "comembership", "fanova_backfit",
                                    "fanova_flatten_trees", "fanova_rearrange_leaves", "fanova_purify_tables", "fanova_purify_weighted",
                                    "fanova_purify_repeated", "fanova_lookup_sum", "fanova_cell_shares", "fanova_flatten_oblivious", "fanova_flatten_oblivious_missing",
                                    "glmtree_rank_columns", "glmtree_split_search", "glmtree_side_losses",
                                    "glmtree_logistic_split_search", "glmtree_logistic_tie_break", "glmtree_rows_search",
                                    "glmtree_forest_output", "glmtree_decision_path", "fanova_soft_split_terms",
                                    "stretch_route_leaves", "stretch_decompose_rows", "stretch_backfit_pass",
                                    "stretch_local_ridge", "relu_patterns", "relu_region_models",
                                    "relu_region_scores", "csv_rows"])
def test_same_bits_for_every_thread_count(digests, kernel):
    one = digests[1]["digest"][kernel]
    for count, result in digests.items():
        assert result["digest"][kernel] == one, f"{kernel} differs on {count} threads"
