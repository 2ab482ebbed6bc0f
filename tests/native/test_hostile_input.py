"""Hostile arrays thrown at every bound function: each call raises a Python exception with a
clear message, or returns a sane result; none may crash or hang the process.

All cases run in one child process, each announced before it runs; when the child dies or
hangs, the announced case is recorded as such and a new child takes up the remaining ones.
"""
import json

import pytest

# Shorthands the cases use (defined in the child).
_HELPERS = """
f64 = lambda *shape: np.zeros(shape)
i64 = lambda *shape: np.zeros(shape, np.int64)
i32 = lambda *shape: np.zeros(shape, np.int32)
span = lambda *values: np.array(values, np.int64)
huge = lambda shape, dtype=np.float64: np.broadcast_to(np.zeros(1, dtype), shape)
ramp = np.linspace(0.0, 1.0, 6)
edges5 = np.tile(np.linspace(0.0, 1.0, 5), (2, 1))
sample = np.random.default_rng(0).random((2, 40))
T = 2
Zs = np.random.default_rng(1).random((6, 2))
regs = np.tile(span(0, 1), (6, 1)).copy()
nl = span(2, 3)
ones6 = np.ones(6)
tp = lambda *shape: np.zeros(shape or (2, 6))
def ro(a):
    a.setflags(write=False)
    return a
nbr = span(0, 1, 2, 3).reshape(2, 2)
half = np.full((2, 2), 0.5)
f32 = lambda *shape: np.zeros(shape, np.float32)
labels = (np.arange(40) % 2).astype(float)
probs = np.round(np.linspace(0, 1, 40), 1)
ranks = np.argsort(probs, kind="stable")
stump = lambda: [[np.array([1, -1, -1])], [np.array([2, -1, -1])], [np.array([0, -2, -2])],
                 [np.array([0.5, -2.0, -2.0])], [np.array([1.0, 2.0, 3.0])]]
def flat(change=None, **kw):
    arrays = dict(feature=span(0, -2, -2), threshold=np.array([0.5, -2, -2]), children_left=span(1, -1, -1),
                  children_right=span(2, -1, -1), value=f64(3), tree_offsets=span(0, 3), roots=span(0),
                  scale=np.ones(1))
    arrays.update(change or {})
    return q.fanova_flatten_trees(**arrays, n_threads=kw.pop("n_threads", T), **kw)
def leaves(values, offsets, features, lower, upper, **kw):
    return q.fanova_rearrange_leaves(np.array(values, float), span(*offsets), span(*features),
                                     np.array(lower, float), np.array(upper, float), n_threads=kw.pop("n_threads", T), **kw)
def look(X, fidx, edges, values, **kw):
    return q.fanova_lookup(X, span(*fidx), [np.array(e, float) for e in edges], np.array(values, float), False,
                           n_threads=kw.pop("n_threads", T))
rw = [np.full((3, 2), 0.5, np.float32), np.ones((2, 1), np.float32)]
rb = [np.zeros(2, np.float32), np.zeros(1, np.float32)]
u8 = lambda *shape: np.zeros(shape, np.uint8)
ones3 = np.ones(3)
def scores(X=None, y=None, w=None, region=None, coef=None, icpt=None, which=None, classification=False, **kw):
    X = f64(3, 2) if X is None else X
    return q.relu_region_scores(X, f64(3) if y is None else y, ones3 if w is None else w,
                                span(0, 0, 1) if region is None else region, f64(2, 2) if coef is None else coef,
                                f64(2) if icpt is None else icpt, span(0, 1) if which is None else which,
                                classification=classification, n_threads=kw.pop("n_threads", T))
gx = np.random.default_rng(1).normal(size=(30, 3))
gy, gw, grows, gfeat = gx[:, 0].copy(), np.ones(30), np.arange(30, dtype=np.int64), np.arange(3, dtype=np.int64)
def search(X=gx, y=gy, w=gw, rows=grows, features=gfeat, grid=5, leaf=5, **kw):
    return q.glmtree_split_search(X, y, w, rows, features, grid, leaf, n_threads=kw.pop("n_threads", T), **kw)
def forest(X=None, change=None, **kw):
    arrays = dict(feature=span(0, -2, -2), threshold=np.array([0.0, 0, 0]), left=span(1, -1, -1), right=span(2, -1, -1),
                  leaf=span(-1, 0, 1), tree_offsets=span(0, 3), tree_weight=np.ones(1), coef=f64(2, 3),
                  intercept=np.array([1.0, 2.0]), lower=np.full(2, -np.inf), upper=np.full(2, np.inf))
    arrays.update(change or {})
    return q.glmtree_forest_output(gx if X is None else X, **arrays, n_threads=kw.pop("n_threads", T), **kw)
def soft(change=None, **kw):
    arrays = dict(gate_column=span(0), temperature=np.ones(1), segment_offsets=span(0, 2),
                  lower=np.array([-np.inf, 0.0]), upper=np.array([0.0, np.inf]), coef=f64(2, 3), intercept=np.ones(2),
                  term_group=span(0), term_a=span(0), term_b=span(1), divisor=np.ones((1, 3)), term_output=span(0),
                  n_outputs=1)
    arrays.update(change or {})
    return q.fanova_soft_split_terms(gx, **arrays, n_threads=kw.pop("n_threads", T))
def fb(y, bins, nb, pairs, iters=3, sm=1.0, eps=1e-12, threads=None):
    return q.fanova_backfit(y, bins, nb, pairs, 0.0, eps, sm, 4.0, iters, 5, 1e-10,
                            n_threads=T if threads is None else threads)
def paths(X, change=None, **kw):
    arrays = stump()
    for k, v in (change or {}).items():
        arrays[k] = [v]
    return q.tree_path_sums(*arrays, X, n_threads=kw.pop("n_threads", T), **kw)
"""

RETURNS = "returns"

# (id, call, expected): expected is (exception name, message pattern) or (RETURNS, check of r).
CASES = [
    # --- psi_columns ---------------------------------------------------------------------
    ("psi/no variables", "q.psi_columns(f64(0, 5), f64(0, 5), f64(0, 3), n_threads=T)", (RETURNS, "r.shape == (0,)")),
    ("psi/empty samples", "q.psi_columns(f64(2, 0), f64(2, 0), edges5, n_threads=T)", (RETURNS, "r.shape == (2,)")),
    ("psi/one value", "q.psi_columns(f64(2, 1), f64(2, 1), edges5, n_threads=T)", (RETURNS, "np.isfinite(r).all()")),
    ("psi/nan and inf values",
     "q.psi_columns(np.array([[np.nan, np.inf, -np.inf, 0.5]] * 2), sample, edges5, n_threads=T)",
     (RETURNS, "r.shape == (2,)")),
    ("psi/nan edges", "q.psi_columns(sample, sample, np.full((2, 5), np.nan), n_threads=T)", (RETURNS, "r.shape == (2,)")),
    ("psi/nan inner edge", "q.psi_columns(sample, sample, np.array([[0, np.nan, 1.0]] * 2), n_threads=T)",
     (RETURNS, "r.shape == (2,)")),
    ("psi/rows differ", "q.psi_columns(sample, sample[:1].copy(), edges5, n_threads=T)",
     ("ValueError", "one row per variable")),
    ("psi/one edge", "q.psi_columns(sample, sample, f64(2, 1), n_threads=T)", ("ValueError", "two bucket edges")),
    ("psi/decreasing edges", "q.psi_columns(sample, sample, edges5[:, ::-1].copy(), n_threads=T)",
     ("ValueError", "must not decrease")),
    ("psi/float32", "q.psi_columns(sample.astype(np.float32), sample, edges5, n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    ("psi/not contiguous", "q.psi_columns(np.asfortranarray(sample), sample, edges5, n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    ("psi/one-dimensional", "q.psi_columns(sample[0], sample[0], edges5[0], n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    ("psi/no thread count", "q.psi_columns(sample, sample, edges5)", ("TypeError", "incompatible function arguments")),
    ("psi/zero threads", "q.psi_columns(sample, sample, edges5, n_threads=0)", ("ValueError", "n_threads")),
    ("psi/a million threads", "q.psi_columns(sample, sample, edges5, n_threads=10**6)", ("ValueError", "n_threads")),
    ("psi/thread count past int", "q.psi_columns(sample, sample, edges5, n_threads=2**40)",
     ("TypeError", "incompatible function arguments")),
    # --- slice_columns_f64 / _i64 ---------------------------------------------------------
    ("slice/no features", "q.slice_columns_f64(f64(0, 4), f64(0), span(0), n_threads=T)",
     (RETURNS, "r['order'].shape == (0, 4)")),
    ("slice/no rows", "q.slice_columns_f64(f64(2, 0), ramp, span(0, 3, 6), n_threads=T)",
     (RETURNS, "r['order'].shape == (2, 0)")),
    ("slice/nan and inf rows",
     "q.slice_columns_f64(np.array([[np.nan, np.inf, -np.inf, 0.3]]), ramp, span(0, 6), n_threads=T)",
     (RETURNS, "r['codes'].tolist() == [[4, 4, 0, 1]]")),
    ("slice/reversed strides", "q.slice_columns_f64(sample[::-1, ::-1], ramp, span(0, 3, 6), n_threads=T)",
     (RETURNS, "r['codes'].shape == (2, 40)")),
    ("slice/offsets too short", "q.slice_columns_f64(sample, ramp, span(0, 6), n_threads=T)",
     ("ValueError", "edge_offsets needs one entry per feature")),
    ("slice/offsets not from zero", "q.slice_columns_f64(sample, ramp, span(1, 3, 6), n_threads=T)",
     ("ValueError", "edge_offsets must span")),
    ("slice/offsets past the edges", "q.slice_columns_f64(sample, ramp, span(0, 3, 7), n_threads=T)",
     ("ValueError", "edge_offsets must span")),
    ("slice/offsets going back", "q.slice_columns_f64(sample, ramp, span(0, -5, 6), n_threads=T)",
     ("ValueError", "at least one bin edge")),
    ("slice/offsets jumping far", "q.slice_columns_f64(sample, ramp, span(0, 2**62, 6), n_threads=T)",
     ("ValueError", "at least one bin edge")),
    ("slice/unsorted edges", "q.slice_columns_f64(sample, ramp[::-1].copy(), span(0, 5, 6), n_threads=T)",
     ("ValueError", "ascending")),
    ("slice/nan edge", "q.slice_columns_f64(sample, np.r_[0, 0.2, np.nan, 0.8, 1, ramp], span(0, 5, 11), n_threads=T)",
     ("ValueError", "ascending")),
    ("slice/y without pred", "q.slice_columns_f64(sample, ramp, span(0, 3, 6), y=f64(40), n_threads=T)",
     ("ValueError", "given together")),
    ("slice/weight alone", "q.slice_columns_f64(sample, ramp, span(0, 3, 6), weight=f64(40), n_threads=T)",
     ("ValueError", "weight needs y and pred")),
    ("slice/short targets", "q.slice_columns_f64(sample, ramp, span(0, 3, 6), y=f64(39), pred=f64(39), n_threads=T)",
     ("ValueError", "one value per row")),
    ("slice/int rows", "q.slice_columns_f64(i64(2, 40), ramp, span(0, 3, 6), n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    ("slice/int32 offsets", "q.slice_columns_f64(sample, ramp, span(0, 3, 6).astype(np.int32), n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    ("slice/float edges for dates", "q.slice_columns_i64(i64(2, 40), ramp, span(0, 3, 6), n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    ("slice/huge broadcast table", "q.slice_columns_f64(huge((1000, 10**10)), f64(1000), np.arange(1001), n_threads=T)",
     ("ValueError", "memory")),
    ("slice/huge broadcast rows", "q.slice_columns_f64(huge((1, 10**13)), ramp, span(0, 6), n_threads=T)",
     ("ValueError", "memory")),
    # --- probability targets (log loss, AUC) ----------------------------------------------
    ("proba/ties and extremes", "q.slice_columns_f64(sample, ramp, span(0, 3, 6), y=labels, pred=probs, log_loss=True, "
     "by_pred=ranks, n_threads=T)", (RETURNS, "np.isfinite(r['log_loss']).all() and r['auc'].shape == (4,)")),
    ("proba/one class", "q.group_codes(i64(1, 40), span(2), y=f64(40), pred=probs, by_pred=ranks, n_threads=T)",
     (RETURNS, "np.isnan(r['auc']).all()")),
    ("proba/no rows", "q.slice_columns_f64(f64(2, 0), ramp, span(0, 3, 6), y=f64(0), pred=f64(0), log_loss=True, "
     "by_pred=span(), n_threads=T)", (RETURNS, "r['auc'].shape == (4,) and np.isnan(r['auc']).all()")),
    ("proba/cells", "q.group_cells(i64(40), 2, i64(40), 2, y=labels, pred=probs, by_pred=ranks, log_loss=True)",
     (RETURNS, "r['auc'].shape == (4,) and r['log_loss'].shape == (4,)")),
    ("proba/order too short", "q.slice_columns_f64(sample, ramp, span(0, 3, 6), y=labels, pred=probs, "
     "by_pred=ranks[:39].copy(), n_threads=T)", ("ValueError", "one entry per row")),
    ("proba/row listed twice", "q.group_codes(i64(1, 40), span(2), y=labels, pred=probs, "
     "by_pred=np.r_[ranks[:39], ranks[0]], n_threads=T)", ("ValueError", "every row once")),
    ("proba/row past the end", "q.group_codes(i64(1, 40), span(2), y=labels, pred=probs, "
     "by_pred=np.r_[ranks[:39], 40], n_threads=T)", ("ValueError", "every row once")),
    ("proba/huge row", "q.group_cells(i64(40), 2, i64(40), 2, y=labels, pred=probs, by_pred=np.r_[ranks[:39], 2**62])",
     ("ValueError", "every row once")),
    ("proba/negative row", "q.group_codes(i64(1, 40), span(2), y=labels, pred=probs, "
     "by_pred=np.r_[-1, ranks[1:]], n_threads=T)", ("ValueError", "every row once")),
    ("proba/order not ascending", "q.group_codes(i64(1, 40), span(2), y=labels, pred=probs, "
     "by_pred=ranks[::-1].copy(), n_threads=T)", ("ValueError", "ascending order of pred")),
    ("proba/other labels", "q.group_codes(i64(1, 40), span(2), y=labels * 2, pred=probs, log_loss=True, n_threads=T)",
     ("ValueError", "labels y of 0 and 1")),
    ("proba/nan probability", "q.group_codes(i64(1, 40), span(2), y=labels, pred=np.r_[np.nan, probs[1:]], "
     "log_loss=True, n_threads=T)", ("ValueError", "pred within")),
    ("proba/probability above one", "q.group_cells(i64(40), 2, i64(40), 2, y=labels, pred=probs + 0.5, "
     "by_pred=ranks)", ("ValueError", "pred within")),
    ("proba/negative weight", "q.group_codes(i64(1, 40), span(2), y=labels, pred=probs, weight=-np.ones(40), "
     "by_pred=ranks, n_threads=T)", ("ValueError", "weights of at least 0")),
    ("proba/int32 order", "q.group_codes(i64(1, 40), span(2), y=labels, pred=probs, by_pred=ranks.astype(np.int32), "
     "n_threads=T)", ("TypeError", "incompatible function arguments")),
    ("proba/order without targets", "q.group_codes(i64(1, 40), span(2), by_pred=ranks, n_threads=T)",
     ("ValueError", "need y and pred")),
    ("proba/log loss without targets", "q.slice_columns_f64(sample, ramp, span(0, 3, 6), log_loss=True, n_threads=T)",
     ("ValueError", "need y and pred")),
    # --- group_codes ----------------------------------------------------------------------
    ("group/codes out of range", "q.group_codes(np.array([[-5, 0, 7, 2**62]]), span(3), n_threads=T)",
     (RETURNS, "r['order'].tolist() == [[1, -1, -1, -1]]")),
    ("group/counts length", "q.group_codes(i64(2, 4), span(3), n_threads=T)", ("ValueError", "one entry per feature")),
    ("group/negative count", "q.group_codes(i64(1, 4), span(-1), n_threads=T)", ("ValueError", "must not be negative")),
    ("group/huge count", "q.group_codes(i64(1, 4), span(2**40), n_threads=T)", ("ValueError", "memory")),
    ("group/count past int64", "q.group_codes(i64(2, 4), span(2**63 - 1, 2**63 - 1), n_threads=T)",
     ("ValueError", "too large")),
    ("group/float codes", "q.group_codes(f64(1, 4), span(3), n_threads=T)", ("TypeError", "incompatible function arguments")),
    ("group/short targets", "q.group_codes(i64(1, 4), span(3), y=f64(3), pred=f64(3), n_threads=T)",
     ("ValueError", "one value per row")),
    # --- group_cells ----------------------------------------------------------------------
    ("cells/out of range", "q.group_cells(span(-1, 0, 9), 2, span(0, 5, 1), 2)",
     (RETURNS, "r['counts1'].tolist() == [1, 0] and r['starts'][-1] == 0")),
    ("cells/no rows", "q.group_cells(i64(0), 3, i64(0), 4)", (RETURNS, "r['starts'].shape == (13,)")),
    ("cells/lengths differ", "q.group_cells(i64(3), 2, i64(4), 2)", ("ValueError", "same number of rows")),
    ("cells/negative count", "q.group_cells(i64(3), -1, i64(3), 2)", ("ValueError", "must not be negative")),
    ("cells/product past int64", "q.group_cells(i64(3), 2**40, i64(3), 2**40)", ("ValueError", "too large")),
    ("cells/product past memory", "q.group_cells(i64(3), 2**31, i64(3), 2**31)", ("ValueError", "too large|memory")),
    ("cells/one huge count", "q.group_cells(i64(3), 2**50, i64(3), 0)", ("ValueError", "memory")),
    ("cells/count past int", "q.group_cells(i64(3), 2**70, i64(3), 1)", ("TypeError", "incompatible function arguments")),
    ("cells/count as text", "q.group_cells(i64(3), '2', i64(3), 2)", ("TypeError", "incompatible function arguments")),
    ("cells/float codes", "q.group_cells(f64(3), 2, i64(3), 2)", ("TypeError", "incompatible function arguments")),
    ("cells/short targets", "q.group_cells(i64(3), 2, i64(3), 2, y=f64(2), pred=f64(2))",
     ("ValueError", "one value per row")),
    # --- leaf_hamming ---------------------------------------------------------------------
    ("leaf/no rows", "q.leaf_hamming(i32(0, 3), i32(4, 3), n_threads=T)", (RETURNS, "r.shape == (0, 4)")),
    ("leaf/one row", "q.leaf_hamming(i32(1, 3), i32(1, 3), n_threads=T)", (RETURNS, "r.tolist() == [[0.0]]")),
    ("leaf/extreme ids", "q.leaf_hamming(np.array([[-2**31, 2**31 - 1]], np.int32), np.array([[2**31 - 1, 2**31 - 1]], np.int32), n_threads=T)",
     (RETURNS, "r.tolist() == [[0.5]]")),
    ("leaf/trees differ", "q.leaf_hamming(i32(2, 3), i32(2, 4), n_threads=T)", ("ValueError", "same number of trees")),
    ("leaf/no trees", "q.leaf_hamming(i32(2, 0), i32(2, 0), n_threads=T)", ("ValueError", "at least one tree")),
    ("leaf/int64", "q.leaf_hamming(i64(2, 3), i32(2, 3), n_threads=T)", ("TypeError", "incompatible function arguments")),
    ("leaf/not contiguous", "q.leaf_hamming(i32(3, 2).T, i32(2, 3), n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    ("leaf/output past memory", "q.leaf_hamming(i32(10**5, 1), i32(10**6, 1), n_threads=T)", ("ValueError", "memory")),
    ("leaf/zero threads", "q.leaf_hamming(i32(2, 3), i32(2, 3), n_threads=-1)", ("ValueError", "n_threads")),
    # --- leaf_cooccurrence_topk ----------------------------------------------------------
    ("topk/no rows", "q.leaf_cooccurrence_topk(i32(0, 3), i32(4, 3), 2, n_threads=T)",
     (RETURNS, "r[0].shape == r[1].shape == (0, 2)")),
    ("topk/no reference rows", "q.leaf_cooccurrence_topk(i32(3, 3), i32(0, 3), 2, n_threads=T)",
     (RETURNS, "r[0].shape == (3, 0)")),
    ("topk/k zero", "q.leaf_cooccurrence_topk(i32(3, 3), i32(4, 3), 0, n_threads=T)", (RETURNS, "r[0].shape == (3, 0)")),
    ("topk/k past the rows", "q.leaf_cooccurrence_topk(i32(2, 3), i32(4, 3), 10**12, n_threads=T)",
     (RETURNS, "r[0].tolist() == [[0, 1, 2, 3]] * 2 and r[1].tolist() == [[3] * 4] * 2")),
    ("topk/extreme ids", "q.leaf_cooccurrence_topk(np.array([[-2**31, 2**31 - 1]], np.int32), np.array([[0, 0], [2**31 - 1, 2**31 - 1]], np.int32), 1, n_threads=T)",
     (RETURNS, "r[0].tolist() == [[1]] and r[1].tolist() == [[1]]")),
    ("topk/negative k", "q.leaf_cooccurrence_topk(i32(2, 3), i32(2, 3), -1, n_threads=T)", ("ValueError", "must not be negative")),
    ("topk/float k", "q.leaf_cooccurrence_topk(i32(2, 3), i32(2, 3), 1.0, n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    ("topk/trees differ", "q.leaf_cooccurrence_topk(i32(2, 3), i32(2, 4), 1, n_threads=T)", ("ValueError", "same number of trees")),
    ("topk/no trees", "q.leaf_cooccurrence_topk(i32(2, 0), i32(2, 0), 1, n_threads=T)", ("ValueError", "at least one tree")),
    ("topk/no trees, k zero", "q.leaf_cooccurrence_topk(i32(2, 0), i32(2, 0), 0, n_threads=T)", ("ValueError", "at least one tree")),
    ("topk/int64", "q.leaf_cooccurrence_topk(i32(2, 3), i64(2, 3), 1, n_threads=T)", ("TypeError", "incompatible function arguments")),
    ("topk/not contiguous", "q.leaf_cooccurrence_topk(i32(3, 2).T, i32(2, 3), 1, n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    ("topk/output past memory", "q.leaf_cooccurrence_topk(i32(10**6, 1), i32(10**6, 1), 10**6, n_threads=T)",
     ("ValueError", "memory")),
    ("topk/zero threads", "q.leaf_cooccurrence_topk(i32(2, 3), i32(2, 3), 1, n_threads=0)", ("ValueError", "n_threads")),
    # --- association_pairs ----------------------------------------------------------------
    ("assoc/no rows", "q.association_pairs(f64(2, 0), i64(1, 0), span(0, 0, 1, 1, 0, 1, 2, 0, 0).reshape(3, 3), n_threads=T)",
     (RETURNS, "r[0].shape == (3,)")),
    ("assoc/one row", "q.association_pairs(f64(2, 1), i64(1, 1), span(0, 0, 1, 1, 0, 1, 2, 0, 0).reshape(3, 3), n_threads=T)",
     (RETURNS, "r[1].shape == (3, 2)")),
    ("assoc/nan and inf", "q.association_pairs(np.array([[np.nan, 1, 2, np.inf], [-np.inf, 0, np.nan, 1]]), i64(1, 4), span(0, 0, 1, 1, 0, 1, 0, 1, 0).reshape(3, 3), n_threads=T)",
     (RETURNS, "r[0].shape == (3,)")),
    ("assoc/pairs shape", "q.association_pairs(f64(2, 4), i64(1, 4), i64(1, 2), n_threads=T)", ("ValueError", r"shape \(m, 3\)")),
    ("assoc/rows differ", "q.association_pairs(f64(2, 4), i64(1, 5), span(0, 0, 1).reshape(1, 3), n_threads=T)",
     ("ValueError", "same number of rows")),
    ("assoc/unknown kind", "q.association_pairs(f64(2, 4), i64(1, 4), span(7, 0, 1).reshape(1, 3), n_threads=T)",
     ("ValueError", "pair kind")),
    ("assoc/negative column", "q.association_pairs(f64(2, 4), i64(1, 4), span(0, -1, 1).reshape(1, 3), n_threads=T)",
     ("ValueError", "out of range")),
    ("assoc/huge column", "q.association_pairs(f64(2, 4), i64(1, 4), span(2, 0, 2**62).reshape(1, 3), n_threads=T)",
     ("ValueError", "out of range")),
    ("assoc/codes out of range", "q.association_pairs(f64(2, 4), np.array([[0, 1, 2, 9]]), span(2, 0, 0).reshape(1, 3), n_threads=T)",
     ("ValueError", "factor codes")),
    ("assoc/int32 pairs", "q.association_pairs(f64(2, 4), i64(1, 4), span(0, 0, 1).reshape(1, 3).astype(np.int32), n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    ("assoc/not contiguous", "q.association_pairs(np.asfortranarray(f64(2, 4)), i64(1, 4), span(0, 0, 1).reshape(1, 3), n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    # --- tree_path_sums -------------------------------------------------------------------
    ("paths/no rows", "paths(f32(0, 1))", (RETURNS, "r.shape == (0,)")),
    ("paths/nan and inf rows", "paths(np.array([[np.nan], [np.inf], [-np.inf]], np.float32))",
     (RETURNS, "r.tolist() == [4.0, 4.0, 3.0]")),
    ("paths/no trees", "q.tree_path_sums([], [], [], [], [], f32(2, 1), n_threads=T)", (RETURNS, "r.tolist() == [0.0, 0.0]")),
    ("paths/empty tree", "q.tree_path_sums([i64(0)], [i64(0)], [i64(0)], [f64(0)], [f64(0)], f32(2, 1), n_threads=T)",
     ("ValueError", "at least one node")),
    ("paths/cycle", "paths(f32(2, 1), {0: span(0, -1, -1)})", ("ValueError", "after their parent")),
    ("paths/huge child", "paths(f32(2, 1), {1: span(2**62, -1, -1)})", ("ValueError", "inside the tree")),
    ("paths/feature past the columns", "paths(f32(2, 0))", ("ValueError", "feature out of range")),
    ("paths/node arrays differ", "paths(f32(2, 1), {3: f64(2)})", ("ValueError", "one entry per node")),
    ("paths/tree lists differ", "q.tree_path_sums(*stump()[:4], [], f32(2, 1), n_threads=T)", ("ValueError", "one array per tree")),
    ("paths/float64 rows", "paths(f64(2, 1))", ("TypeError", "incompatible function arguments")),
    ("paths/rows not contiguous", "paths(f32(2, 3).T)", ("TypeError", "incompatible function arguments")),
    ("paths/int32 children", "paths(f32(2, 1), {0: np.array([1, -1, -1], np.int32)})",
     ("TypeError", "incompatible function arguments")),
    # --- functional-ANOVA unwrapping -----------------------------------------------------
    ("flat/no trees", "flat(dict(feature=i64(0), threshold=f64(0), children_left=i64(0), children_right=i64(0), "
     "value=f64(0), tree_offsets=span(0), roots=i64(0), scale=f64(0)))", (RETURNS, "len(r['value']) == 0")),
    ("flat/cycle", "flat(dict(children_left=span(0, -1, -1)))", ("ValueError", "reached twice")),
    ("flat/huge child", "flat(dict(children_right=span(2**62, -1, -1)))", ("ValueError", "outside its tree")),
    ("flat/offsets past the nodes", "flat(dict(tree_offsets=span(0, 2**62)))", ("ValueError", "tree offsets")),
    ("flat/decreasing offsets", "flat(dict(tree_offsets=span(0, 3, 1), roots=span(0, 0), scale=np.ones(2)))",
     ("ValueError", "tree offsets")),
    ("flat/feature past the columns", "flat(n_features=0)", ("ValueError", "out of range")),
    ("flat/nan threshold", "flat(dict(threshold=np.array([np.nan, 0, 0])))", ("ValueError", "missing threshold")),
    ("flat/int32 features", "flat(dict(feature=np.array([0, -2, -2], np.int32)))",
     ("TypeError", "incompatible function arguments")),
    ("flat/a deep chain", "flat(dict(feature=np.r_[np.zeros(100000, np.int64), [-2, -2]], threshold=f64(100002), "
     "children_left=np.r_[np.arange(1, 100001), [-1, -1]], children_right=np.r_[np.full(100000, 100001), [-1, -1]], "
     "value=f64(100002), tree_offsets=span(0, 100002)))", ("ValueError", "reached twice")),
    ("oblivious/leaf count", "q.fanova_flatten_oblivious(span(0), f64(1), span(0, 1), f64(3), span(0, 3), n_threads=T)",
     ("ValueError", "only symmetric trees")),
    ("oblivious/offsets past the leaves",
     "q.fanova_flatten_oblivious(span(0), f64(1), span(0, 1), f64(2), span(0, 5), n_threads=T)",
     ("ValueError", "leaf_offsets must end")),
    ("oblivious/sixty-four splits",
     "q.fanova_flatten_oblivious(i64(64), f64(64), span(0, 64), f64(1), span(0, 1), n_threads=T)",
     ("ValueError", "only symmetric trees")),
    ("leaves/none", "leaves([], [0], [], [], [])", (RETURNS, "r[0] == [] and r[2] == 0")),
    ("leaves/offsets short", "leaves([1.0], [0], [], [], [])", ("ValueError", "one entry per leaf")),
    ("leaves/offsets past the bounds", "leaves([1.0], [0, 5], [0], [0.0], [1.0])", ("ValueError", "leaf offsets")),
    ("leaves/nan bound", "leaves([1.0], [0, 1], [0], [np.nan], [1.0])", ("ValueError", "must not be missing")),
    ("leaves/negative feature", "leaves([1.0], [0, 1], [-1], [0.0], [1.0])", ("ValueError", "feature indices")),
    ("leaves/a table past memory", "leaves([1.0] * 4096, list(range(0, 4 * 4097, 4)), [0, 1, 2, 3] * 4096, "
     "[-np.inf] * 4 * 4096, [float(k) for k in range(4096) for _ in range(4)])", ("ValueError", "an effect table")),
    ("impurity/no axes", "q.fanova_fibre_impurity(np.array(1.0), n_threads=T)", (RETURNS, "r == -np.inf")),
    ("impurity/empty axis", "q.fanova_fibre_impurity(f64(0, 3), n_threads=T)", ("ValueError", "at least one cell")),
    ("impurity/weights of another shape", "q.fanova_fibre_impurity(f64(2, 2), f64(2, 3), n_threads=T)",
     ("ValueError", "shape of the table")),
    ("sweep/read-only table", "q.fanova_purify_sweep(np.broadcast_to(f64(1), (2, 2)), [f64(2), f64(2)], n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    ("sweep/marginal shape", "q.fanova_purify_sweep(f64(2, 3), [f64(3), f64(3)], n_threads=T)",
     ("ValueError", "marginal table 1")),
    ("purify/no sweeps allowed", "q.fanova_purify_repeated(np.eye(2), None, 1e-5, 0, n_threads=T)",
     ("ValueError", "max_sweeps")),
    ("purify/nan table", "q.fanova_purify_repeated(np.array([[np.nan, 1.0], [2.0, 3.0]]), n_threads=T)",
     (RETURNS, "np.isnan(r[1][0, 0]) and r[0][0].tolist() == [0.0, 0.0]")),
    ("lookup/no rows", "look(f64(0, 2), [1], [[-np.inf, 0, np.inf]], [1, 2])", (RETURNS, "r.shape == (0,)")),
    ("lookup/feature past the columns", "look(f64(3, 2), [2], [[-np.inf, 0, np.inf]], [1, 2])",
     ("ValueError", "outside the 2 columns")),
    ("lookup/huge feature", "look(f64(3, 2), [2**62], [[-np.inf, 0, np.inf]], [1, 2])", ("ValueError", "outside")),
    ("lookup/descending edges", "look(f64(3, 2), [0], [[-np.inf, 1, 0, np.inf]], [1, 2, 3])",
     ("ValueError", "edges must ascend")),
    ("lookup/table too small", "look(f64(3, 2), [0], [[-np.inf, 0, 1, np.inf]], [1, 2])", ("ValueError", "one cell fewer")),
    ("lookup/one edge", "look(f64(3, 2), [0], [[np.inf]], [])", ("ValueError", "at least two edges")),
    ("lookup/float32 rows", "look(np.zeros((3, 2), np.float32), [0], [[-np.inf, 0, np.inf]], [1, 2])",
     ("TypeError", "incompatible function arguments")),
    ("lookup/tables of different rows",
     "q.fanova_lookup_sum(f64(3, 2), [(span(0), [np.array([-np.inf, np.inf])], f64(1), False), "
     "(span(5), [np.array([-np.inf, np.inf])], f64(1), True)], n_threads=T)", ("ValueError", "outside")),
    # --- GLM trees ---------------------------------------------------------------------
    ("glm/no rows", "search(rows=i64(0))", (RETURNS, "r.shape == (3, 6) and np.isnan(r[:, 0]).all()")),
    ("glm/no features", "search(features=i64(0))", (RETURNS, "r.shape == (0, 6)")),
    ("glm/row past the data", "search(rows=span(0, 30))", ("ValueError", "outside the 30 training rows")),
    ("glm/negative row", "search(rows=span(-1, 2))", ("ValueError", "outside the 30 training rows")),
    ("glm/feature past the columns", "search(features=span(3))", ("ValueError", "outside the 3 columns")),
    ("glm/nan feature", "search(X=np.where(gx > 1, np.nan, gx))", ("ValueError", "missing or infinite")),
    ("glm/nan target", "search(y=np.full(30, np.nan))", (RETURNS, "np.isnan(r[:, 0]).all()")),
    ("glm/zero grid", "search(grid=0)", ("ValueError", "at least one point")),
    ("glm/huge grid and leaf", "search(grid=2**62, leaf=-2**62)", (RETURNS, "r.shape == (3, 6)")),
    ("glm/short target", "search(y=f64(29))", ("ValueError", "one value per row")),
    ("glm/custom without offsets", "search(custom_values=f64(2))", ("ValueError", "come together")),
    ("glm/custom offsets past the values",
     "search(custom_values=f64(2), custom_offsets=span(0, 1, 1, 5))", ("ValueError", "must end at")),
    ("glm/custom nan value", "search(custom_values=np.array([np.nan, 0.0, 0.1]), custom_offsets=span(0, 1, 2, 3))",
     (RETURNS, "np.isnan(r[0, 0]) and not np.isnan(r[1, 2])")),
    ("glm/orders of another shape", "search(orders=i64(3, 29))", ("ValueError", "one row per searched feature")),
    ("glm/orders repeat a row", "search(orders=i64(3, 30))", ("ValueError", "exactly once")),
    ("glm/orders not ascending", "search(orders=np.tile(grows, (3, 1)))", ("ValueError", "ascending")),
    ("glm/orders past the data", "search(orders=np.full((3, 30), 2**62))", ("ValueError", "exactly once")),
    ("glm/float32 rows", "search(X=gx.astype(np.float32))", ("TypeError", "incompatible function arguments")),
    ("glm/rank past the data", "q.glmtree_rank_columns(gx, span(31), gfeat, n_threads=T)",
     ("ValueError", "outside the 30 training rows")),
    ("glm/rank nan", "q.glmtree_rank_columns(np.full((3, 2), np.inf), span(0, 1), span(0), n_threads=T)",
     ("ValueError", "missing or infinite")),
    ("glm/side order repeats", "q.glmtree_side_losses(gx, gy, gw, grows, i64(30), span(3), n_threads=T)",
     ("ValueError", "exactly once")),
    ("glm/side position at the end", "q.glmtree_side_losses(gx, gy, gw, grows, grows, span(30), n_threads=T)",
     ("ValueError", "leaves a side without rows")),
    ("glm/positions unsorted", "q.glmtree_grid_positions(np.array([2.0, 1.0]), 5, 1)", ("ValueError", "sorted")),
    ("glm/positions of nothing", "q.glmtree_grid_positions(f64(0), 5, 1)", (RETURNS, "r.shape == (0,)")),
    ("glm/forest of no trees", "forest(change=dict(feature=i64(0), threshold=f64(0), left=i64(0), right=i64(0), "
     "leaf=i64(0), tree_offsets=span(0), tree_weight=f64(0)))", (RETURNS, "(r == 0).all()")),
    ("glm/forest child before parent", "forest(change=dict(left=span(0, -1, -1)))", ("ValueError", "after their parent")),
    ("glm/forest child past the tree", "forest(change=dict(right=span(2**62, -1, -1)))", ("ValueError", "after their parent")),
    ("glm/forest leaf past the models", "forest(change=dict(leaf=span(-1, 0, 2)))", ("ValueError", "outside the 2 leaf")),
    ("glm/forest feature past the columns", "forest(change=dict(feature=span(3, -2, -2)))", ("ValueError", "outside the 3")),
    ("glm/forest offsets short", "forest(change=dict(tree_offsets=span(0, 2)))", ("ValueError", "must end at")),
    ("glm/forest of other width", "forest(change=dict(coef=f64(2, 2)))", ("ValueError", "X has 3 features")),
    ("glm/forest nan rows", "forest(X=np.full((2, 3), np.nan))", (RETURNS, "(r == 0).all()")),
    ("glm/path of no tree", "q.glmtree_decision_path(gx, i64(0), f64(0), i64(0), i64(0), i64(0), span(0), f64(0, 3), "
     "f64(0), f64(0), f64(0), n_threads=T)", ("ValueError", "needs a tree")),
    ("soft/group past the groups", "soft(dict(term_group=span(1)))", ("ValueError", "gate group 1 of 1")),
    ("soft/column past the columns", "soft(dict(term_b=span(3)))", ("ValueError", "outside the 3 columns")),
    ("soft/gate column past the columns", "soft(dict(gate_column=span(-1)))", ("ValueError", "outside the 3 columns")),
    ("soft/zero temperature", "soft(dict(temperature=f64(1)))", ("ValueError", "must be positive")),
    ("soft/offsets past the segments", "soft(dict(segment_offsets=span(0, 3)))", ("ValueError", "must end at")),
    ("soft/output past the outputs", "soft(dict(term_output=span(1)))", ("ValueError", "output 1 of 1")),
    ("soft/no terms", "soft(dict(term_group=i64(0), term_a=i64(0), term_b=i64(0), divisor=f64(0, 3), "
     "term_output=i64(0)))", (RETURNS, "(r == 0).all()")),
    ("threads/glm search", "search(n_threads=0)", ("ValueError", "n_threads")),
    ("threads/glm forest", "forest(n_threads=2000)", ("ValueError", "n_threads")),
    ("threads/soft", "soft(n_threads=0)", ("ValueError", "n_threads")),
    # --- mst_edges ------------------------------------------------------------------------
    ("mst/no points", "l.mst_edges(f64(0, 2), n_threads=T)", (RETURNS, "r.shape == (0, 2)")),
    ("mst/one point", "l.mst_edges(f64(1, 2), n_threads=T)", (RETURNS, "r.shape == (0, 2)")),
    ("mst/equal points", "l.mst_edges(f64(500, 2), n_threads=T)", (RETURNS, "r.shape == (0, 2)")),
    ("mst/nan", "l.mst_edges(np.array([[0, 1], [np.nan, 2.0]]), n_threads=T)", ("ValueError", "finite")),
    ("mst/inf", "l.mst_edges(np.array([[0, 1], [np.inf, 2.0]]), n_threads=T)", ("ValueError", "finite")),
    ("mst/no coordinates", "l.mst_edges(f64(5, 0), n_threads=T)", ("ValueError", "at least one coordinate")),
    ("mst/float32", "l.mst_edges(np.zeros((3, 2), np.float32), n_threads=T)", ("TypeError", "incompatible function arguments")),
    ("mst/one-dimensional", "l.mst_edges(f64(5), n_threads=T)", ("TypeError", "incompatible function arguments")),
    # --- chain_groups ---------------------------------------------------------------------
    ("chain/nothing", "l.chain_groups(i64(0, 2), i64(0), f64(0, 2))", (RETURNS, "r == {}")),
    ("chain/cycle without free end", "l.chain_groups(span(0, 1, 1, 2, 2, 0).reshape(3, 2), span(2, 2, 2), f64(3, 2))",
     (RETURNS, "r == {}")),
    ("chain/degree too small on a cycle",
     "l.chain_groups(span(3, 0, 0, 1, 1, 2, 2, 0).reshape(4, 2), span(2, 2, 2, 1), f64(4, 2))",
     ("ValueError", "degree must count")),
    ("chain/degree too large", "l.chain_groups(span(0, 1).reshape(1, 2), span(1, 5), f64(2, 2))",
     ("ValueError", "degree must count")),
    ("chain/end out of range", "l.chain_groups(span(0, 2).reshape(1, 2), span(1, 1), f64(2, 2))", ("ValueError", "out of range")),
    ("chain/negative end", "l.chain_groups(span(-1, 1).reshape(1, 2), span(1, 1), f64(2, 2))", ("ValueError", "out of range")),
    ("chain/three columns", "l.chain_groups(i64(1, 3), span(1, 1), f64(2, 2))", ("ValueError", "two columns")),
    ("chain/coordinates missing", "l.chain_groups(span(0, 1).reshape(1, 2), span(1, 1), f64(1, 2))",
     ("ValueError", "one coordinate pair per point")),
    ("chain/coordinate list of numbers", "l.chain_groups(span(0, 1).reshape(1, 2), span(1, 1), [1, 2])",
     ("TypeError", "indexing|subscriptable")),
    ("chain/short coordinate pair", "l.chain_groups(span(0, 1).reshape(1, 2), span(1, 1), [[1], [2]])",
     ("IndexError", "")),
    # --- leaf_vocabulary / leaf_membership / comembership ------------------------------
    ("vocab/no rows", "q.leaf_vocabulary(i64(0, 3), n_threads=T)", (RETURNS, "r['offsets'].tolist() == [0, 0, 0, 0]")),
    ("vocab/no trees", "q.leaf_vocabulary(i64(4, 0), n_threads=T)", (RETURNS, "r['offsets'].tolist() == [0]")),
    ("vocab/extreme ids", "q.leaf_vocabulary(np.array([[-2**63], [2**63 - 1]]), n_threads=T)",
     (RETURNS, "r['values'].tolist() == [-2**63, 2**63 - 1]")),
    ("vocab/int32", "q.leaf_vocabulary(i32(2, 2), n_threads=T)", ("TypeError", "incompatible function arguments")),
    ("vocab/not contiguous", "q.leaf_vocabulary(i64(3, 2).T, n_threads=T)", ("TypeError", "incompatible function arguments")),
    ("member/unseen ids", "q.leaf_membership(span(5, 9).reshape(1, 2), span(5, 6), span(0, 1, 2), n_threads=T)",
     (RETURNS, "r['indices'].tolist() == [0] and r['indptr'].tolist() == [0, 1]")),
    ("member/offsets length", "q.leaf_membership(i64(2, 2), span(0, 0), span(0, 1), n_threads=T)",
     ("ValueError", "one entry per tree")),
    ("member/offsets past values", "q.leaf_membership(i64(2, 1), span(0), span(0, 5), n_threads=T)",
     ("ValueError", "offsets must end")),
    ("member/offsets going back", "q.leaf_membership(i64(2, 2), span(0, 1), span(0, 2, 1), n_threads=T)",
     ("ValueError", "must not decrease")),
    ("member/offsets not from zero", "q.leaf_membership(i64(2, 1), span(0, 1), span(1, 2), n_threads=T)",
     ("ValueError", "start at 0")),
    ("member/unsorted values", "q.leaf_membership(i64(2, 1), span(3, 1), span(0, 2), n_threads=T)",
     ("ValueError", "ascending")),
    ("comemb/no rows", "q.comembership(span(0), i64(0), span(0, 1), span(2), 3, 2.0, n_threads=T)",
     (RETURNS, "r.shape == (0, 1) and r.dtype == np.float32")),
    ("comemb/no columns", "q.comembership(span(0, 0), i64(0), span(0, 0, 0), i64(0), 0, 1.0, n_threads=T)",
     (RETURNS, "r.tolist() == [[0.0, 0.0]]")),
    ("comemb/column out of range", "q.comembership(span(0, 1), span(3), span(0, 1), span(0), 3, 1.0, n_threads=T)",
     ("ValueError", "a_indices holds a column out of range")),
    ("comemb/negative column", "q.comembership(span(0, 1), span(0), span(0, 1), span(-1), 3, 1.0, n_threads=T)",
     ("ValueError", "b_indices holds a column out of range")),
    ("comemb/indptr going back", "q.comembership(span(0, 2, 1), span(0, 1), span(0, 1), span(0), 3, 1.0, n_threads=T)",
     ("ValueError", "must not decrease")),
    ("comemb/indptr past indices", "q.comembership(span(0, 5), span(0), span(0, 1), span(0), 3, 1.0, n_threads=T)",
     ("ValueError", "must end at")),
    ("comemb/indptr empty", "q.comembership(i64(0), i64(0), span(0), i64(0), 3, 1.0, n_threads=T)",
     ("ValueError", "one entry per row")),
    ("comemb/zero trees", "q.comembership(span(0, 1), span(0), span(0, 1), span(0), 3, 0.0, n_threads=T)",
     ("ValueError", "number of trees")),
    ("comemb/nan trees", "q.comembership(span(0, 1), span(0), span(0, 1), span(0), 3, float('nan'), n_threads=T)",
     ("ValueError", "number of trees")),
    ("comemb/huge columns", "q.comembership(span(0, 1), span(0), span(0, 1), span(0), 2**62, 1.0, n_threads=T)",
     ("ValueError", "memory|too large")),
    ("comemb/output past memory", "q.comembership(i64(10**6 + 1), i64(0), i64(10**6 + 1), i64(0), 1, 1.0, n_threads=T)",
     ("ValueError", "memory")),
    ("comemb/int32 indices", "q.comembership(span(0, 1), np.zeros(1, np.int32), span(0, 1), span(0), 3, 1.0, n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    # --- fanova_backfit --------------------------------------------------------------------
    ("backfit/no features", "fb(f64(4), i64(0, 4), i64(0), i64(0, 2))",
     (RETURNS, "r['mains'].shape == (0,) and r['sweeps'] == 1")),
    ("backfit/one bin", "fb(f64(4), i64(1, 4), span(1), i64(0, 2))", (RETURNS, "r['mains'].tolist() == [0.0]")),
    ("backfit/nan responses", "fb(np.full(4, np.nan), i64(1, 4), span(2), i64(0, 2))", (RETURNS, "r['mains'].shape == (2,)")),
    ("backfit/no rows", "fb(f64(0), i64(1, 0), span(2), i64(0, 2))", ("ValueError", "at least one reference row")),
    ("backfit/bin out of range", "fb(f64(3), span(0, 1, 2).reshape(1, 3), span(2), i64(0, 2))",
     ("ValueError", "bin index out of range")),
    ("backfit/negative bin", "fb(f64(3), span(0, -1, 0).reshape(1, 3), span(2), i64(0, 2))",
     ("ValueError", "bin index out of range")),
    ("backfit/no bins", "fb(f64(3), i64(1, 3), span(0), i64(0, 2))", ("ValueError", "at least one bin")),
    ("backfit/bins columns", "fb(f64(3), i64(1, 4), span(2), i64(0, 2))", ("ValueError", "one column per response")),
    ("backfit/bin counts", "fb(f64(3), i64(2, 3), span(2), i64(0, 2))", ("ValueError", "one entry per row of bins")),
    ("backfit/pair shape", "fb(f64(3), i64(2, 3), span(2, 2), i64(1, 3))", ("ValueError", r"shape \(pairs, 2\)")),
    ("backfit/pair out of range", "fb(f64(3), i64(2, 3), span(2, 2), span(0, 5).reshape(1, 2))",
     ("ValueError", "feature positions in range")),
    ("backfit/huge pair system", "fb(f64(3), i64(2, 3), span(10**5, 10**5), span(0, 1).reshape(1, 2))",
     ("ValueError", "memory|too large")),
    ("backfit/negative sweeps", "fb(f64(3), i64(1, 3), span(2), i64(0, 2), iters=-1)", ("ValueError", "must not be negative")),
    ("backfit/nan strength", "fb(f64(3), i64(1, 3), span(2), i64(0, 2), sm=float('nan'))", ("ValueError", "finite")),
    ("backfit/empty bin without ridge", "fb(f64(3), i64(1, 3), span(2), i64(0, 2), eps=0.0)",
     ("ValueError", "singular")),
    ("backfit/int responses", "fb(i64(3), i64(1, 3), span(2), i64(0, 2))", ("TypeError", "incompatible function arguments")),
    # --- a bad thread count is refused even when there is nothing to do -----------------
    ("threads/slice", "q.slice_columns_f64(f64(0, 4), f64(0), span(0), n_threads=0)", ("ValueError", "n_threads")),
    ("threads/group", "q.group_codes(i64(0, 4), i64(0), n_threads=2000)", ("ValueError", "n_threads")),
    ("threads/leaf", "q.leaf_hamming(i32(0, 3), i32(0, 3), n_threads=0)", ("ValueError", "n_threads")),
    ("threads/topk", "q.leaf_cooccurrence_topk(i32(0, 3), i32(0, 3), 0, n_threads=2000)", ("ValueError", "n_threads")),
    ("threads/association", "q.association_pairs(f64(0, 4), i64(0, 4), i64(0, 3), n_threads=-3)",
     ("ValueError", "n_threads")),
    ("threads/mst", "l.mst_edges(f64(1, 2), n_threads=0)", ("ValueError", "n_threads")),
    ("threads/paths", "paths(f32(0, 1), n_threads=0)", ("ValueError", "n_threads")),
    ("threads/vocabulary", "q.leaf_vocabulary(i64(0, 2), n_threads=0)", ("ValueError", "n_threads")),
    ("threads/membership", "q.leaf_membership(i64(0, 1), span(0), span(0, 1), n_threads=-1)", ("ValueError", "n_threads")),
    ("threads/comembership", "q.comembership(span(0), i64(0), span(0), i64(0), 1, 1.0, n_threads=0)",
     ("ValueError", "n_threads")),
    ("threads/flatten", "flat(n_threads=0)", ("ValueError", "n_threads")),
    ("threads/rearrange", "leaves([], [0], [], [], [], n_threads=0)", ("ValueError", "n_threads")),
    ("threads/purify", "q.fanova_purify_tables([], n_threads=0)", ("ValueError", "n_threads")),
    ("threads/lookup", "look(f64(0, 2), [1], [[-np.inf, np.inf]], [1.0], n_threads=5000)", ("ValueError", "n_threads")),
    ("threads/lookup missing", "q.fanova_lookup(f64(1, 1), span(0), [np.array([-np.inf, np.inf])], f64(1), False)",
     ("TypeError", "incompatible function arguments")),
    ("threads/backfit", "fb(f64(3), i64(1, 3), span(2), i64(0, 2), threads=0)", ("ValueError", "n_threads")),
    ("threads/not a number", "l.mst_edges(f64(1, 2), n_threads='2')", ("TypeError", "incompatible function arguments")),
    ("chain/float32 coordinates", "l.chain_groups(span(0, 1).reshape(1, 2), span(1, 1), np.zeros((2, 2), np.float32))",
     ("TypeError", "incompatible function arguments")),
    # --- stretch_route_leaves -------------------------------------------------------------
    ("route/no trees", "q.stretch_route_leaves(i64(3, 0), i64(0), span(0), n_threads=T)", (RETURNS, "r.shape == (3, 0)")),
    ("route/ids outside the table", "q.stretch_route_leaves(span(-5, 0, 1, 2**62).reshape(4, 1), span(3, 1), span(0, 2), n_threads=T)",
     (RETURNS, "r.ravel().tolist() == [0, 3, 1, 0]")),
    ("route/holes in the table", "q.stretch_route_leaves(span(0, 1).reshape(2, 1), span(-1, 4), span(0, 2), n_threads=T)",
     (RETURNS, "r.ravel().tolist() == [0, 4]")),
    ("route/more trees than columns", "q.stretch_route_leaves(i64(2, 1), span(0, 0), span(0, 1, 2), n_threads=T)",
     ("ValueError", "fewer than the 2 trees")),
    ("route/offsets past the table", "q.stretch_route_leaves(i64(2, 1), span(0, 0), span(0, 5), n_threads=T)",
     ("ValueError", "must end at")),
    ("route/offsets going back", "q.stretch_route_leaves(i64(2, 2), span(0), span(0, 3, 1), n_threads=T)",
     ("ValueError", "must not decrease")),
    ("route/offsets not from zero", "q.stretch_route_leaves(i64(2, 1), span(0, 0), span(1, 2), n_threads=T)",
     ("ValueError", "must start at 0")),
    ("route/no offsets", "q.stretch_route_leaves(i64(2, 1), span(0), i64(0), n_threads=T)",
     ("ValueError", "one entry per tree plus one")),
    ("route/float ids", "q.stretch_route_leaves(f64(2, 1), span(0), span(0, 1), n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    ("route/not contiguous", "q.stretch_route_leaves(i64(3, 2).T, span(0), span(0, 1), n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    # --- stretch_operator_matrix ----------------------------------------------------------
    ("operator/no leaves", "q.stretch_operator_matrix('C', 3, span(0), f64(0), f64(0), span(0), i64(0), f64(0))",
     (RETURNS, "r.shape == (3, 3) and not r.any()")),
    ("operator/zero covers", "q.stretch_operator_matrix('A', 2, span(0, 1), f64(1), f64(1), span(0, 1), span(1), span(1.0).astype(float))",
     (RETURNS, "not r.any()")),
    ("operator/unknown construction", "q.stretch_operator_matrix('Z', 2, span(0), f64(0), f64(0), span(0), i64(0), f64(0))",
     ("ValueError", "Unknown construction: Z")),
    ("operator/long construction", "q.stretch_operator_matrix('AB', 2, span(0), f64(0), f64(0), span(0), i64(0), f64(0))",
     ("ValueError", "Unknown construction: AB")),
    ("operator/feature out of range", "q.stretch_operator_matrix('B', 3, span(0, 1), np.ones(1), f64(1), span(0, 1), span(5), f64(1))",
     ("ValueError", "split feature 5 lies outside")),
    ("operator/negative feature", "q.stretch_operator_matrix('M', 3, span(0, 1), np.ones(1), f64(1), span(0, 1), span(-1), f64(1))",
     ("ValueError", "split feature -1 lies outside")),
    ("operator/path offsets short", "q.stretch_operator_matrix('C', 3, span(0, 1), np.ones(1), f64(1), span(0), i64(0), f64(0))",
     ("ValueError", "one entry per leaf plus one")),
    ("operator/path offsets past the steps", "q.stretch_operator_matrix('C', 3, span(0, 1), np.ones(1), f64(1), span(0, 4), span(1), f64(1))",
     ("ValueError", "must end at")),
    ("operator/tree offsets past the leaves", "q.stretch_operator_matrix('C', 3, span(0, 4), np.ones(1), f64(1), span(0, 0), i64(0), f64(0))",
     ("ValueError", "must end at")),
    ("operator/huge matrix", "q.stretch_operator_matrix('C', 2**20, span(0), f64(0), f64(0), span(0), i64(0), f64(0))",
     ("ValueError", "memory")),
    ("operator/matrix past int64", "q.stretch_operator_matrix('C', 2**40, span(0), f64(0), f64(0), span(0), i64(0), f64(0))",
     ("ValueError", "too large")),
    ("operator/negative size", "q.stretch_operator_matrix('C', -1, span(0), f64(0), f64(0), span(0), i64(0), f64(0))",
     ("ValueError", "must not be negative")),
    # --- stretch_decompose_rows -----------------------------------------------------------
    ("decompose/no rows", "q.stretch_decompose_rows(f64(0, 2), i64(0, 1), span(0, 2), f64(2, 2), f64(2), 0.0, contributions=True, n_threads=T)",
     (RETURNS, "r[0].shape == (0,) and r[1].shape == (0, 2)")),
    ("decompose/without contributions", "q.stretch_decompose_rows(f64(3, 2), i64(3, 1), span(0, 2), f64(2, 2), np.ones(2), 1.5, contributions=False, n_threads=T)",
     (RETURNS, "r[1] is None and r[2].tolist() == [2.5] * 3")),
    ("decompose/nan rows", "q.stretch_decompose_rows(np.full((2, 2), np.nan), i64(2, 1), span(0, 2), np.ones((2, 2)), f64(2), 0.0, contributions=True, n_threads=T)",
     (RETURNS, "np.isnan(r[2]).all()")),
    ("decompose/leaf outside the tree", "q.stretch_decompose_rows(f64(1, 2), span(5).reshape(1, 1), span(0, 2), f64(2, 2), f64(2), 0.0, contributions=True, n_threads=T)",
     ("ValueError", "leaf index 5 of row 0 in tree 0 lies outside the tree's 2 leaves")),
    ("decompose/negative leaf", "q.stretch_decompose_rows(f64(1, 2), span(-1).reshape(1, 1), span(0, 2), f64(2, 2), f64(2), 0.0, contributions=False, n_threads=T)",
     ("ValueError", "leaf index -1 of row 0")),
    ("decompose/slopes too wide", "q.stretch_decompose_rows(f64(1, 2), i64(1, 1), span(0, 2), f64(2, 3), f64(2), 0.0, contributions=True, n_threads=T)",
     ("ValueError", "one column per column of X")),
    ("decompose/regions rows", "q.stretch_decompose_rows(f64(1, 2), i64(2, 1), span(0, 2), f64(2, 2), f64(2), 0.0, contributions=True, n_threads=T)",
     ("ValueError", "one row per row of X")),
    ("decompose/offsets count", "q.stretch_decompose_rows(f64(1, 2), i64(1, 1), span(0, 1, 2), f64(2, 2), f64(2), 0.0, contributions=True, n_threads=T)",
     ("ValueError", "one entry per tree plus one")),
    ("decompose/offsets past the leaves", "q.stretch_decompose_rows(f64(1, 2), i64(1, 1), span(0, 5), f64(2, 2), f64(2), 0.0, contributions=True, n_threads=T)",
     ("ValueError", "must end at")),
    ("decompose/intercepts short", "q.stretch_decompose_rows(f64(1, 2), i64(1, 1), span(0, 2), f64(2, 2), f64(1), 0.0, contributions=True, n_threads=T)",
     ("ValueError", "one entry per leaf")),
    ("decompose/float32", "q.stretch_decompose_rows(np.zeros((1, 2), np.float32), i64(1, 1), span(0, 2), f64(2, 2), f64(2), 0.0, contributions=True, n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    # --- stretch_backfit_pass -------------------------------------------------------------
    ("backfit/small", "q.stretch_backfit_pass(Zs, regs, nl, ones6, ones6, 1.0, False, tree_preds=tp(), total=tp(6), n_threads=T)",
     (RETURNS, "r[0].shape == (15,) and r[1].shape == (2,) and np.isfinite(r[0]).all()")),
    ("backfit/empty leaves", "q.stretch_backfit_pass(Zs, regs, span(2, 40), ones6, ones6, 1.0, True, tree_preds=tp(), total=tp(6), n_threads=T)",
     (RETURNS, "r[0].shape == (126,) and np.isfinite(r[0]).all()")),
    ("backfit/no trees", "q.stretch_backfit_pass(Zs, i64(6, 0), i64(0), ones6, ones6, 1.0, False, tree_preds=tp(0, 6), total=tp(6), n_threads=T)",
     (RETURNS, "r[0].shape == (0,) and r[1].shape == (0,)")),
    ("backfit/nan rows", "q.stretch_backfit_pass(np.full((6, 2), np.nan), regs, nl, ones6, ones6, 1.0, False, tree_preds=tp(), total=tp(6), n_threads=T)",
     (RETURNS, "r[0].shape == (15,)")),
    ("backfit/leaf outside the tree", "q.stretch_backfit_pass(Zs, regs + 4, nl, ones6, ones6, 1.0, False, tree_preds=tp(), total=tp(6), n_threads=T)",
     ("ValueError", "leaf index 4 of row 0 in tree 0 lies outside the tree's 2 leaves")),
    ("backfit/tree without leaves", "q.stretch_backfit_pass(Zs, regs, span(0, 3), ones6, ones6, 1.0, False, tree_preds=tp(), total=tp(6), n_threads=T)",
     ("ValueError", "at least one leaf")),
    ("backfit/zero alpha", "q.stretch_backfit_pass(Zs, regs, nl, ones6, ones6, 0.0, False, tree_preds=tp(), total=tp(6), n_threads=T)",
     ("ValueError", "alpha must be a positive")),
    ("backfit/nan alpha", "q.stretch_backfit_pass(Zs, regs, nl, ones6, ones6, float('nan'), False, tree_preds=tp(), total=tp(6), n_threads=T)",
     ("ValueError", "alpha must be a positive")),
    ("backfit/negative weight", "q.stretch_backfit_pass(Zs, regs, nl, ones6, -ones6, 1.0, False, tree_preds=tp(), total=tp(6), n_threads=T)",
     ("ValueError", "finite and not negative")),
    ("backfit/zero weights", "q.stretch_backfit_pass(Zs, regs, nl, ones6, f64(6), 1.0, False, tree_preds=tp(), total=tp(6), n_threads=T)",
     ("ValueError", "add up to zero")),
    ("backfit/read-only predictions", "q.stretch_backfit_pass(Zs, regs, nl, ones6, ones6, 1.0, False, tree_preds=ro(tp()), total=tp(6), n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    ("backfit/float32 total", "q.stretch_backfit_pass(Zs, regs, nl, ones6, ones6, 1.0, False, tree_preds=tp(), total=np.zeros(6, np.float32), n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    ("backfit/predictions shape", "q.stretch_backfit_pass(Zs, regs, nl, ones6, ones6, 1.0, False, tree_preds=tp(2, 5), total=tp(6), n_threads=T)",
     ("ValueError", "one row per tree")),
    ("backfit/short total", "q.stretch_backfit_pass(Zs, regs, nl, ones6, ones6, 1.0, False, tree_preds=tp(), total=tp(5), n_threads=T)",
     ("ValueError", "one value per row of Z")),
    ("backfit/regions columns", "q.stretch_backfit_pass(Zs, regs[:, :1].copy(), nl, ones6, ones6, 1.0, False, tree_preds=tp(), total=tp(6), n_threads=T)",
     ("ValueError", "one column per tree")),
    ("backfit/huge leaf count", "q.stretch_backfit_pass(Zs, regs, span(2**40, 3), ones6, ones6, 1.0, False, tree_preds=tp(), total=tp(6), n_threads=T)",
     ("ValueError", "memory")),
    ("backfit/leaf count past int64", "q.stretch_backfit_pass(Zs, regs, span(2**62, 3), ones6, ones6, 1.0, False, tree_preds=tp(), total=tp(6), n_threads=T)",
     ("ValueError", "too large")),
    # --- stretch_local_ridge --------------------------------------------------------------
    ("local/small", "q.stretch_local_ridge(Zs, ones6, nbr, half, 1.0, n_threads=T)",
     (RETURNS, "r.shape == (2, 3) and np.allclose(r[:, 0], 1.0)")),
    ("local/no neighbours", "q.stretch_local_ridge(Zs, ones6, i64(2, 0), f64(2, 0), 1.0, n_threads=T)",
     (RETURNS, "r.shape == (2, 3) and np.isfinite(r).all()")),
    ("local/degenerate system", "q.stretch_local_ridge(f64(6, 2), ones6, nbr, half, 0.0, n_threads=T)",
     (RETURNS, "np.allclose(r, [[1, 0, 0]] * 2)")),
    ("local/no queries", "q.stretch_local_ridge(Zs, ones6, i64(0, 2), f64(0, 2), 1.0, n_threads=T)", (RETURNS, "r.shape == (0, 3)")),
    ("local/neighbour out of range", "q.stretch_local_ridge(Zs, ones6, span(0, 9).reshape(1, 2), half[:1], 1.0, n_threads=T)",
     ("ValueError", "neighbour 9 of query row 0 lies outside the 6 training rows")),
    ("local/negative neighbour", "q.stretch_local_ridge(Zs, ones6, span(-1, 0).reshape(1, 2), half[:1], 1.0, n_threads=T)",
     ("ValueError", "neighbour -1 of query row 0")),
    ("local/no training rows", "q.stretch_local_ridge(f64(0, 2), f64(0), span(0).reshape(1, 1), half[:1, :1].copy(), 1.0, n_threads=T)",
     ("ValueError", "outside the 0 training rows")),
    ("local/negative weight", "q.stretch_local_ridge(Zs, ones6, nbr, -half, 1.0, n_threads=T)", ("ValueError", "must not be negative or NaN")),
    ("local/nan weight", "q.stretch_local_ridge(Zs, ones6, nbr, np.full((2, 2), np.nan), 1.0, n_threads=T)",
     ("ValueError", "must not be negative or NaN")),
    ("local/infinite rows", "q.stretch_local_ridge(np.full((6, 2), np.inf), ones6, nbr, half, 1.0, n_threads=T)",
     ("ValueError", "non-finite values")),
    ("local/nan lambda", "q.stretch_local_ridge(Zs, ones6, nbr, half, float('nan'), n_threads=T)", ("ValueError", "finite number")),
    ("local/weights shape", "q.stretch_local_ridge(Zs, ones6, nbr, f64(2, 3), 1.0, n_threads=T)", ("ValueError", "shape of neighbors")),
    ("local/short targets", "q.stretch_local_ridge(Zs, f64(5), nbr, half, 1.0, n_threads=T)", ("ValueError", "one value per training row")),
    ("local/int32 neighbours", "q.stretch_local_ridge(Zs, ones6, nbr.astype(np.int32), half, 1.0, n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    ("threads/route", "q.stretch_route_leaves(i64(0, 0), i64(0), span(0), n_threads=0)", ("ValueError", "n_threads")),
    ("threads/decompose", "q.stretch_decompose_rows(f64(0, 2), i64(0, 1), span(0, 2), f64(2, 2), f64(2), 0.0, contributions=True, n_threads=2000)",
     ("ValueError", "n_threads")),
    ("threads/backfit", "q.stretch_backfit_pass(Zs, i64(6, 0), i64(0), ones6, ones6, 1.0, False, tree_preds=tp(0, 6), total=tp(6), n_threads=0)",
     ("ValueError", "n_threads")),
    ("threads/local", "q.stretch_local_ridge(Zs, ones6, i64(0, 2), f64(0, 2), 1.0, n_threads=-1)", ("ValueError", "n_threads")),
    # --- relu_patterns / relu_region_lookup / relu_region_models / relu_region_scores ------
    ("relu/no rows", "q.relu_patterns(f64(0, 3), rw, rb, n_threads=T)", (RETURNS, "r.shape == (0, 1)")),
    ("relu/nan rows", "q.relu_patterns(np.full((2, 3), np.nan), rw, rb, n_threads=T)", (RETURNS, "r.tolist() == [[0], [0]]")),
    ("relu/zero pre-activation is on", "q.relu_patterns(f64(1, 3), rw, rb, n_threads=T)", (RETURNS, "r.tolist() == [[192]]")),
    ("relu/no hidden layer", "q.relu_patterns(f64(2, 3), [rw[0][:, :1].copy()], [rb[1]], n_threads=T)",
     (RETURNS, "r.shape == (2, 0)")),
    ("relu/wrong columns", "q.relu_patterns(f64(2, 4), rw, rb, n_threads=T)", ("ValueError", "takes 3 inputs where 4 arrive")),
    ("relu/chain broken", "q.relu_patterns(f64(2, 3), [rw[0], np.ones((3, 1), np.float32)], rb, n_threads=T)",
     ("ValueError", "layer 2 takes 3 inputs where 2 arrive")),
    ("relu/short bias", "q.relu_patterns(f64(2, 3), rw, [np.zeros(1, np.float32), rb[1]], n_threads=T)",
     ("ValueError", "bias of layer 1")),
    ("relu/lists differ", "q.relu_patterns(f64(2, 3), rw, rb[:1], n_threads=T)", ("ValueError", "one entry per layer")),
    ("relu/no layers", "q.relu_patterns(f64(2, 3), [], [], n_threads=T)", ("ValueError", "at least the output layer")),
    ("relu/two outputs", "q.relu_patterns(f64(2, 3), rw[:1], rb[:1], n_threads=T)", ("ValueError", "exactly one unit")),
    ("relu/empty layer", "q.relu_patterns(f64(2, 3), [f32(3, 0), f32(0, 1)], [f32(0), f32(1)], n_threads=T)",
     ("ValueError", "has no units")),
    ("relu/float64 weights", "q.relu_patterns(f64(2, 3), [w.astype(float) for w in rw], rb, n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    ("relu/not contiguous", "q.relu_patterns(np.asfortranarray(np.ones((2, 3))), rw, rb, n_threads=T)",
     ("TypeError", "incompatible function arguments")),
    ("relu/zero threads", "q.relu_patterns(f64(2, 3), rw, rb, n_threads=0)", ("ValueError", "n_threads")),
    ("lookup/widths differ", "q.relu_region_lookup(u8(3, 2), u8(1, 1))", ("ValueError", "as many bytes")),
    ("lookup/repeated known", "q.relu_region_lookup(u8(3, 1), u8(2, 1))", ("ValueError", "repeats an earlier one")),
    ("lookup/no rows", "q.relu_region_lookup(u8(0, 1), u8(0, 1))", (RETURNS, "r[0].shape == (0,) and r[1].shape == (0,)")),
    ("lookup/zero width", "q.relu_region_lookup(u8(3, 0), u8(0, 0))",
     (RETURNS, "r[0].tolist() == [0, 0, 0] and r[2].tolist() == [3]")),
    ("lookup/known zero width", "q.relu_region_lookup(u8(3, 0), u8(1, 0))", (RETURNS, "r[0].tolist() == [0, 0, 0] and r[1].size == 0")),
    ("lookup/int8 patterns", "q.relu_region_lookup(np.zeros((3, 1), np.int8), u8(0, 1))",
     ("TypeError", "incompatible function arguments")),
    ("models/bytes mismatch", "q.relu_region_models(u8(2, 3), rw, rb, n_threads=T)", ("ValueError", "takes 1 bytes, not 3")),
    ("models/no patterns", "q.relu_region_models(u8(0, 1), rw, rb, n_threads=T)", (RETURNS, "r[0].shape == (0, 3)")),
    ("models/nan weights", "q.relu_region_models(u8(1, 1) + 192, [np.full((3, 2), np.nan, np.float32), rw[1]], rb, n_threads=T)",
     (RETURNS, "np.isnan(r[0]).all() and r[1].shape == (1,)")),
    ("models/zero threads", "q.relu_region_models(u8(1, 1), rw, rb, n_threads=0)", ("ValueError", "n_threads")),
    ("scores/region out of range", "scores(region=span(0, 0, 5))", ("ValueError", "lies in region 5")),
    ("scores/negative region", "scores(region=span(0, -1, 0))", ("ValueError", "lies in region -1")),
    ("scores/model out of range", "scores(which=span(7))", ("ValueError", "region 7 has no model")),
    ("scores/labels not binary", "scores(y=np.full(3, 2.0), classification=True)", ("ValueError", "must be 0 or 1")),
    ("scores/zero weights", "scores(w=f64(3))", (RETURNS, "np.isnan(r[0]).all() and np.isnan(r[1]).all()")),
    ("scores/nan rows", "scores(X=np.full((3, 2), np.nan), y=span(0, 1, 1).astype(float), classification=True)",
     (RETURNS, "np.isnan(r[0]).all() and np.isnan(r[1]).all()")),
    ("scores/infinite scores", "scores(X=np.array([[np.inf, 0], [-np.inf, 0], [0, 0]]), coef=np.ones((2, 2)), "
     "y=span(1, 0, 1).astype(float), classification=True)", (RETURNS, "r[1].tolist() == [1.0, 1.0]")),
    ("scores/coef columns", "scores(coef=f64(2, 3))", ("ValueError", "one column per column of X")),
    ("scores/short targets", "scores(y=f64(2))", ("ValueError", "one value per row")),
    ("scores/short intercept", "scores(icpt=f64(1))", ("ValueError", "one value per model")),
    ("scores/no rows", "q.relu_region_scores(f64(0, 2), f64(0), f64(0), i64(0), f64(1, 2), f64(1), span(0), "
     "classification=True, n_threads=T)", (RETURNS, "np.isnan(r[0]).all()")),
    ("scores/zero threads", "scores(n_threads=0)", ("ValueError", "n_threads")),
]

_CHILD = """
import json
{helpers}
for line in sys.stdin:
    case_id, call, check = json.loads(line)
    print(json.dumps({{"start": case_id}}), flush=True)
    outcome = {{"id": case_id}}
    try:
        r = eval(call)
        outcome["raised"] = None
        outcome["check"] = bool(eval(check)) if check else None
    except Exception as error:
        outcome["raised"] = type(error).__name__
        outcome["message"] = str(error)
    print(json.dumps(outcome), flush=True)
"""


@pytest.fixture(scope="module")
def outcomes(native_prelude, run_child):
    source = native_prelude + _CHILD.format(helpers=_HELPERS)
    pending = [(case_id, call, expected[1] if expected[0] == RETURNS else "") for case_id, call, expected in CASES]
    found = {}
    while pending:
        stdin = "".join(json.dumps(case) + "\n" for case in pending)
        # Sanitizer builds run slowly; a hang is a hang all the same.
        code, stdout, stderr = run_child(source, stdin=stdin, env={"QUORLIN_NUM_THREADS": "2"}, timeout=180)
        started = None
        for line in stdout.splitlines():
            record = json.loads(line)
            if "start" in record:
                started = record["start"]
            else:
                found[record["id"]] = record
                started = None
        if started is None:
            if code != 0:  # died outside any case (while loading, say)
                raise AssertionError(f"the child process failed (exit {code}):\n{stderr[-3000:]}")
            break
        reason = "hung" if code is None else f"crashed (exit {code})"
        found[started] = {"id": started, "crashed": f"{reason}:\n{stderr[-3000:]}"}
        done = set(found)
        pending = [case for case in pending if case[0] not in done]
    return found


@pytest.mark.parametrize("case_id, call, expected", CASES, ids=[case[0] for case in CASES])
def test_hostile_call_raises_or_returns(outcomes, case_id, call, expected):
    outcome = outcomes[case_id]
    assert "crashed" not in outcome, f"{call} {outcome['crashed']}"
    kind, detail = expected
    if kind == RETURNS:
        assert outcome["raised"] is None, f"{call} raised {outcome['raised']}: {outcome.get('message')}"
        assert outcome["check"], f"{call} returned, but not {detail}"
    else:
        assert outcome["raised"] is not None, f"{call} returned instead of raising {kind}"
        assert outcome["raised"] in kind.split("|"), f"{call}: {outcome['raised']}: {outcome['message']}"
        import re

        assert re.search(detail, outcome["message"]), f"{call}: {outcome['message']!r}"
