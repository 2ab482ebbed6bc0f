"""Slicing bins (uniform, quantile, depth-1 boosted splits, given bins), the
weak-versus-remaining sample sets of a slicing result, and the segment
grouping shared with the slicing test base.

Bin rule used everywhere: a value's bin is the number of interior edges that
are less than or equal to it (NumPy ``digitize`` on all edges but the first
and the last, ``right=False``). Missing values (NaN, a missing date) take no
part in the edges; a column whose sliced rows hold some gets one segment
more, after its bins, that holds exactly those rows (labelled ``MISSING``),
and a column without any present value has no edge and that segment alone.
The rows of every bin come from one native pass: a counting sort into
ascending position lists.
"""
import numpy as np
import pandas as pd

from lumaplot._threads import native_threads
from quorlin import _native
from quorlin.data.utils._bins import _split_groups, _segment_targets, _segment_sums, _category_codes, _is_missing_scalar

# Moved to quorlin.data.utils._bins; the old path keeps working.
from quorlin.data.utils._bins import (_as_stamps, _bin_segments, date_edge_texts, date_zone,  # noqa: F401
                                      fit_xgb1, number_edge_texts, refuse_infinite_columns, segment_ranges,
                                      get_slicing_bins, _bin_counts)

# Label of the segment of a numerical or date feature's missing values.
MISSING = "Missing"


# ---------------------------------------------------------------------------
# Segment grouping (native)
# ---------------------------------------------------------------------------


def rank_rows(y, pred, weight=None):
    """The rows of probability targets ranked by prediction, once for every segment pass on them."""
    y = np.ascontiguousarray(y, dtype=float)
    pred = np.ascontiguousarray(pred, dtype=float)
    weight = None if weight is None else np.ascontiguousarray(weight, dtype=float)
    # The native pass sorts the predictions itself (a radix sort, faster than NumPy's).
    return _native.rank_rows(y, pred, weight)


def feature_major(table):
    """A float or integer table with every column contiguous (Fortran order), others unchanged.

    The slicing passes read a table column by column; a row-major table would be read once per
    column that way, a cache line for every value.
    """
    if not isinstance(table, np.ndarray) or table.ndim != 2 or table.flags.f_contiguous:
        return table
    kernel = {np.dtype(np.float64): _native.feature_major_f64, np.dtype(np.int64): _native.feature_major_i64}
    if table.dtype not in kernel or not table.flags.c_contiguous:
        return table
    return kernel[table.dtype](table, n_threads=native_threads()).T


def interval_count(edges):
    """Number of interval segments of a list of edges: one per consecutive pair, one for a
    single edge, none without edges (a column that holds no present value)."""
    return 0 if len(edges) == 0 else max(len(edges) - 1, 1)


def category_label(category):
    """The segment label of a category: the category itself, and ``MISSING`` for the category
    of missing values, as the missing segment of a numerical feature reads."""
    return MISSING if _is_missing_scalar(category) else category


def _category_segments(columns, categories_list, targets=None):
    """Rows of every category of several columns, in one native pass.

    A category listed twice gets the rows of its first occurrence both times.
    """
    p = len(columns)
    if p == 0:
        return [], []
    codes = np.vstack([_category_codes(c, cats) for c, cats in zip(columns, categories_list)])
    groups, sums = _group_codes(codes, [len(list(cats)) for cats in categories_list], targets)
    return [(codes[f], g, s) for f, (_, g, s) in enumerate(groups)], sums


def _group_codes(codes, n_groups, targets=None):
    """Rows of every group of given codes (p x n; a code outside [0, n_groups[f]) joins none)."""
    codes = np.ascontiguousarray(codes, dtype=np.int64)
    result = _native.group_codes(codes, np.asarray(n_groups, dtype=np.int64), **_segment_targets(targets),
                                 n_threads=native_threads())
    p = codes.shape[0]
    return _split_groups(result, p), _segment_sums(result, result["offsets"] - np.arange(p + 1)) or []


def _cell_segments(codes1, n1, codes2, n2, targets=None):
    """Rows of every cell (i, j) of two segmentations, row-major, plus each feature's sizes."""
    result = _native.group_cells(
        np.ascontiguousarray(codes1, dtype=np.int64), int(n1),
        np.ascontiguousarray(codes2, dtype=np.int64), int(n2), **_segment_targets(targets))
    order, starts = result["order"], result["starts"]
    cells = [order[starts[c]:starts[c + 1]] for c in range(len(starts) - 1)]
    return cells, result["counts1"], result["counts2"], _segment_sums(result)


# ---------------------------------------------------------------------------
# Slicing bins
# ---------------------------------------------------------------------------


# ---------------------------------------------------------------------------
# Weak and remaining sample sets
# ---------------------------------------------------------------------------

def get_data_info(res_value):
    """Weak-versus-remaining sample sets of a slicing result, per feature or feature pair.

    Parameters
    ----------
    res_value : list of dict
        Segment records that carry "Weak".

    Returns
    -------
    dict
        Feature name (or pair tuple) to {"dataset1", "dataset2", "sample_idx1",
        "sample_idx2", "name1", "name2"}, keys in ascending order.
    """
    rows = pd.DataFrame(
        [
            {
                "ID": record["Sample_ID"],
                "Dataset": record["Sample_Dataset"],
                "Features": record["Feature"] if "Feature" in record else (record["Feature1"], record["Feature2"]),
                "Weak": record["Weak"],
            }
            for record in res_value
        ]
    )
    dataset = np.unique(rows["Dataset"].values)[0]
    data_info = {}
    features = rows["Features"].tolist()
    for key in sorted(set(features)):
        mask = np.array([f == key for f in features]) & (rows["Dataset"].values == dataset)
        chosen = rows[mask]
        weak = chosen["Weak"].values.astype(bool)
        weak_ids = chosen["ID"].values[weak]
        rest_ids = chosen["ID"].values[~weak]
        data_info[key] = {
            "dataset1": dataset,
            "dataset2": dataset,
            "sample_idx1": _id_list(weak_ids),
            "sample_idx2": _id_list(rest_ids),
            "name1": "Weak Segments",
            "name2": "Remaining",
        }
    return data_info


def _id_list(id_arrays):
    if len(id_arrays) == 0:
        return []
    return np.hstack(list(id_arrays)).astype(np.int64).tolist()


# ---------------------------------------------------------------------------
# Segment scorer with native sums
# ---------------------------------------------------------------------------

# Metrics whose per-segment score the native pass gives, and whether they score the
# probability of class 1 against the labels 0 and 1.
_NATIVE_METRICS = {"MSE": False, "MAE": False, "ACC": False, "AUC": True, "LogLoss": True, "Brier": True}


def scores_from_sums(kind, sums):
    """Per-segment scores of a native metric from the statistics of `_segment_sums`."""
    with np.errstate(divide="ignore", invalid="ignore"):
        if kind == "AUC":
            return sums[:, 5].copy()
        if kind == "LogLoss":
            return sums[:, 4] / sums[:, 3]
        column = {"MSE": 0, "MAE": 1, "ACC": 2, "Brier": 0}[kind]
        return sums[:, column] / sums[:, 3]


class _SegmentScorer:
    """Score of a segment's rows by a registry scoring function.

    ``prediction`` is one value per row, or a matrix of rows by copies (perturbed
    copies, say): then every copy is scored on the segment's rows and the scores
    are averaged (NaN when any copy's score is NaN).

    For "MSE", "MAE", "ACC" (integer labels), and for "AUC", "LogLoss" and "Brier"
    (labels 0 and 1 against probabilities within [0, 1]), on finite values, it
    also offers ``native_targets``, (metric, targets of every copy): the slicing
    base then takes every segment's score from the native pass instead of calling
    the scoring function per segment, and a direct call scores its rows natively
    as well. Other metrics, and targets outside these ranges, stay scikit-learn
    calls on each segment's rows.
    """

    def __init__(self, metric, scoring_func, y, prediction, sample_weight=None):
        self.scoring_func = scoring_func
        self.y = np.asarray(y).ravel()
        prediction = np.asarray(prediction)
        self.prediction = prediction.reshape(prediction.shape[0], -1) if prediction.ndim > 1 else prediction.ravel()
        self.sample_weight = None if sample_weight is None else np.asarray(sample_weight).ravel()
        self.native_targets = self._native_targets(metric)

    def _copies(self):
        if self.prediction.ndim == 1:
            return [self.prediction]
        return [self.prediction[:, i] for i in range(self.prediction.shape[1])]

    def _native_targets(self, metric):
        if metric not in _NATIVE_METRICS:
            return None
        copies = self._copies()
        if not copies:
            return None
        try:
            y = self.y.astype(float)
            weight = None if self.sample_weight is None else self.sample_weight.astype(float)
            targets = [self._copy_targets(metric, y, copy.astype(float), weight) for copy in copies]
        except (TypeError, ValueError):
            return None
        if any(t is None for t in targets):
            return None
        return metric, targets

    @staticmethod
    def _copy_targets(metric, y, pred, weight):
        if y.shape != pred.shape or (weight is not None and weight.shape != y.shape):
            return None
        arrays = [y, pred] if weight is None else [y, pred, weight]
        if not all(np.all(np.isfinite(a)) for a in arrays):
            return None
        if metric == "ACC" and not (np.all(y == np.round(y)) and np.all(pred == np.round(pred))):
            return None
        if not _NATIVE_METRICS[metric]:
            return y, pred, weight
        if not (np.all((y == 0) | (y == 1)) and np.all((pred >= 0) & (pred <= 1))):
            return None
        if metric == "Brier":
            return y, pred, weight
        if metric == "LogLoss":
            return y, pred, weight, True, None
        # Negative weights make scikit-learn's curve non-monotone; leave those to it.
        if weight is not None and np.any(weight < 0):
            return None
        # The one sort of the predictions, ranked once; every segment's ranks come from it (ties
        # in any order).
        return y, pred, weight, False, rank_rows(y, pred, weight)

    def __call__(self, sample_idx):
        if self.native_targets is not None:
            return self._native_score(sample_idx)
        weight = None if self.sample_weight is None else self.sample_weight[sample_idx]
        y = self.y[sample_idx]
        scores = [self.scoring_func(y=y, prediction=copy[sample_idx], sample_weight=weight)
                  for copy in self._copies()]
        return scores[0] if len(scores) == 1 else float(np.mean(scores))

    def _native_score(self, sample_idx):
        codes = np.full((1, self.y.shape[0]), -1, dtype=np.int64)
        codes[0, np.asarray(sample_idx, dtype=np.int64)] = 0
        kind, copies = self.native_targets
        return float(average_scores(kind, [_group_codes(codes, [1], targets)[1][0] for targets in copies])[0])


def average_scores(kind, tables):
    """Per-segment scores of a native metric, averaged over the `_segment_sums` tables of its copies."""
    total = scores_from_sums(kind, tables[0])
    for table in tables[1:]:
        total = total + scores_from_sums(kind, table)
    return total if len(tables) == 1 else total / len(tables)
