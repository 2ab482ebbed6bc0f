"""Distances between two samples of a table, column by column."""
import numpy as np
import pandas as pd
from scipy.stats import wasserstein_distance, ks_2samp
from sklearn.preprocessing import StandardScaler, OrdinalEncoder

import lumaplot as mc
from quorlin.utils._progress import report_progress
from quorlin.utils.constants import DATE, NUMERICAL, CATEGORICAL
from quorlin.utils._warning import warn, QuorlinWarning
from lumaplot._threads import native_threads
from quorlin import _native
from quorlin.utils._own_fits import own_fit


_DISTANCE_METRICS = ("PSI", "WD1", "KS")


def _unsupported_metric(distance_metric):
    return ValueError("Distance metric `" + str(distance_metric) + "` is not supported.")


def _psi_edges(expected, buckettype, buckets):
    """Bucket edges of every variable (rows of ``expected``), shape (p, buckets + 1)."""
    grid = np.arange(0, buckets + 1) / buckets * 100
    if buckettype == "uniform":
        lo = np.min(expected, axis=1)
        hi = np.max(expected, axis=1)
        span = hi - lo
        # Equal steps from min to max with the rounding of (g - 0) / (100 / span) + min, except
        # that an edge whose exact value is a double is put on it. The top edge is pinned on
        # the maximum so that the largest value always has a bucket, and a constant sample
        # (span 0) gets all its edges on the constant without dividing by zero.
        with np.errstate(divide="ignore", invalid="ignore"):
            scale = np.where(span > 0, np.max(grid) / np.where(span > 0, span, 1.0), np.inf)
            edges = (grid[None, :] - np.min(grid)) / scale[:, None] + lo[:, None]
        edges[:, -1] = hi
        _snap_exact_edges(edges, lo, hi, buckets)
    elif buckettype == "quantile":
        edges = np.percentile(expected, grid, axis=1).T
    else:
        return np.broadcast_to(grid, (expected.shape[0], grid.size))
    _part_constant_rows(edges)
    return edges


# Integers up to this size, and their sums, are exact in double precision.
_EXACT_INTEGERS = 2.0 ** 53


def _fraction_bits(x):
    """Binary digits after the point that each finite value of ``x`` needs (0 for an integer)."""
    mantissa, exponent = np.frexp(x)
    digits = np.ldexp(mantissa, 53).astype(np.int64)
    lowest = np.where(digits == 0, 1, digits & -digits)
    trailing = np.frexp(lowest.astype(float))[1] - 1
    return np.where(digits == 0, 0, np.maximum(0, 53 - exponent - trailing))


def _snap_exact_edges(edges, lo, hi, buckets):
    """Put every equal-width edge whose exact value lo + (hi - lo) k / buckets is a double on
    that value.

    The rounding of the percent-grid steps can leave such an edge an ulp or two off, and a value
    lying on the exact edge, an integer rank code above all, then falls into the bucket below
    against the rule [e_k, e_(k+1)). Scaled by a power of two (exact) into integers L and H, the
    edge is (L (buckets - k) + H k) / (buckets 2^j); while the numerator stays below 2^53 it is
    exact, and the edge is a double exactly when the odd part of ``buckets`` divides it. The
    other edges (an exact value between two doubles, or numbers of too many digits) keep the
    grid's rounding, which no value of few digits lies close to.
    """
    finite = np.isfinite(lo) & np.isfinite(hi)
    if not finite.any() or buckets < 1 or buckets != int(buckets):
        return
    buckets = int(buckets)
    lo_f, hi_f = lo[finite], hi[finite]
    scale = np.maximum(_fraction_bits(lo_f), _fraction_bits(hi_f))
    with np.errstate(over="ignore", invalid="ignore"):
        low, high = np.ldexp(lo_f, scale), np.ldexp(hi_f, scale)
        exact = (np.abs(low) + np.abs(high)) * buckets <= _EXACT_INTEGERS
    if not exact.any():
        return
    rows = np.flatnonzero(finite)[exact]
    low, high, scale = low[exact, None], high[exact, None], scale[exact, None]
    twos = (buckets & -buckets).bit_length() - 1
    odd = buckets >> twos
    k = np.arange(buckets + 1, dtype=float)[None, :]
    numerator = low * (buckets - k) + high * k
    whole = np.fmod(numerator, odd) == 0
    value = np.ldexp(numerator / odd, -(scale + twos))
    # An edge too small for a normal double (it would lose digits) is left as it was.
    whole &= np.ldexp(value, scale + twos) == numerator / odd
    block = edges[rows]
    block[whole] = value[whole]
    edges[rows] = block


def _part_constant_rows(edges):
    """Edges of a constant sample that keep the values below and above it out of its bucket.

    Edges all on the constant c would leave c in the last bucket, which is open above, so a
    second sample's larger values would share c's bucket and their shift would not count. With
    the last two edges just above c, c has the bucket before the last, the values below c the
    first (open below) and the values above c the last (open above); with two buckets c shares
    the first with the values below it, and one bucket holds everything.
    """
    constant = edges[:, 0] == edges[:, -1]
    if edges.shape[1] < 3 or not constant.any():
        return
    above = np.nextafter(edges[constant, -1], np.inf)
    edges[constant, -2:] = above[:, None]


def _calculate_psi(expected, actual, buckettype="uniform", buckets=10, axis=0):
    """Population stability index of ``actual`` against ``expected``.

    The ``buckets`` buckets lie between consecutive edges taken from the first sample (each
    [e_k, e_k+1), the last closed). An equal-width edge whose exact value min + (max - min) k /
    buckets is a double (an integer rank code, say) is exactly that value, so a value on it
    counts in the bucket above it. Every value of both samples is counted: the first bucket
    is open below and the last open above, so the values outside the first sample's range fall
    into them, and each sample's shares sum to 1. A constant first sample keeps the values
    below and above it in buckets apart from its own; a first sample of a few distinct numbers
    is not parted so (its extreme values share their outer bucket with what lies beyond them:
    a column of few numbers is compared by category when the column types are given). A share
    of 0 counts as 0.0001, and the PSI is the sum over the buckets of (first share - second
    share) * ln(first share / second share). A NaN value counts in no bucket (but in its
    sample's size).

    Parameters
    ----------
    expected, actual : array-like, one- or two-dimensional
        Two samples of one variable, or of several variables (columns when
        ``axis`` is 0, rows when it is 1).
    buckettype : {"uniform", "quantile"}
        Bucket edges from the first sample: equal width or percentiles; any
        other text uses the fixed edges 0, ..., 100.
    buckets : int
    axis : {0, 1}

    Returns
    -------
    float or ndarray
        One PSI, or one per variable.
    """
    expected = np.asarray(expected, dtype=float)
    actual = np.asarray(actual, dtype=float)
    if expected.ndim == 1:
        rows_e, rows_a = expected[None, :], actual[None, :]
    else:
        if axis == 0:
            rows_e, rows_a = expected.T, actual.T
        elif axis == 1:
            rows_e, rows_a = expected, actual
        else:
            raise ValueError("axis should be 0 or 1.")
    rows_e = np.ascontiguousarray(rows_e)
    rows_a = np.ascontiguousarray(rows_a)
    edges = np.ascontiguousarray(_psi_edges(rows_e, buckettype, buckets), dtype=float)
    values = _native.psi_columns(rows_e, rows_a, edges, n_threads=native_threads())
    if expected.ndim == 1 or values.size == 1:
        return float(values[0])
    return values


def _category_psi(expected, actual, buckettype="uniform", buckets=10):
    """PSI of two samples of categories (text, or numbers of a categorical column), whatever the
    categories' names.

    The first sample's categories are coded 0, 1, ... in their sorted order and bucketed as
    ``_calculate_psi`` buckets numbers; each category that only the second sample holds is
    counted in a bucket of its own, where the first sample's share is 0 (so 0.0001).
    """
    seen, expected_codes = np.unique(expected, return_inverse=True)
    at = np.minimum(np.searchsorted(seen, actual), max(seen.size - 1, 0))
    known = seen[at] == actual if seen.size else np.zeros(actual.size, dtype=bool)
    unseen, unseen_codes = np.unique(actual[~known], return_inverse=True)
    actual_codes = np.empty(actual.size)
    actual_codes[known] = at[known]
    # The unseen categories take the codes -u, ..., -1 and a unit bucket each below the first
    # sample's edges, which start at 0 or above.
    actual_codes[~known] = unseen_codes - unseen.size
    expected_codes = expected_codes.astype(float).reshape(1, -1)
    edges = np.hstack([np.arange(-unseen.size, 0, dtype=float),
                       _psi_edges(expected_codes, buckettype, buckets)[0]])
    return float(_native.psi_columns(expected_codes, np.ascontiguousarray(actual_codes.reshape(1, -1)),
                                     np.ascontiguousarray(edges.reshape(1, -1)),
                                     n_threads=native_threads())[0])


def _drop_missing(values):
    values = np.asarray(values).ravel()
    return values[~np.asarray(pd.isna(values), dtype=bool)]


# pandas' names of what an array of general objects holds, by how the distances read it.
_NUMBER_KINDS = ("integer", "floating", "mixed-integer-float", "decimal")


_TEXT_KINDS = ("string", "bytes")


_DATE_KINDS = ("datetime", "datetime64", "date")


_SPAN_KINDS = ("timedelta", "timedelta64")


# What pandas names a column of numbers beside numbers written as text.
_NUMBERS_BESIDE_TEXT = ("mixed-integer", "mixed", "string")


def _seconds(values):
    from quorlin.data.utils._bins import _as_numbers

    return _as_numbers(values)


def _shared_type(pool, numerical=False):
    """The present values of a column's two samples in the type that they share.

    A split whose table holds one column of text is an array of general objects, so a column
    of numbers, booleans or dates can arrive as objects: it is read back in its own type, and
    is measured as it would be in a split of numbers only. Dates become their nanoseconds
    since the epoch, which keeps their order (stamps at UTC offsets, as instants in UTC), and time
    spans their seconds; a ``numerical`` column's numbers written as text their numbers. None when
    the values are of several kinds (numbers and text), which have no order to compare them in.
    """
    if pool.dtype.kind == "m":
        return _seconds(pool)
    if pool.dtype != object or pool.size == 0:
        return pool
    kind = pd.api.types.infer_dtype(pool, skipna=False)
    if kind in _NUMBER_KINDS:
        return pool.astype(float)
    if kind in _SPAN_KINDS:
        # Time spans are measured as their seconds, as every test that reads numbers reads them.
        return _seconds(pool)
    if numerical and kind in _NUMBERS_BESIDE_TEXT:
        # A numerical column may hold numbers written as text beside numbers (1, "2", 3): the data
        # set reads them as those numbers, and so are they measured.
        numbers = np.asarray(pd.to_numeric(pool, errors="coerce"), dtype=float)
        if not np.isnan(numbers).any():
            return numbers
    if kind == "boolean":
        return pool.astype(bool)
    if kind in _DATE_KINDS:
        from quorlin.data._dates import instants

        return np.asarray(instants(pool).asi8)
    if kind in _TEXT_KINDS:
        return pool
    return None


def _as_dates(x, y):
    """Two samples of a date column with their text read as dates, in the one format that
    reads both (the samples are read together, so that neither is read another way on its
    own); samples without text are returned as they are."""
    if x.dtype != object or pd.api.types.infer_dtype(np.hstack([x, y]), skipna=True) not in _TEXT_KINDS + ("mixed",):
        return x, y
    from quorlin.data._dates import to_dates

    dates = np.asarray(to_dates(np.hstack([x, y])), dtype=object)
    return dates[:x.size], dates[x.size:]


def _present_pair(x, y, numerical=False):
    """The present values of two samples of a column in their shared type (None: no shared type);
    ``numerical``: the column is typed numerical (see ``_shared_type``)."""
    x, y = _drop_missing(x), _drop_missing(y)
    pool = _shared_type(np.hstack([x, y]), numerical)
    if pool is None:
        return None
    return pool[:x.size], pool[x.size:]


@own_fit()
def _calculate_distance_metric(X, Y, distance_metric="PSI", psi_method="uniform", psi_bins=10):
    """Distance between two samples after dropping their missing values.

    Numbers, text (categories) and dates are compared on the ordinal codes of the pooled
    distinct values, in ascending order; booleans on their values 0 and 1.

    Returns
    -------
    tuple
        (metric_score, p_value); the p-value only for "KS", else None.
    """
    pair = _present_pair(X, Y)
    if pair is None:
        raise ValueError("The samples hold numbers and text together: their values have no "
                         "common order to compare them in.")
    X, Y = pair
    if distance_metric == "PSI" and X.dtype.kind in "OUS":
        return _category_psi(X, Y, buckettype=psi_method, buckets=psi_bins), None
    pool = np.hstack([X, Y])
    if pool.dtype != bool:
        encoder = OrdinalEncoder().fit(pool.reshape(-1, 1))
        X = encoder.transform(X.reshape(-1, 1)).ravel()
        Y = encoder.transform(Y.reshape(-1, 1)).ravel()
        pool = np.hstack([X, Y])
    p_value = None
    if distance_metric == "PSI":
        metric_score = _calculate_psi(X, Y, buckettype=psi_method, buckets=psi_bins)
    elif distance_metric == "WD1":
        scaler = StandardScaler().fit(pool.reshape(-1, 1))
        metric_score = wasserstein_distance(
            scaler.transform(X.reshape(-1, 1)).ravel(), scaler.transform(Y.reshape(-1, 1)).ravel()
        )
    elif distance_metric == "KS":
        result = ks_2samp(X, Y)
        metric_score, p_value = result.statistic, result.pvalue
    else:
        raise _unsupported_metric(distance_metric)
    return metric_score, p_value


def _categorical_chart(x_rows, y_rows, x_values, y_values, x_name, y_name):
    ticks = np.unique(np.hstack([x_values, y_values]))
    if len(ticks) < 2:
        return None
    # Shares over each whole column: missing values count in the denominator, never drawn.
    x_share = np.bincount(np.searchsorted(ticks, x_values), minlength=len(ticks)) / x_rows
    y_share = np.bincount(np.searchsorted(ticks, y_values), minlength=len(ticks)) / y_rows
    fig = mc.barplot(
        x=np.hstack([ticks, ticks]),
        y=np.hstack([x_share, y_share]),
        label=np.array([x_name] * len(ticks) + [y_name] * len(ticks)),
        label_order=[x_name, y_name],
        orient="vertical",
    )
    fig.set_yaxis(axis_name="Percentage")
    fig.yAxis[0].axisLine = {"show": False}
    return fig


def _numerical_chart(x_values, y_values, x_name, y_name):
    labels = np.array([x_name] * len(x_values) + [y_name] * len(y_values))
    fig = mc.kdeplot(x=np.hstack([x_values, y_values]).astype(float), label=labels, label_order=[x_name, y_name],
                     common_norm=False, fill_area=True)
    fig.yAxis[0].axisLine = {"show": False}
    return fig


def get_data_distance(X, Y, x_name="Sample-X", y_name="Sample-Y", feature_names=None, feature_types=None,
                      distance_metric: str = "PSI", psi_method: str = "uniform", psi_bins: int = 10,
                      top_n: int = 30):
    """Feature-by-feature distance between two data samples, with charts.

    Parameters
    ----------
    X, Y : ndarray of shape (n_samples, n_features)
        Column j of X is compared with column j of Y.
    x_name, y_name : str
        Display names of the two samples.
    feature_names, feature_types : list or tuple, optional
        For "PSI" a column typed "categorical" here is bucketed by its categories, as text is
        (a category the first sample lacks in a bucket of its own), whatever its values. A
        column typed "date" that holds text is read as dates, both samples in one format.
    distance_metric : {"PSI", "WD1", "KS"}
    psi_method : {"uniform", "quantile"}
    psi_bins : int
    top_n : int
        Largest number of features in the summary chart.

    Returns
    -------
    tuple
        (metric_scores, options_all): feature name to distance, largest first; and
        {"summary": options, "density": {feature name: options}}.
    """
    X = np.asarray(X)
    Y = np.asarray(Y)
    if X.shape[1] != Y.shape[1]:
        raise ValueError("Two samples must have same dimensions.")
    if distance_metric not in _DISTANCE_METRICS:
        raise _unsupported_metric(distance_metric)
    if feature_names is None:
        feature_names = ["X%d" % i for i in range(X.shape[1])]
    # A column the caller types categorical is compared as categories, even when they are numbers.
    given_types = feature_types is not None
    if feature_types is None:
        kind = NUMERICAL if np.issubdtype(X.dtype, np.number) else CATEGORICAL
        feature_types = [kind] * X.shape[1]
    if len(feature_names) > X.shape[1]:
        raise ValueError("feature_names has more entries than the samples have columns.")
    if len(feature_types) < len(feature_names):
        raise ValueError("feature_types needs one entry per feature name.")

    scores = np.zeros(len(feature_names))
    # Each column's present values, in their own type, for its chart.
    present = {}
    # A column that holds no value in one of the samples has no distribution to compare there.
    empty = {}
    # Nor has a column that holds numbers and text together an order to compare them in.
    unordered = []
    for j, name in enumerate(feature_names):
        x_column, y_column = X[:, j], Y[:, j]
        if given_types and feature_types[j] == DATE:
            # Dates written as text are compared as dates, not as text.
            x_column, y_column = _as_dates(x_column, y_column)
        pair = _present_pair(x_column, y_column, given_types and feature_types[j] == NUMERICAL)
        if pair is None:
            unordered.append(name)
            scores[j] = np.nan
            continue
        lacking = [label for label, values in zip((x_name, y_name), pair) if values.size == 0]
        if lacking:
            empty[name] = lacking
            scores[j] = np.nan
            continue
        present[name] = pair
        if distance_metric == "PSI" and given_types and feature_types[j] == CATEGORICAL:
            scores[j] = _category_psi(*pair, buckettype=psi_method, buckets=psi_bins)
        else:
            scores[j] = _calculate_distance_metric(X=pair[0], Y=pair[1], distance_metric=distance_metric,
                                                   psi_method=psi_method, psi_bins=psi_bins)[0]
    if empty:
        warn("No " + distance_metric + " distance (NaN) and no density chart for "
             + ", ".join("'" + str(name) + "' (no value in the sample " + " nor in ".join(
                 repr(str(label)) for label in lacking) + ")" for name, lacking in empty.items())
             + ": a sample without values has no distribution.", QuorlinWarning, stacklevel=2)
    if unordered:
        warn("No " + distance_metric + " distance (NaN) and no density chart for "
             + ", ".join("'" + str(name) + "'" for name in unordered)
             + ": the column holds numbers and text together. Replace one kind, or make the "
             "column inactive.", QuorlinWarning, stacklevel=2)
    order = np.argsort(-1 * scores)
    sorted_names = [feature_names[i] for i in order]
    shown = order[:top_n][::-1]
    summary = mc.barplot(x=np.array([feature_names[i] for i in shown]), y=scores[shown], orient="horizontal")
    summary.set_title(distance_metric)
    summary.yAxis[0].axisLine = {"show": False}
    summary.set_tooltip(precision=4)
    options_all = {"summary": summary.render(), "density": {}}
    metric_scores = {name: scores[i] for name, i in zip(sorted_names, order)}

    for j, name in enumerate(feature_names):
        report_progress(j, len(feature_names), unit="feature")
        if name not in present:
            continue
        x_values, y_values = present[name]
        text = x_values.dtype.kind in "OUS"
        if not text:
            # Numbers, booleans and dates are drawn on the axis of their floating-point values.
            x_values, y_values = x_values.astype(float), y_values.astype(float)
        if feature_types[j] == CATEGORICAL or text:
            # Text has no density: a text column of another type is drawn by its shares as well.
            fig = _categorical_chart(X.shape[0], Y.shape[0], x_values, y_values, x_name, y_name)
            if fig is None:
                continue
        else:
            fig = _numerical_chart(x_values, y_values, x_name, y_name)
        fig.set_legend()
        fig.set_tooltip(precision=4)
        fig.set_xaxis(axis_name=name)
        fig.set_title("Density Comparison (%s = %0.4f)" % (distance_metric, metric_scores[name]))
        options_all["density"][name] = fig.render()
    report_progress(len(feature_names), len(feature_names))
    return metric_scores, options_all
