"""Layout arithmetic of the chart package: axis ranges, axis merging, grid geometry.

Positions on the chart canvas are written as percentage texts ("15%",
"52.5%") or the chart library's keyword "auto".
"""
import math

import numpy as np

from .config import DEFAULT_MARGIN_WIDTH

__all__ = [
    "get_decimal_length",
    "get_integer_length",
    "auto_round",
    "auto_bound",
    "auto_round_num_by_bound",
    "auto_round_num",
    "auto_lim",
    "combine_axis",
    "get_ax_grid_property",
    "get_relative_left",
    "calculate_gridrelated_margin",
    "get_itemheight",
]


# ---------------------------------------------------------------------------
# Digit counting and rounding
# ---------------------------------------------------------------------------
def get_decimal_length(x):
    """Number of characters after the last "." in the text form of ``x``."""
    text = str(x)
    if "." not in text:
        return 0
    return len(text) - text.rfind(".") - 1


def get_integer_length(x):
    """Number of characters before the first "." in the text form of ``x``, sign excluded."""
    head = str(x).split(".")[0]
    return len(head) - 1 if "-" in head else len(head)


def _round_count(value, n):
    # Below magnitude 1 keep n significant digits, from 1 upwards n decimals.
    # NaN and infinities have no magnitude; any count leaves them unchanged.
    if not math.isfinite(value):
        return max(n, 0)
    return max(n, 0, n - 1 - int(math.floor(math.log10(abs(value)))))


def auto_round(x, n):
    """Round ``x`` to a magnitude-dependent number of decimals.

    Parameters
    ----------
    x : float, str, None, list or one-dimensional ndarray
        Texts and None are returned unchanged.
    n : int
        Significant digits kept below magnitude 1, decimals kept above it.

    Returns
    -------
    float or ndarray
        A new value; an array argument is never written to.
    """
    if x is None or isinstance(x, str):
        return x
    if isinstance(x, float):
        if x == 0:
            return 0.0
        return np.round(x, _round_count(x, n))
    if isinstance(x, list):
        x = np.array(x)
    if not isinstance(x, np.ndarray):
        raise TypeError(
            "auto_round expects a float, a text, None, a list or a one-dimensional array, "
            f"got {type(x).__name__}"
        )
    # Work on a float copy: the zero substitute below must not reach the caller.
    values = np.array(x, dtype=float)
    zero_place = np.abs(values) == 0
    values[zero_place] = 1e-10
    finite = np.isfinite(values)
    counts = np.full(values.shape, max(n, 0), dtype=np.int64)
    if finite.any():
        magnitude = np.floor(np.log10(np.abs(values[finite]))).astype(np.int64)
        counts[finite] = np.maximum(np.maximum(n, 0), n - 1 - magnitude)
    counts[zero_place] = max(0, n + 1)
    scale = np.power(10.0, counts)
    return np.rint(values * scale) / scale


def auto_bound(max_, min_):
    """Margin by which the range [min_, max_] is widened on each side."""
    distance = max_ - min_
    if distance != 0 and not math.isnan(distance):
        return 0.1 * distance
    if abs(min_) >= 1:
        bound = abs(int(max_ * 0.1))
        return bound if bound != 0 else 1
    if min_ == 0 or math.isnan(min_):
        return 0.1
    return abs(0.1 * max_)


def auto_round_num_by_bound(bound, keep_original=False):
    """Number of decimals that shows a margin of size ``bound``."""
    if bound == 0:
        return 4
    log_bound = math.log10(bound)
    if log_bound > 1:
        return 0
    if 0 < log_bound <= 1:
        return 1
    count = int(-log_bound) + 1
    return count if keep_original else min(4, count)


def _as_floats(x):
    if isinstance(x, list):
        x = np.array(x)
    return x.astype(float)


def nan_extremes(x):
    """``(np.nanmax(x), np.nanmin(x))``; both NaN, without NumPy's warning, when every value is
    missing (a chart of an empty segment)."""
    x = np.asarray(x)
    if x.size and x.dtype.kind == "f" and type(x) is np.ndarray:
        # What nanmax and nanmin reduce with, called directly: NaN only when every value is.
        high = np.fmax.reduce(x, axis=None)
        if np.isnan(high):
            return np.nan, np.nan
        return high, np.fmin.reduce(x, axis=None)
    return np.nanmax(x), np.nanmin(x)


def auto_round_num(x, keep_original=False):
    """Number of decimals the values of ``x`` need, or None for non-numeric input."""
    try:
        x = _as_floats(x)
    except Exception:
        return None
    max_, min_ = nan_extremes(x)
    return auto_round_num_by_bound(auto_bound(max_, min_), keep_original=keep_original)


def auto_lim(x, round_num=None, from_zero=False):
    """Axis limits of the values of ``x``, widened by a tenth of their range and rounded.

    Returns
    -------
    tuple
        ``(lower, upper)``, or ``(None, None)`` when ``x`` is not numeric.
    """
    try:
        x = _as_floats(x)
    except Exception:
        return None, None
    max_, min_ = nan_extremes(x)
    if from_zero:
        min_ = min(0, min_)
    bound = auto_bound(max_, min_)
    if round_num is None:
        round_num = auto_round_num_by_bound(bound)
    max_ = max_ + bound
    min_ = min_ - bound
    new_min_ = auto_round(min_, round_num)
    new_max_ = auto_round(max_, round_num)
    # Rounding may merge the two limits of a narrow range: add decimals until
    # they differ, within reason.
    while new_min_ == new_max_:
        round_num += 1
        new_min_ = auto_round(min_, round_num)
        new_max_ = auto_round(max_, round_num)
        if round_num > 10:
            break
    if from_zero:
        new_min_ = min(new_min_, 0)
    return new_min_, new_max_


# ---------------------------------------------------------------------------
# Axis suggestions of several series
# ---------------------------------------------------------------------------
def _is_ignored(axis_dict):
    return "ignored" in axis_dict and bool(axis_dict["ignored"])


def combine_axis(axis_dict_list):
    """Merge the axis suggestions of several series into one axis description."""
    new_lim = []
    new_axis_type = None
    new_data = []
    for axis_dict in axis_dict_list:
        if _is_ignored(axis_dict):
            break
        if "lim" in axis_dict:
            val_min, val_max = axis_dict["lim"][0], axis_dict["lim"][1]
            if val_min is None or val_max is None:
                new_tmp_dist = 0
            else:
                # auto_lim widened the data range by a tenth of its width on
                # each side: a twelfth of the widened range takes that back.
                new_tmp_dist = (val_max - val_min) / 12
            if val_min is not None:
                new_lim.append(val_min + new_tmp_dist)
            if val_max is not None:
                new_lim.append(val_max - new_tmp_dist)
        if axis_dict.get("axis_type") == "category":
            new_axis_type = "category"
            if "data" in axis_dict:
                new_data.extend(axis_dict["data"])

    new_dict = {}
    for axis_dict in axis_dict_list:
        if _is_ignored(axis_dict):
            break
        new_dict.update(axis_dict)

    if new_lim:
        if new_dict["axis_type"] != "category":
            new_dict["lim"] = auto_lim(new_lim, round_num=4)
        else:
            new_dict["lim"] = None
    if new_axis_type is not None:
        new_dict["axis_type"] = "category"
        if new_data:
            values = np.array(new_data).flatten()
            _, first = np.unique(values, return_index=True)
            new_dict["data"] = values[np.sort(first)].tolist()
    return new_dict


# ---------------------------------------------------------------------------
# Grid geometry
# ---------------------------------------------------------------------------
def _read_percent(text):
    """Whole number before the first "%" of a percentage text, truncated toward zero."""
    return int(float(text.split("%")[0]))


def _format_percent(value):
    return f"{value}%"


def _grid_side(grid, position):
    return grid[position] if isinstance(grid, dict) else getattr(grid, position)


def get_ax_grid_property(grid, position):
    """Smallest value of one side over one grid or a list of grids, as a percentage text.

    A side of "auto" counts as 0, the reading the title placement gives it.
    """
    grids = grid if isinstance(grid, list) else [grid]
    result = []
    for one in grids:
        value = _grid_side(one, position)
        result.append(0 if value == "auto" else _read_percent(value))
    return _format_percent(min(result))


def get_relative_left(left, grid_left, grid_right, containlabel=True):
    """Left position that keeps a title's relative place over the band between the grids."""
    gl = 0 if grid_left == "auto" else _read_percent(grid_left)
    if containlabel:
        gl = gl + 5
    gr = 0 if grid_right == "auto" else _read_percent(grid_right)
    l = 50 if left == "auto" else _read_percent(left)
    if l == 0:
        return _format_percent(float(gl))
    return _format_percent(float((100 - gl - gr) / (100 / l) + gl))


def calculate_gridrelated_margin(ax, pos, title=None):
    """Margin of the figure's grid on side ``pos``; one point more when a title is given."""
    try:
        grid = ax.grid
        if isinstance(grid, list):
            margin = _format_percent(min(_read_percent(one[pos]) for one in grid))
        else:
            margin = vars(grid)[pos]
    except Exception:
        margin = DEFAULT_MARGIN_WIDTH
    if title is not None:
        margin = _format_percent(_read_percent(margin) + 1)
    return margin


def get_itemheight(height, top=10, bottom=10, with_title=False):
    """Pixel height of the plotting band of a chart ``height`` pixels high."""
    if isinstance(top, str):
        top = int(top.split("%")[0])
    if isinstance(bottom, str):
        bottom = int(bottom.split("%")[0])
    band = (100 - (top + bottom)) / 100 * height
    if with_title:
        band = band - 20
    return band
