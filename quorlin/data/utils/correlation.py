"""Association measures between two columns and the square association table."""
import math

import numpy as np
import pandas as pd
from scipy import stats as ss

from quorlin.utils.constants import CATEGORICAL, NUMERICAL
from quorlin.utils._warning import QuorlinRuntimeWarning, warn

_PRECISION = 1e-13

_SCIPY_METHODS = {
    "pearson": ss.pearsonr,
    "spearman": ss.spearmanr,
    "kendall": ss.kendalltau,
}
_METHODS = ("pearson", "spearman", "kendall", "xicor")

# Pair kinds and rounding flags shared with the native kernel.
_XI, _THEIL, _ETA = 0, 1, 2
_ROUNDED_TO_ZERO, _ROUNDED_TO_ONE = 1, 2


def _as_float(x):
    return np.asarray(x, dtype=np.float64).ravel()


def _codes(values):
    """First-appearance codes and counts of the values (equal floats share a code; NaN is one value)."""
    codes, uniques = pd.factorize(values, use_na_sentinel=False)
    return codes.astype(np.int64), np.bincount(codes, minlength=len(uniques))


def _entropy(x):
    _, counts = _codes(x)
    if len(counts) == 0:
        return 0.0
    return ss.entropy(counts / len(x))


def _warn_u(u, replacement):
    warn(
        "Rounded U = " + repr(float(u)) + " to " + repr(float(replacement))
        + ". This is probably due to floating point precision issues.",
        QuorlinRuntimeWarning,
        stacklevel=3,
    )


def _warn_eta(eta):
    warn(
        "Rounded eta = " + repr(float(eta))
        + " to 1. This is probably due to floating point precision issues.",
        QuorlinRuntimeWarning,
        stacklevel=3,
    )


def _round_u(u):
    if -_PRECISION <= u < 0.0:
        _warn_u(u, 0.0)
        return 0.0
    if 1.0 < u <= 1.0 + _PRECISION:
        _warn_u(u, 1.0)
        return 1.0
    return u


def _round_eta(eta):
    if 1.0 < eta <= 1.0 + _PRECISION:
        _warn_eta(eta)
        return 1.0
    return eta


def xicor(x, y):
    """Xi rank correlation of ``y`` on ``x``: the pair (statistic, upper-tail p-value)."""
    x = _as_float(x)
    y = _as_float(y)
    n = len(x)
    ties = len(np.unique(y)) < n
    # Rows with equal x keep their order (stable sort), as the native kernel does.
    y_sorted = y[np.argsort(x, kind="stable")]
    r = ss.rankdata(y_sorted, method="ordinal").astype(np.float64)
    s = np.sum(np.abs(np.diff(r)))
    if ties:
        l = ss.rankdata(y_sorted, method="max").astype(np.float64)  # noqa: E741
        statistic = 1 - n * s / (2 * np.sum(l * (n - l)))
    else:
        statistic = 1 - 3 * s / np.float64(n**2 - 1)
    p_value = ss.norm.sf(statistic, scale=math.sqrt(2 / (5 * n))) if n > 0 else np.nan
    return statistic, p_value


def num_num_correlation(x, y, method):
    """Correlation of two numerical columns by ``method``: pearson, spearman, kendall or xicor."""
    if method not in _METHODS:
        raise ValueError(
            "Unknown correlation method: {}; use one of pearson, spearman, kendall, xicor".format(method)
        )
    x = _as_float(x)
    y = _as_float(y)
    if method == "xicor":
        return xicor(x, y)[0]
    if len(x) == len(y) > 1 and (_constant(x) or _constant(y)):
        # A constant column has no correlation: NaN, as SciPy gives it, without its warning.
        return np.nan
    return _SCIPY_METHODS[method](x, y)[0]


def _constant(x):
    return bool(np.all(x == x[0]))


def conditional_entropy(x, y, log_base=math.e):
    """Entropy of ``x`` that remains once ``y`` is known, H(x | y)."""
    x = _as_float(x)
    y = _as_float(y)
    x_codes, x_counts = _codes(x)
    y_codes, y_counts = _codes(y)
    total = y_counts.sum()
    if total == 0:
        return 0.0
    pair_codes, pair_keys = pd.factorize(x_codes * len(y_counts) + y_codes)
    pair_counts = np.bincount(pair_codes)
    p_xy = pair_counts / total
    p_y = y_counts[pair_keys % len(y_counts)] / total
    terms = p_xy * np.log(p_y / p_xy) / math.log(log_base)
    # Summed in first-appearance order of the pairs.
    return float(0.0 + np.cumsum(terms)[-1])


def theils_u(x, y):
    """Uncertainty coefficient of ``x`` given ``y`` (how much ``y`` tells about ``x``)."""
    x = _as_float(x)
    y = _as_float(y)
    h_x_given_y = conditional_entropy(x, y)
    h_x = _entropy(x)
    if h_x == 0:
        return 1.0
    return _round_u((h_x - h_x_given_y) / h_x)


def symmetric_theil_u(x, y):
    """Symmetric uncertainty coefficient: entropy-weighted mean of U(x|y) and U(y|x)."""
    x = _as_float(x)
    y = _as_float(y)
    h_x = np.float64(_entropy(x))
    h_y = np.float64(_entropy(y))
    u_xy = theils_u(x, y)
    u_yx = theils_u(y, x)
    return (h_x * u_xy + h_y * u_yx) / (h_x + h_y)


def correlation_ratio(categories, measurements):
    """Correlation ratio eta of numerical measurements over categories (any labels): the share
    of the measurements' spread that lies between the categories' means, square-rooted. Rows
    whose category is missing take no part."""
    categories = convert(categories, "array")
    measurements = _as_float(convert(measurements, "array"))
    cat_codes, _ = pd.factorize(categories)
    k = int(cat_codes.max()) + 1 if len(cat_codes) else 0
    present = cat_codes >= 0
    n_c = np.bincount(cat_codes[present], minlength=k).astype(np.float64)
    sums = np.bincount(cat_codes[present], weights=measurements[present], minlength=k)
    means = sums / n_c
    overall = np.sum(means * n_c) / np.sum(n_c)
    numerator = np.sum(n_c * (means - overall) ** 2)
    denominator = np.sum((measurements[present] - overall) ** 2)
    if numerator == 0:
        return 0.0
    return _round_eta(np.sqrt(numerator / denominator))


def convert(data, to, copy=True):
    """Convert ``data`` to "array", "list" or "dataframe"."""
    converted = None
    if to == "array":
        if isinstance(data, np.ndarray):
            converted = data.copy() if copy else data
        elif isinstance(data, pd.Series):
            converted = data.values
        elif isinstance(data, list):
            converted = np.array(data)
        elif isinstance(data, pd.DataFrame):
            converted = data.values
    elif to == "list":
        if isinstance(data, list):
            converted = data.copy() if copy else data
        elif isinstance(data, pd.Series):
            converted = data.values.tolist()
        elif isinstance(data, np.ndarray):
            converted = data.tolist()
    elif to == "dataframe":
        if isinstance(data, pd.DataFrame):
            converted = data.copy(deep=True) if copy else data
        elif isinstance(data, np.ndarray):
            converted = pd.DataFrame(data)
    else:
        raise ValueError("Unknown data conversion: {}".format(to))
    if converted is None:
        raise TypeError("cannot handle data conversion of type: {} to {}".format(type(data), to))
    return converted


def _pair_kind(t1, t2, method):
    if t1 == NUMERICAL and t2 == NUMERICAL:
        return _XI if method == "xicor" else method
    # A numerical column's values are measurements, not categories: counted as categories,
    # nearly every value is one of its own, and the uncertainty coefficient of any such
    # column with a given categorical one comes out the same.
    if (t1 == CATEGORICAL and t2 == NUMERICAL) or (t1 == NUMERICAL and t2 == CATEGORICAL):
        return _ETA
    if t1 == CATEGORICAL and t2 == CATEGORICAL:
        return _THEIL
    return None


def _native_pairs(data, kernel_pairs, n):
    """Run the kernel pairs in one native pass; returns value, raw and flag arrays.

    The kernel counts categories as floats (Theil's U: their first-appearance codes, so that
    text labels count too, a missing label being one more) and groups measurements by
    integer codes (the correlation ratio: -1 for a missing category)."""
    from lumaplot._threads import native_threads
    from quorlin import _native

    float_slot, code_slot, counted = {}, {}, set()
    rows = []
    for kind, a, b in kernel_pairs:
        if kind == _ETA:
            rows.append((kind, code_slot.setdefault(a, len(code_slot)), float_slot.setdefault(b, len(float_slot))))
        else:
            if kind == _THEIL:
                counted.update((a, b))
            rows.append((kind, float_slot.setdefault(a, len(float_slot)), float_slot.setdefault(b, len(float_slot))))
    values = np.empty((len(float_slot), n), dtype=np.float64)
    for col, slot in float_slot.items():
        if col in counted:
            values[slot] = pd.factorize(data[:, col], use_na_sentinel=False)[0]
        else:
            values[slot] = _as_float(data[:, col])
    codes = np.empty((len(code_slot), n), dtype=np.int64)
    for col, slot in code_slot.items():
        codes[slot] = pd.factorize(data[:, col])[0]
    pairs = np.asarray(rows, dtype=np.int64).reshape(-1, 3)
    return _native.association_pairs(values, codes, pairs, n_threads=native_threads())


# Below this many cells of the pairs that SciPy correlates, they are computed one after another.
_THREADED_CELLS = 1_000_000
# A column whose spread is below this share of its mean may be "nearly constant" to SciPy's
# Pearson correlation (which warns below 1.8e-12, of a spread summed over the rows): its pairs are
# computed in table order with the others' warnings.
_NEAR_CONSTANT = 1e-9


def _scipy_pairs_ahead(data, pairs, method):
    """The correlations of the numerical ``pairs`` (column positions) by SciPy's ``method``,
    computed at once on the process's threads (NumPy lets go of the interpreter inside its loops):
    {pair: value}. Pairs that could warn (a nearly constant column) are left to the walk in
    table order, so that warnings keep the order of the cells; nothing when the work is small."""
    from lumaplot._threads import native_threads

    threads = native_threads()
    if method not in _SCIPY_METHODS or threads < 2 or len(pairs) < 2 or len(pairs) * data.shape[0] < _THREADED_CELLS:
        return {}
    columns = {}
    for position in dict.fromkeys(p for pair in pairs for p in pair):
        column = _as_float(data[:, position])  # once per column, as each pair would convert it
        spread = float(np.std(column)) * math.sqrt(len(column))
        if not spread >= _NEAR_CONSTANT * abs(float(np.mean(column))) and not _constant(column):
            continue  # nearly constant (or holding no number): left to the walk
        columns[position] = column
    quiet = [pair for pair in pairs if pair[0] in columns and pair[1] in columns]
    from concurrent.futures import ThreadPoolExecutor

    with ThreadPoolExecutor(max_workers=min(threads, len(quiet)) or 1,
                            thread_name_prefix="quorlin-correlation") as pool:
        values = pool.map(lambda pair: num_num_correlation(columns[pair[0]], columns[pair[1]], method), quiet)
        return dict(zip(quiet, values))


def calculate_corr(data, features, feature_names, feature_types, method="pearson"):
    """Square association table of ``features``; the measure of each pair follows the two types.

    numerical-numerical: ``method`` ("pearson", "spearman", "kendall", "xicor");
    categorical-numerical: the correlation ratio of the numerical values by the categories, on
    the rows that have a category;
    categorical-categorical: symmetric Theil's U; any other pair keeps 1.0.
    """
    positions = [feature_names.index(f) for f in features]
    labels = list(features)
    k = len(labels)
    cells = np.ones((k, k), dtype=np.float64)
    if k < 2:
        return pd.DataFrame(cells, index=labels, columns=labels)
    data = np.asarray(data)
    n = data.shape[0]

    plan = []
    kernel_pairs = []
    for i in range(k):
        for j in range(i + 1, k):
            pi, pj = positions[i], positions[j]
            kind = _pair_kind(feature_types[pi], feature_types[pj], method)
            if kind is None:
                continue
            if isinstance(kind, str):
                plan.append((i, j, kind, None))
            else:
                plan.append((i, j, kind, len(kernel_pairs)))
                if kind == _ETA and feature_types[pi] != CATEGORICAL:
                    pi, pj = pj, pi  # the categories first, the measurements second
                kernel_pairs.append((kind, pi, pj))

    if kernel_pairs:
        value, raw, flag = _native_pairs(data, kernel_pairs, n)
    scipy_pairs = [(positions[i], positions[j]) for i, j, kind, slot in plan if slot is None]
    ahead = _scipy_pairs_ahead(data, scipy_pairs, method)

    # Walk the pairs in table order so that warnings come in the order of the cells.
    for i, j, kind, slot in plan:
        if slot is None:
            pair = (positions[i], positions[j])
            cells[i, j] = ahead[pair] if pair in ahead else \
                num_num_correlation(data[:, positions[i]], data[:, positions[j]], kind)
        else:
            for q in range(2 if kind == _THEIL else 1):
                if flag[slot, q] == _ROUNDED_TO_ZERO:
                    _warn_u(raw[slot, q], 0.0)
                elif flag[slot, q] == _ROUNDED_TO_ONE:
                    if kind == _THEIL:
                        _warn_u(raw[slot, q], 1.0)
                    else:
                        _warn_eta(raw[slot, q])
            cells[i, j] = value[slot]
        cells[j, i] = cells[i, j]
    return pd.DataFrame(cells, index=labels, columns=labels)
