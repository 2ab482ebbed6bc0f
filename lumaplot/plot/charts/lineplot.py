"""Grouped line chart."""
import numpy as np
import pandas as pd

from ..container import Figure
from ..src.series import LineSeries
from ..src.series.lineseries import drop_columns, hand_over_columns
from .utils import ColorSetter, check_input, get_unique_label, initialize_label

__all__ = ["lineplot"]

# Arrays whose cells read back as exactly these element types: rows made of them can hand their
# columns to the axis suggestion as they are.
_PLAIN = (np.dtype(np.float64), np.dtype(np.int64))


def _is_numeric(x) -> bool:
    try:
        pd.to_numeric(x, errors="raise")
    except Exception:
        return False
    return True


def _same_x_positions(xs, reference):
    """Position of the first row of ``xs`` holding each reference value, in reference order.

    A reference value missing from ``xs`` fails with NumPy's index error.
    """
    order = np.argsort(xs, kind="stable")
    sorted_xs = xs[order]
    at = np.searchsorted(sorted_xs, reference, side="left")
    found = np.zeros(len(reference), dtype=bool)
    inside = at < len(sorted_xs)
    found[inside] = sorted_xs[at[inside]] == reference[inside]
    if not found.all():
        missing = reference[~found][0]
        raise IndexError(f"x value {missing!r} of the first label has no row in this label")
    return order[at]


def _ascending_order(xs):
    """Positions that draw the points of one line from the lowest x to the highest.

    A line whose x already runs one way (a curve such as a precision-recall curve, whose
    points share x at its corners) keeps its own sequence of points, read backwards when x
    falls; any other line is sorted by x with a stable sort, so that points of equal x stay
    in the order given.
    """
    order = np.argsort(xs, kind="stable")
    positions = np.arange(len(xs))
    if np.array_equal(order, positions):
        return positions
    if np.array_equal(np.argsort(xs[::-1], kind="stable"), positions):
        return positions[::-1]
    return order


def lineplot(x, y, label=None, label_order=None, color=None, fill_area=False, symbol="none",
             symbol_size=4, line_type="solid", same_x=False, sorted_axis=False, step=None):
    """Draw a line chart, one line per label.

    Parameters
    ----------
    x : list, numpy.ndarray or pandas.Series
        x value of each row; numeric x is drawn in ascending order. A line whose x values
        already run one way keeps its sequence of points (reversed when they fall); other
        lines are sorted by x, points of equal x in the order given.
    y : list, numpy.ndarray or pandas.Series
        y value of each row.
    label : str or array-like, optional
        Line of each row; one line per distinct label.
    label_order : array-like, optional
        Order of the lines; default the order of first appearance.
    color : str or list, optional
        One colour, or one colour per label.
    fill_area : bool
        Fill the area under every line.
    symbol : str
        Marker at each point; "none" draws none.
    symbol_size : int
        Marker size in pixels.
    line_type : {"solid", "dashed", "dotted"}
        Line style.
    same_x : bool
        For categorical x, follow the x order of the first label.
    sorted_axis : bool
        List the categories of a categorical axis in sorted order.
    step : {None, "start", "middle", "end"}
        Draw step lines turning at that point of each interval.

    Returns
    -------
    Figure
    """
    single = label is None or isinstance(label, str)
    name = "Serie 0" if label is None else label
    label, without_name = initialize_label(x, label)
    x, y, label = check_input([x, y, label])
    x_kind = "value" if _is_numeric(x) else "category"
    # One label (none given, or one text): every row is on its one line, which is drawn empty
    # when there are no rows.
    single = (single and label_order is None and np.ndim(x) == 1 and np.ndim(y) == 1
              and len(y) == len(x))
    if single:
        unique_label = label[:1] if len(label) else np.array([name])
    else:
        unique_label = get_unique_label(label, label_order)
    color_setter = ColorSetter(color=color, valid_length=len(unique_label))
    first_x = x if single else x[label == unique_label[0]]

    series, plain = [], []
    for i, uni_label in enumerate(unique_label):
        if single:
            xs, ys = x, y
        else:
            mask = label == uni_label
            xs, ys = x[mask], y[mask]
        if x_kind == "value":
            order = _ascending_order(xs)
            xs, ys = xs[order], ys[order]
        elif same_x:
            positions = _same_x_positions(xs, first_x)
            xs, ys = xs[positions], ys[positions]
        typed = isinstance(xs, np.ndarray) and isinstance(ys, np.ndarray) and xs.ndim == ys.ndim == 1 \
            and xs.dtype in _PLAIN and ys.dtype in _PLAIN
        if typed and xs.dtype == ys.dtype:
            # One element type: the same Python numbers as the generic objects below give.
            data = np.column_stack([xs, ys]).tolist()
        else:
            # Joined as generic objects: numbers stay numbers, texts stay texts.
            data = np.column_stack([xs.astype(object), ys.astype(object)]).tolist()
        plain.append((xs, ys) if typed else None)
        series.append(
            LineSeries(
                data=data,
                name_=None if without_name else str(uni_label),
                type_="line",
                areaStyle={} if fill_area else None,
                symbol=symbol,
                lineStyle={"type": line_type},
                color=color_setter.get_color(i),
                sorted_axis=sorted_axis,
                symbolSize=symbol_size,
                step=step,
            )
        )
    for serie, columns in zip(series, plain):
        if columns is not None:
            hand_over_columns(serie, *columns)
    figure = Figure(series=series)
    for serie in series:
        drop_columns(serie)  # only the suggestion above may read them
    return figure
