"""Cut points of numeric and categorical columns: the bins of slicing and binning."""
import numpy as np
import pandas as pd

from quorlin.utils.constants import DATE, NUMERICAL, CATEGORICAL
from quorlin.utils._threads import limit_threads, bound_model_threads
from lumaplot._threads import native_threads
from quorlin import _native
from quorlin.utils._own_fits import own_fit
from quorlin.utils._float32_edges import float32_routing_edges
from quorlin.utils._interrupts import ctrl_c_kept
from quorlin.utils._feature_checks import refuse_features, scan_features


_MISSING_DATE = np.iinfo(np.int64).min  # NaT as a 64-bit count of any unit


_METHOD_MESSAGE = "'method' should be one of 'uniform', 'quantile', 'auto-xgb1' or 'precompute'."


_XGB1_MESSAGE = "Got a runtime error for 'auto-xgb1', please try other two methods."


def _as_stamps(values):
    """Timestamps as a datetime64 array, in nanoseconds when every one fits in them, else in the
    finest unit that holds them all (a 9999-12-31 in microseconds); missing dates become NaT, stamps
    at UTC offsets, several of them included, their instants in UTC."""
    from quorlin.data._dates import instants

    return np.asarray(instants(values))


def _stamp_unit(stamps):
    """The unit of a datetime64 array ("ns", "us", ...)."""
    return np.datetime_data(stamps.dtype)[0]


# Held units of dates, finest first, with their nanoseconds.
_HELD_UNITS = (("ns", 1), ("us", 10 ** 3), ("ms", 10 ** 6), ("s", 10 ** 9))


def _unit_ns(unit):
    return dict(_HELD_UNITS)[unit]


def _native_dates(columns, edges_list):
    """Date columns and their edges as int64 counts of one unit, the finest that holds every one
    of them (nanoseconds unless a date lies beyond them), as the native kernels compare them; columns
    already given as counts are taken as they are."""
    if all(isinstance(c, np.ndarray) and c.dtype == np.int64 for c in list(columns) + list(edges_list)):
        return list(columns), list(edges_list)
    columns = [_as_stamps(c) for c in columns]
    edges_list = [_as_stamps(e) for e in edges_list]
    unit = max((_stamp_unit(a) for a in columns + edges_list), key=_unit_ns, default="ns")
    as_counts = lambda stamps: stamps.astype("datetime64[" + unit + "]", copy=False).view(np.int64)  # noqa: E731
    return [as_counts(c) for c in columns], [as_counts(e) for e in edges_list]


def _native_values(values, is_date):
    """Edges or column values in the form the native kernels compare: float64, or int64 counts of
    the dates' unit (see `_native_dates`, which reads a column and its edges in one unit)."""
    if is_date:
        return _native_dates([values], [])[0][0]
    return _as_numbers(values)


def _as_numbers(values):
    """A numerical column (or its edges) as float64: time spans (pandas' or Python's, or their
    storage type) as their seconds, as dates are read as their time; a missing one NaN."""
    if getattr(values, "dtype", None) is None or np.asarray(values).dtype.kind != "m":
        try:
            return np.asarray(values, dtype=float)
        except TypeError:
            if pd.api.types.infer_dtype(np.asarray(values, dtype=object).ravel(), skipna=True) != "timedelta":
                raise
    flat = np.asarray(values, dtype=object)
    seconds = pd.to_timedelta(flat.ravel()).total_seconds()
    return np.asarray(seconds, dtype=float).reshape(flat.shape)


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
        edge_arrays = [_native_values(e, is_date) for e in edges_list]
    elif is_date:
        # Rows and edges in one unit.
        rows, edge_arrays = _native_dates(list(columns), list(edges_list))
        values = rows[0][None, :] if p == 1 else np.vstack(rows)
    elif p == 1:
        values = _native_values(columns[0], is_date)[None, :]
        edge_arrays = [_native_values(e, is_date) for e in edges_list]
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


def _distinct_with_counts(values):
    """``np.unique(values, return_counts=True)``; general objects are told apart by hashing and
    only their few distinct values sorted, not every cell compared in Python."""
    if values.dtype != object:
        return np.unique(values, return_counts=True)
    codes, distinct = pd.factorize(values)
    distinct = np.asarray(distinct, dtype=object)
    order = np.argsort(distinct, kind="stable")
    return distinct[order], np.bincount(codes, minlength=len(distinct))[order]


def categories_with_counts(column):
    """The sorted distinct present values of a categorical column with their counts, then a
    missing category (NaN) with the count of missing values when the column holds some."""
    column = np.asarray(column).ravel()
    missing = np.asarray(pd.isna(column), dtype=bool)
    if not missing.any():
        return _distinct_with_counts(column)
    categories, counts = _distinct_with_counts(column[~missing])
    return _with_missing_category(categories), np.append(counts, int(missing.sum()))


def sorted_categories(values):
    """The categories of ``values`` (a column, or categories given as bins) as a categorical
    column's bins hold them: the sorted distinct present values, then one missing category (NaN)
    when some value is missing (None, pd.NA, NaN), as ``categories_with_counts`` gives them."""
    values = np.asarray(values).ravel()
    missing = np.asarray(pd.isna(values), dtype=bool)
    if not missing.any():
        return _distinct_with_counts(values)[0]
    return _with_missing_category(_distinct_with_counts(values[~missing])[0])


def _with_missing_category(categories):
    # NumPy cannot sort NaN among texts: the missing category comes after the sorted ones.
    if categories.dtype.kind not in "fcO":
        categories = categories.astype(object)
    return np.append(categories, np.nan)


def _is_missing_scalar(value):
    try:
        return bool(pd.isna(value))
    except (TypeError, ValueError):
        return False


# Missing values take no part in the range or the quantiles; their rows get a segment of
# their own (see the module's bin rule).
# A column without any present value has no edge.
def _value_range(values):
    values = _as_numbers(values)
    present = values[~np.isnan(values)]
    if present.size == 0:
        return np.zeros(0)
    return np.array([np.min(present), np.max(present)], dtype=float)


def _present_stamps(column):
    stamps = _as_stamps(column)
    return stamps[~np.isnat(stamps)]


def _numerical_edges(column, method, bins):
    column = _as_numbers(column)
    missing = np.isnan(column)
    present = column[~missing] if missing.any() else column
    if present.size == 0:
        return np.zeros(0)
    if method == "uniform":
        return np.linspace(np.min(present), np.max(present), bins + 1).astype(float)
    return np.unique(np.quantile(present, np.linspace(0.0, 1.0, bins + 1))).astype(float)


def _date_edges(column, method, bins):
    """Uniform or quantile edges of a date column, moved up to whole units of its resolution in
    its own zone (see `_whole_unit_edges`): every bin holds the rows it held, and its bounds
    written at that resolution name exactly those rows."""
    stamps = _present_stamps(column)
    if stamps.size == 0:
        return stamps
    counts = stamps.view(np.int64)
    if method == "uniform":
        lo, hi = int(np.min(counts)), int(np.max(counts))
        # Steps from the least stamp in whole units of the stamps (nanoseconds, unless a date lies
        # beyond them), so that the outer edges are the least and the largest stamps themselves.
        edges = lo + np.round(np.linspace(0.0, float(hi - lo), bins + 1)).astype(np.int64)
        edges[-1] = hi
    else:
        edges = np.quantile(stamps, np.linspace(0.0, 1.0, bins + 1)).view(np.int64)
    return _whole_unit_edges(edges, counts, date_zone(column), _stamp_unit(stamps)).view(stamps.dtype)


# Units a date column's stamps can be whole numbers of, coarsest first, with their nanoseconds.
_DATE_UNITS = (("D", 86_400 * 10 ** 9), ("h", 3_600 * 10 ** 9), ("m", 60 * 10 ** 9), ("s", 10 ** 9),
               ("ms", 10 ** 6), ("us", 10 ** 3), ("ns", 1))


def date_zone(column):
    """The time zone a date column's stamps are held in (that of its first present stamp), or
    None for stamps without one."""
    zone = getattr(getattr(column, "dtype", None), "tz", None)
    if zone is not None or np.asarray(column).dtype.kind == "M":
        return zone
    values = np.asarray(column, dtype=object).ravel()
    present = np.flatnonzero(~pd.isna(values))
    return getattr(values[present[0]], "tzinfo", None) if present.size else None


def _wall_ns(instants_ns, zone, unit="ns"):
    """Wall-clock counts in ``zone`` of instants given as UTC counts of ``unit`` (nanoseconds
    unless a date lies beyond them; None: UTC)."""
    if zone is None:
        return instants_ns
    stamps = pd.DatetimeIndex(np.asarray(instants_ns, dtype=np.int64).view("datetime64[" + unit + "]"))
    return stamps.tz_localize("UTC").tz_convert(zone).tz_localize(None).asi8


def _coarsest_unit(wall_ns, unit="ns"):
    """(name, counts of ``unit``) of the coarsest unit that every one of ``wall_ns`` (counts of
    ``unit``) is a whole number of."""
    step = _unit_ns(unit)
    units = [(name, size // step) for name, size in _DATE_UNITS if size >= step]
    for found in units:
        if not np.any(np.asarray(wall_ns) % found[1]):
            return found
    return units[-1]


def _whole_unit_edges(edges_ns, present_ns, zone, unit="ns"):
    """``edges_ns`` (UTC counts of ``unit``, nanoseconds unless a date lies beyond them) each
    moved up to the next whole unit of the stamps' resolution, the coarsest unit (day, hour,
    minute, second, ...) that every present stamp's wall-clock time in ``zone`` is a whole
    number of.

    No stamp lies between an edge and its move, so every bin keeps its rows; two edges that
    move to one time bound an empty bin, which stays. An edge whose move would pass a stamp
    (an hour that a clock change repeats) stays where it is.
    """
    edges_ns = np.asarray(edges_ns, dtype=np.int64)
    size = _coarsest_unit(_wall_ns(present_ns, zone, unit), unit)[1]
    if size == 1 or edges_ns.size == 0:
        return edges_ns
    wall = _wall_ns(edges_ns, zone, unit)
    moved = -(-wall // size) * size
    if zone is not None:
        # Back from wall-clock times to instants; a time that a clock change skips holds no
        # stamp, and a repeated one is read on the side of the clock change the edge was on.
        held = "datetime64[" + unit + "]"
        zoned = pd.DatetimeIndex(edges_ns.view(held)).tz_localize("UTC").tz_convert(zone)
        summer = np.array([bool(stamp.dst()) for stamp in zoned], dtype=bool)
        moved = pd.DatetimeIndex(moved.view(held)).tz_localize(
            zone, ambiguous=summer, nonexistent="shift_forward").tz_convert("UTC").tz_localize(None).asi8
    order = np.sort(present_ns)
    kept = np.searchsorted(order, edges_ns) == np.searchsorted(order, moved)
    return np.where(kept, moved, edges_ns)


def date_edge_texts(edges, zone):
    """The edges of a date feature's bins as text, in ``zone`` (the column's own) and at the
    coarsest unit that writes every edge whole: "2021-10-19" for edges on days,
    "2021-10-19 04:48" for edges on minutes, down to nanoseconds."""
    stamps = _as_stamps(edges)
    held = _stamp_unit(stamps)
    ns = stamps.view(np.int64)
    if ns.size == 0:
        return []
    wall = _wall_ns(ns, zone, held)
    unit = _coarsest_unit(wall, held)[0]
    # Hours are written with their minutes (04:00, not 04).
    texts = np.datetime_as_string(wall.view("datetime64[" + held + "]"), unit="m" if unit == "h" else unit)
    return [text.replace("T", " ") for text in texts]


def _short_text(value):
    """The shortest text that reads back as the float ``value`` ("2", "241.8", "2.4e-07")."""
    text = repr(float(value))
    if text.endswith(".0"):
        text = text[:-2]
    return "0" if text == "-0" else text


# How far, as a share of the gap to its neighbour, an edge's text may read from the edge.
_EDGE_ROOM = 0.1


def _edge_window(edges, ranges, i):
    """(low, high, low_closed, high_closed): where the text of edge ``i`` may read.

    Within a tenth of the gap to each neighbouring edge, so that neighbours stay apart and each
    text reads its edge to a tenth of its bins' widths; above the largest row of the segment on
    its left (at it or above, for the closed last edge) and at or below the least row of the
    segment on its right.
    """
    k = len(edges) - 1
    left_gap = edges[i] - edges[i - 1] if i > 0 else edges[1] - edges[0]
    right_gap = edges[i + 1] - edges[i] if i < k else left_gap
    low, high = edges[i] - left_gap * _EDGE_ROOM, edges[i] + right_gap * _EDGE_ROOM
    low_closed = high_closed = False
    if i > 0 and np.isfinite(ranges[i - 1][1]):
        largest = ranges[i - 1][1]
        if i == k:
            # Rows above the last edge belong to the last segment, which holds its end.
            high = max(high, largest + right_gap * _EDGE_ROOM)
            if largest >= low:
                low, low_closed = largest, True
        elif largest >= low:
            low = largest
    if i < k and np.isfinite(ranges[i][0]):
        least = ranges[i][0]
        if i == 0:  # and rows below the first edge to the first segment
            low = min(low, least - left_gap * _EDGE_ROOM)
        if least <= high:
            high, high_closed = least, True
    return low, high, low_closed, high_closed


def _inside(value, window):
    low, high, low_closed, high_closed = window
    return (low <= value if low_closed else low < value) and (value <= high if high_closed else value < high)


def number_edge_texts(edges, ranges):
    """The edges of a numerical feature's bins as text, each with the fewest digits that keep it
    apart from its neighbours and every row of the segments beside it inside their labels.

    ``ranges`` holds the (least, largest) present value of the rows of each of the
    ``len(edges) - 1`` segments (NaN for an empty one). A label "[a, b)" (the last "[a, b]")
    then holds, read back as numbers, exactly the rows its segment counts: edges on two
    decimals said "[241.78, 361.64]" of a segment whose largest value is 361.643, and every
    edge of a feature in units of 1e-9 read "0.00".
    """
    import decimal

    edges = [float(edge) for edge in edges]
    if len(edges) < 2:
        return [_short_text(edge) for edge in edges]
    context = decimal.Context(prec=60)
    texts = []
    k = len(edges) - 1
    for i, edge in enumerate(edges):
        window = _edge_window(edges, ranges, i)
        # Rows outside the end edges (edges given by the user) belong to the end segments: their
        # labels then write the rows' own end.
        if i == 0 and ranges[0][0] < edge:
            edge = ranges[0][0]
        elif i == k and ranges[k - 1][1] > edge:
            edge = ranges[k - 1][1]
        if not np.isfinite(edge):  # an infinite row beyond given edges: "inf" holds it
            texts.append(_short_text(edge))
            continue
        exact = decimal.Decimal(edge)
        magnitude = int(np.floor(np.log10(abs(edge)))) if edge != 0 else 0
        text = None
        # From one significant digit to as many as a float holds.
        for digits in range(-magnitude - 1, 18 - magnitude):
            quantum = decimal.Decimal(1).scaleb(-digits)
            for rounding in (decimal.ROUND_HALF_EVEN, decimal.ROUND_FLOOR, decimal.ROUND_CEILING):
                candidate = float(exact.quantize(quantum, rounding=rounding, context=context))
                if _inside(candidate, window):
                    text = _short_text(candidate)
                    break
            if text is not None:
                break
        texts.append(_short_text(edge) if text is None else text)
    return texts


def segment_ranges(column, groups, n_bins):
    """(least, largest) present value of the rows of each of the first ``n_bins`` groups (row
    positions into ``column``); NaN for a group without a present value."""
    values = _as_numbers(column)
    ranges = []
    for rows in list(groups)[:n_bins]:
        present = values[rows]
        present = present[~np.isnan(present)]
        ranges.append((float(present.min()), float(present.max())) if present.size else (np.nan, np.nan))
    return ranges


def _date_range(column):
    stamps = _present_stamps(column)
    if stamps.size == 0:
        return stamps
    return np.array([np.min(stamps), np.max(stamps)])


@own_fit()
def fit_xgb1(X, y, sample_weight, **kwargs):
    """Fit the depth-one boosted trees whose splits give the "auto-xgb1" bins.

    Returns
    -------
    xgboost.XGBRegressor
        Fitted.
    """
    from xgboost import XGBRegressor

    model = bound_model_threads(XGBRegressor(max_depth=1, **kwargs), np.shape(X)[0])
    # Boosters build their data through callbacks from native code, where a Ctrl-C is lost.
    with limit_threads(np.shape(X)[0]), ctrl_c_kept():
        if sample_weight is None:
            model.fit(X, y)
        else:
            model.fit(X, y, sample_weight=sample_weight)
    return model


def _xgb1_split_edges(model):
    """Feature position -> the edges of the depth-one trees' splits on it, in order: where a
    double routes as the booster routes its single-precision value (below the edge: the low
    side). A feature no tree splits on is absent."""
    table = model.get_booster().trees_to_dataframe()
    splits = table[table["Yes"].notna()]
    features = splits["Feature"].str.slice(1).astype(np.int64).to_numpy()
    edges = float32_routing_edges(splits["Split"].to_numpy(dtype=np.float64))
    return {int(j): np.unique(edges[features == j]) for j in np.unique(features)}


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
                    bins_dict[name] = sorted_categories(bins[name])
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
                    edges = _as_stamps(bins[name])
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
    if is_date:
        values, edge_arrays = _native_dates(list(columns), list(edges_list))
    else:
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
    # As a booster of the zoo refuses them, naming the column: text, infinite values, and values
    # that single precision turns infinite.
    scan = scan_features(X, bounded=True)
    if scan is not None:
        refuse_features("XGBRegressor", scan, list(feature_names), True, lambda: np.zeros(X.shape[1], dtype=bool),
                        single_precision=True)
    model = fit_xgb1(X=X, y=y, sample_weight=sample_weight, n_estimators=n_estimators, max_bin=bins,
                     tree_method="hist")
    split_edges = _xgb1_split_edges(model)
    if not split_edges:
        raise ValueError(_XGB1_MESSAGE)
    for j, (name, ftype) in enumerate(zip(feature_names, feature_types)):
        column = X[:, j]
        if j in split_edges:
            if ftype == CATEGORICAL:
                bins_dict[name], density_dict[name] = categories_with_counts(column)
            elif ftype == NUMERICAL:
                splits = split_edges[j]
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
