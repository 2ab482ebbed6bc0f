"""Box-and-whisker chart with outlier symbols."""
import numpy as np

from ..container import Figure
from ..src.series import BoxSeries, PictorialBarSeries
from ..utils import auto_lim, auto_round
from .utils import ColorSetter, check_input, get_unique_label, initialize_label

__all__ = ["boxplot", "get_box_value"]

_EMPTY_BOX = [0, 0, 0, 0, 0]


def _box_numbers(value):
    """[lower whisker end, q1, median, q3, upper whisker end] of one group, unrounded.

    The whisker ends are the 1.5-IQR fences clipped to the data's extremes.
    """
    q1 = np.quantile(value, 0.25)
    median = np.median(value)
    q3 = np.quantile(value, 0.75)
    iqr = q3 - q1
    upper = min(q3 + 1.5 * iqr, np.max(value))
    lower = max(q1 - 1.5 * iqr, np.min(value))
    return [lower, q1, median, q3, upper]


def get_box_value(value):
    """[lower whisker end, q1, median, q3, upper whisker end] of one group, rounded.

    The whisker ends are the 1.5-IQR fences clipped to the data's extremes.
    """
    return auto_round(_box_numbers(value), 4).tolist()


def _category_order(categories, inverse, order):
    """Reorder the categories by their positions in ``order``; rows move with them."""
    position = {value: i for i, value in enumerate(order)}
    ranks = [position[c] for c in categories]  # a category missing from order: KeyError
    new_order = np.argsort(ranks, kind="stable")
    remap = np.empty(len(categories), dtype=np.int64)
    remap[new_order] = np.arange(len(categories))
    return [categories[j] for j in new_order], remap[inverse]


def boxplot(x, y=None, order=None, label=None, label_order=None, orient="horizontal",
            color=None, outliers=True):
    """Draw box-and-whisker charts, one box series per label and one box per category.

    Parameters
    ----------
    x : list, numpy.ndarray or pandas.Series
        Category of each row (rounded to four significant places); when ``y`` is
        None, the values to summarise.
    y : list, numpy.ndarray or pandas.Series, optional
        Value of each row.
    order : sequence, optional
        Order of the categories along the category axis.
    label : str or array-like, optional
        Group of each row; one box series per distinct label.
    label_order : array-like, optional
        Order of the labels.
    orient : str
        "horizontal" lays the boxes along x; any other value draws them upright.
    color : str or list, optional
        One colour, or one colour per label.
    outliers : bool
        Mark the values beyond the whiskers.

    Returns
    -------
    Figure
    """
    label, without_name = initialize_label(x, label)
    x, y, label = check_input([x, y, label])
    if np.size(x) == 0:
        raise ValueError("boxplot: there are no values to summarise (x is empty).")
    x = auto_round(np.asarray(x).astype(np.float64), 4)
    if y is None:
        y = x.copy()
        x = np.zeros(len(x))
    unique_label = get_unique_label(label, label_order)
    color_setter = ColorSetter(color=color, valid_length=len(unique_label))
    scatter_gap = str(100 / len(unique_label)) + "%"

    categories, cat_idx = np.unique(x, return_inverse=True)
    categories = categories.tolist()
    cat_idx = cat_idx.ravel()
    if order is not None:
        categories, cat_idx = _category_order(categories, cat_idx, order)
    n_cat = len(categories)

    # Rows grouped by (distinct label, category) with one stable sort; each group
    # keeps the row order. A label named twice in label_order reads the same rows.
    distinct, label_id = np.unique(np.asarray(label).astype(str), return_inverse=True)
    label_id = label_id.ravel()
    n_distinct = len(distinct)
    y = np.asarray(y)
    key = label_id * n_cat + cat_idx
    rows = np.argsort(key, kind="stable")
    bounds = np.searchsorted(key[rows], np.arange(n_distinct * n_cat + 1))
    series_id = np.searchsorted(distinct, np.asarray(unique_label).astype(str))

    series = []
    for i, uni_label in enumerate(unique_label):
        boxes, points, out_max, out_min = [], [], [], []
        for j in range(n_cat):
            g = series_id[i] * n_cat + j
            group = y[rows[bounds[g]:bounds[g + 1]]]
            if group.size == 0:
                boxes.append(list(_EMPTY_BOX))
                continue
            numbers = _box_numbers(group)
            boxes.append(auto_round(numbers, 4).tolist())
            if outliers:
                # Against the unrounded whisker ends: a rounded end can pass the group's own
                # extreme row, which would then be drawn as an outlier inside the whisker.
                flagged = group[(group < numbers[0]) | (group > numbers[4])]
                if flagged.size:
                    out_max.append(flagged.max())
                    out_min.append(flagged.min())
                    at = np.full(flagged.size, j, dtype=object)
                    value = flagged.astype(object)
                    pair = [value, at] if orient == "horizontal" else [at, value]
                    points.extend(np.column_stack(pair).tolist())
        table = np.array(boxes, dtype=float)
        upper = np.max(table[:, 4])
        lower = np.min(table[:, 0])
        if outliers and out_max:
            upper = max(upper, max(out_max))
            lower = min(lower, min(out_min))
        y_lim = auto_lim([float(lower), float(upper)])
        name = None if without_name else str(uni_label)
        fill, border = color_setter.get_box_colors(label_idx=i)
        series.append(
            BoxSeries(name_=name, data=boxes, itemStyle={"color": fill, "borderColor": border},
                      x_value=[float(c) for c in categories], orient=orient, y_lim=y_lim)
        )
        if outliers and points:
            series.append(
                PictorialBarSeries(name_=name, type_="pictorialBar", data=points,
                                   symbolPosition="end", symbolSize=8, barGap=scatter_gap,
                                   itemStyle={"color": border})
            )
    return Figure(series=series)
