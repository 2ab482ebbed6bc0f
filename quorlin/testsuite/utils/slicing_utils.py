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
from quorlin.utils._threads import bound_model_threads, limit_threads
from quorlin.utils.constants import CATEGORICAL, DATE, NUMERICAL

# Label of the segment of a numerical or date feature's missing values.
MISSING = "Missing"
_MISSING_DATE = np.iinfo(np.int64).min  # NaT as 64-bit nanoseconds

_METHOD_MESSAGE = "'method' should be one of 'uniform', 'quantile', 'auto-xgb1' or 'precompute'."
_XGB1_MESSAGE = "Got a runtime error for 'auto-xgb1', please try other two methods."


# ---------------------------------------------------------------------------
# Segment grouping (native)
# ---------------------------------------------------------------------------

def _as_datetime_ns(values):
    """Timestamps as a datetime64[ns] array (missing dates become NaT; stamps at UTC offsets,
    several of them included, as their instants in UTC)."""
    from quorlin.data._dates import instants

    return np.asarray(instants(values), dtype="datetime64[ns]")


def _native_values(values, is_date):
    """Edges or column values in the form the native kernels compare: float64, or int64 nanoseconds."""
    if is_date:
        return _as_datetime_ns(values).view(np.int64)
    return np.asarray(values, dtype=float)


def _split_groups(result, n_features):
    """Per feature: (codes or None, [positions of group k for every k])."""
    order, starts, offsets = result["order"], result["starts"], result["offsets"]
    codes = result.get("codes")
    out = []
    for f in range(n_features):
        s = starts[offsets[f]:offsets[f + 1]]
        # Slices of one order row: views, no copies, ascending positions.
        groups = [order[f, s[k]:s[k + 1]] for k in range(len(s) - 1)]
        out.append((None if codes is None else codes[f], groups, s))
    return out


def _segment_targets(targets):
    """Kernel arguments of the targets (y, pred, weight), or (y, pred, weight, log_loss, by_pred);
    by_pred is the rows' order by prediction or the rows already ranked (`rank_rows`)."""
    if targets is None:
        return {}
    y, pred, weight = targets[:3]
    kwargs = dict(
        y=np.ascontiguousarray(y, dtype=float),
        pred=np.ascontiguousarray(pred, dtype=float),
        weight=None if weight is None else np.ascontiguousarray(weight, dtype=float),
    )
    if len(targets) > 3:
        log_loss, by_pred = targets[3:]
        kwargs["log_loss"] = bool(log_loss)
        if isinstance(by_pred, _native.RankedRows):
            kwargs["ranked"] = by_pred
        else:
            kwargs["by_pred"] = None if by_pred is None else np.ascontiguousarray(by_pred, dtype=np.int64)
    return kwargs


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


def _segment_sums(result, bounds=None):
    """Per-segment statistics of a kernel result, one row per segment: squared error, absolute
    error, hits and weight, then (NaN where not asked for) the log-loss sum and the AUC."""
    if "sums" not in result:
        return None
    sums = result["sums"]
    if "log_loss" not in result and "auc" not in result:
        table = sums
    else:
        missing = np.full(sums.shape[0], np.nan)
        table = np.column_stack([sums, result.get("log_loss", missing), result.get("auc", missing)])
    if bounds is None:
        return table
    return [table[bounds[f]:bounds[f + 1]] for f in range(len(bounds) - 1)]


def interval_count(edges):
    """Number of interval segments of a list of edges: one per consecutive pair, one for a
    single edge, none without edges (a column that holds no present value)."""
    return 0 if len(edges) == 0 else max(len(edges) - 1, 1)


def _bin_segments(columns, edges_list, is_date, targets=None, return_codes=True):
    """Bin several columns on their edges in one native pass.

    ``columns`` is a list of columns or a (p, n) array of feature rows.

    Returns a list (one entry per column) of (codes, groups, starts) and, when
    ``targets`` = (y, pred, weight) is given, the per-bin sums of squared error,
    absolute error, hits and weight for each column (see `_segment_sums` for
    probability targets). A column whose rows hold missing values has one group
    more, after its bins: its missing rows (see the module's bin rule).
    """
    p = len(columns)
    if p == 0:
        return [], []
    if isinstance(columns, np.ndarray) and columns.ndim == 2 and columns.dtype == (np.int64 if is_date else float):
        values = columns  # feature rows, possibly a strided view; the kernel reads them in place
    elif p == 1:
        values = _native_values(columns[0], is_date)[None, :]
    else:
        values = np.vstack([_native_values(c, is_date) for c in columns])
    edge_arrays = [_native_values(e, is_date) for e in edges_list]
    flat = np.ascontiguousarray(np.concatenate(edge_arrays))
    offsets = np.zeros(p + 1, dtype=np.int64)
    offsets[1:] = np.cumsum([len(e) for e in edge_arrays])
    kernel = _native.slice_columns_i64 if is_date else _native.slice_columns_f64
    # The kernel itself gives a column's missing rows their segment after its bins.
    result = kernel(values, flat, offsets, **_segment_targets(targets), return_codes=return_codes,
                    n_threads=native_threads(), missing_segment=True)
    groups = _split_groups(result, p)
    sums = _segment_sums(result, result["offsets"] - np.arange(p + 1)) or []
    return groups, sums


def _category_codes(column, categories):
    """Position of each row's value among the categories, -1 when it is none of them.

    Equality decides membership; a category that is a missing value (NaN, None)
    holds the rows whose value is missing. With repeated categories the first
    occurrence holds the rows.
    """
    first_position = {}
    missing_position = None
    for pos, category in enumerate(categories):
        if not _is_missing_scalar(category):
            first_position.setdefault(category, pos)
        elif missing_position is None:
            missing_position = pos
    column = np.asarray(column).ravel()
    if not first_position:
        codes = np.full(column.size, -1, dtype=np.int64)
    else:
        index = pd.Index(list(first_position), dtype=object)
        found = np.asarray(index.get_indexer(pd.Index(column, dtype=object)), dtype=np.int64)
        positions = np.append(np.fromiter(first_position.values(), dtype=np.int64), -1)
        codes = positions[found]  # found == -1 picks the trailing -1
    codes[np.asarray(pd.isna(column), dtype=bool)] = -1 if missing_position is None else missing_position
    return codes


def categories_with_counts(column):
    """The sorted distinct present values of a categorical column with their counts, then a
    missing category (NaN) with the count of missing values when the column holds some."""
    column = np.asarray(column).ravel()
    missing = np.asarray(pd.isna(column), dtype=bool)
    if not missing.any():
        return np.unique(column, return_counts=True)
    categories, counts = np.unique(column[~missing], return_counts=True)
    if categories.dtype.kind not in "fcO":
        categories = categories.astype(object)
    return np.append(categories, np.nan), np.append(counts, int(missing.sum()))


def _is_missing_scalar(value):
    try:
        return bool(pd.isna(value))
    except (TypeError, ValueError):
        return False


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

# Missing values take no part in the range or the quantiles; their rows get a segment of
# their own (see the module's bin rule).
# A column without any present value has no edge.
def _value_range(values):
    values = np.asarray(values, dtype=float)
    present = values[~np.isnan(values)]
    if present.size == 0:
        return np.zeros(0)
    return np.array([np.min(present), np.max(present)], dtype=float)


def _present_stamps(column):
    stamps = _as_datetime_ns(column)
    return stamps[~np.isnat(stamps)]


def _numerical_edges(column, method, bins):
    column = np.asarray(column, dtype=float)
    missing = np.isnan(column)
    present = column[~missing] if missing.any() else column
    if present.size == 0:
        return np.zeros(0)
    if method == "uniform":
        return np.linspace(np.min(present), np.max(present), bins + 1).astype(float)
    return np.unique(np.quantile(present, np.linspace(0.0, 1.0, bins + 1))).astype(float)


def _date_edges(column, method, bins):
    stamps = _present_stamps(column)
    if stamps.size == 0:
        return stamps
    if method == "uniform":
        ns = stamps.view(np.int64)
        return np.linspace(np.min(ns), np.max(ns), bins + 1).astype(stamps.dtype)
    return np.quantile(stamps, np.linspace(0.0, 1.0, bins + 1))


def _date_range(column):
    stamps = _present_stamps(column)
    if stamps.size == 0:
        return stamps
    return np.array([np.min(stamps), np.max(stamps)])


def fit_xgb1(X, y, sample_weight, feature_names, feature_types, **kwargs):
    """Fit the depth-one boosted trees whose splits give the "auto-xgb1" bins.

    Returns
    -------
    QoXGBRegressor
        Fitted, with ``quorlin_effects_`` extracted.
    """
    from quorlin.models import QoXGBRegressor

    model = bound_model_threads(QoXGBRegressor(max_depth=1, **kwargs), np.shape(X)[0])
    with limit_threads(np.shape(X)[0]):
        model.fit(X, y, sample_weight)
        model.extract_model_info(X=X, feature_names=feature_names, feature_types=feature_types)
    return model


def refuse_infinite_columns(table, names, types, method, bins, split, cut="slicing cuts",
                            missing="which get a segment of their own"):
    """Refuse a numerical column of ``table`` (one per name) holding an infinite value, naming
    the column, the count and the split: its bins run between its least and largest values,
    which an infinite value leaves without edges. A column given its own edges ("precompute")
    is cut where its values lie, and passes."""
    for j, (name, ftype) in enumerate(zip(names, types)):
        if ftype != NUMERICAL or (method == "precompute" and isinstance(bins, dict) and name in bins):
            continue
        try:
            column = np.asarray(table[:, j], dtype=float)
        except (TypeError, ValueError):
            continue
        infinite = int(np.count_nonzero(np.isinf(column)))
        if infinite:
            raise ValueError(
                "Feature " + repr(name) + " holds infinite values in " + str(infinite) + " row"
                + ("" if infinite == 1 else "s") + " of the split " + repr(split) + ": " + cut + " a numerical "
                "feature into bins between its least and largest values, which must be finite. Replace them (by "
                "missing values, " + missing + ", or by a large finite number) or leave those rows out.")


def get_slicing_bins(X, residuals=None, sample_weight=None, feature_names=None, feature_types=None,
                     method="uniform", bins=10, n_estimators=1000, counts=True):
    """Bins of every feature and the row count of every bin.

    Parameters
    ----------
    X : ndarray of shape (n_samples, n_features)
    residuals : array-like or None
        The model's residuals; only "auto-xgb1" reads them.
    sample_weight : array-like or None
        Weights of the "auto-xgb1" model fit.
    feature_names, feature_types : list or tuple, optional
        Default "X0", "X1", ... and "numerical" for every column.
    method : {"uniform", "quantile", "auto-xgb1", "precompute"}
    bins : int or dict
        Number of bins ("uniform", "quantile"), histogram size ("auto-xgb1"),
        or the given edges and categories by feature name ("precompute").
    n_estimators : int
        Number of depth-one trees under "auto-xgb1".
    counts : bool
        Count the rows of the bins of numerical and date features; without, their
        densities stay None (a caller that reads only the bins skips a pass).

    Returns
    -------
    tuple
        (bins_dict, density_dict), both keyed by feature name in feature order.
    """
    X = np.asarray(X)
    if feature_names is None:
        feature_names = ["X%d" % i for i in range(X.shape[1])]
    if feature_types is None:
        feature_types = [NUMERICAL] * X.shape[1]
    if method not in ("uniform", "quantile", "auto-xgb1", "precompute"):
        raise ValueError(_METHOD_MESSAGE)

    bins_dict, density_dict = {}, {}
    pending = {False: [], True: []}  # numerical / date features whose counts come from the native pass
    if method == "auto-xgb1":
        _auto_xgb1_entries(X, residuals, sample_weight, feature_names, feature_types, bins, n_estimators,
                           bins_dict, density_dict, pending)
    else:
        for j, (name, ftype) in enumerate(zip(feature_names, feature_types)):
            column = X[:, j]
            given = method == "precompute" and name in bins
            if ftype == CATEGORICAL:
                if given:
                    bins_dict[name] = np.unique(np.array(bins[name]))
                    density_dict[name] = _given_category_counts(column, bins[name])
                else:
                    bins_dict[name], density_dict[name] = categories_with_counts(column)
            elif ftype == NUMERICAL:
                if given:
                    edges = np.unique(np.array(bins[name])).astype(float)
                elif method == "precompute":
                    edges = _value_range(column)
                else:
                    edges = _numerical_edges(column, method, bins)
                _add_pending(name, j, edges, False, bins_dict, density_dict, pending)
            elif ftype == DATE:
                if given:
                    edges = _as_datetime_ns(bins[name])
                elif method == "precompute":
                    edges = _date_range(column)
                else:
                    edges = _date_edges(column, method, bins)
                _add_pending(name, j, edges, True, bins_dict, density_dict, pending)

    for is_date, items in pending.items() if counts else ():
        found = _bin_counts([X[:, j] for _, j in items], [bins_dict[name] for name, _ in items], is_date)
        for (name, _), count in zip(items, found):
            density_dict[name] = count
    return bins_dict, density_dict


def _bin_counts(columns, edges_list, is_date):
    """Row count of every bin of each column (the bins of `_bin_segments`), in one native pass."""
    if not columns:
        return []
    values = [_native_values(c, is_date) for c in columns]
    edge_arrays = [_native_values(e, is_date) for e in edges_list]
    if any(len(e) == 0 for e in edge_arrays) or any(
            (v == _MISSING_DATE if is_date else np.isnan(v)).any() for v in values):
        # Missing rows count as one more bin after the others (see the module's bin rule).
        segments, _ = _bin_segments(values, edge_arrays, is_date, return_codes=False)
        return [np.diff(starts) for _, _, starts in segments]
    flat = np.ascontiguousarray(np.concatenate(edge_arrays))
    offsets = np.zeros(len(edge_arrays) + 1, dtype=np.int64)
    offsets[1:] = np.cumsum([len(e) for e in edge_arrays])
    kernel = _native.bin_counts_i64 if is_date else _native.bin_counts_f64
    result = kernel(values, flat, offsets, n_threads=native_threads())
    counts, bounds = result["counts"], result["offsets"]
    return [counts[bounds[f]:bounds[f + 1]] for f in range(len(columns))]


def _add_pending(name, j, edges, is_date, bins_dict, density_dict, pending):
    bins_dict[name] = edges
    density_dict[name] = None  # keeps the key order; filled after the native pass
    pending[is_date].append((name, j))


def _given_category_counts(column, given):
    keys = list(dict.fromkeys(np.asarray(given).tolist()))
    codes = _category_codes(column, keys)
    counts = np.bincount(codes[codes >= 0], minlength=len(keys))
    return {k: int(c) for k, c in zip(keys, counts)}


def _auto_xgb1_entries(X, residuals, sample_weight, feature_names, feature_types, bins, n_estimators,
                       bins_dict, density_dict, pending):
    y = np.abs(residuals.ravel())
    model = fit_xgb1(X=X, y=y, sample_weight=sample_weight, feature_names=feature_names,
                     feature_types=feature_types, n_estimators=n_estimators, max_bin=bins, tree_method="hist")
    if "main_effect" not in model.quorlin_effects_:
        raise ValueError(_XGB1_MESSAGE)
    main_effects = model.quorlin_effects_["main_effect"]
    for j, (name, ftype) in enumerate(zip(feature_names, feature_types)):
        column = X[:, j]
        if name in main_effects:
            if ftype == CATEGORICAL:
                bins_dict[name], density_dict[name] = categories_with_counts(column)
            elif ftype == NUMERICAL:
                splits = np.asarray(main_effects[name]["splits"][0], dtype=float)[1:-1]
                span = _value_range(column)
                if span.size:
                    # A split at or below the minimum, or past the maximum, parts no present
                    # values (the trees put one past the maximum to part present from
                    # missing values, which have their own segment): it would draw a segment
                    # beyond the data, such as [29, 58] for a column whose maximum is 29.
                    splits = splits[(splits > span[0]) & (splits <= span[1])]
                edges = np.unique(np.hstack([splits, span])).astype(float)
                _add_pending(name, j, edges, False, bins_dict, density_dict, pending)
        elif ftype == DATE:
            _add_pending(name, j, np.unique(_date_range(column)), True, bins_dict, density_dict, pending)
        elif ftype == NUMERICAL:
            _add_pending(name, j, np.unique(_value_range(column)), False, bins_dict, density_dict, pending)
        else:
            lowest, highest = (np.nanmin, np.nanmax) if np.issubdtype(column.dtype, np.number) else (np.min, np.max)
            edges = np.unique(np.array([lowest(column), highest(column)]))
            if ftype == CATEGORICAL:
                # One count per listed category, aligned with the bins.
                bins_dict[name] = edges
                codes = _category_codes(column, edges)
                density_dict[name] = np.bincount(codes[codes >= 0], minlength=len(edges))
            else:
                bins_dict[name] = edges
                density_dict[name] = np.array([X.shape[0]])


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
