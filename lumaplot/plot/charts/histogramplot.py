"""Histogram chart on bins shared by every label."""
import numpy as np

from ...calculation.utils import cal_hist
from ..container import Figure
from ..src.series import BarSeries
from .utils import ColorSetter, StyleSetter, check_input, get_unique_label, initialize_label

__all__ = ["histplot"]


def _counts_nothing(x):
    """Whether a numeric sample holds no non-missing value; a non-numeric one is left to the
    histogram routine to refuse."""
    try:
        values = np.asarray(x, dtype=np.float64)
    except (TypeError, ValueError):
        return False
    return not np.any(~np.isnan(values))


def histplot(x, y=None, label=None, label_order=None, bins=10, color=None, stat="count",
             multiple="layer", show_label=None):
    """Draw the histogram of a sample, one bar series per label on shared bins.

    Parameters
    ----------
    x : list, numpy.ndarray or pandas.Series
        The sample; missing values are left out.
    y : None
        A second column is not supported.
    label : str or array-like, optional
        Group of each row; one series per distinct label.
    label_order : array-like, optional
        Order of the series; default the order of first appearance.
    bins : int
        Number of equal-width bins over the range of the whole sample.
    color : str or list, optional
        One colour, or one colour per label.
    stat : {"count", "percent", "density"}
        Bar height: count, percentage of the label's counted values, or density.
    multiple : {"layer", "stack", "dodge"}
        Bars of several labels over one another, stacked or side by side.
    show_label : str, optional
        Position of the value label of each bar; None shows none.

    Returns
    -------
    Figure
    """
    label, without_name = initialize_label(x, label)
    x, y, label = check_input([x, y, label])
    label_opts = {} if show_label is None else {"show": True, "color": "black",
                                                 "position": show_label}
    unique_label = get_unique_label(label, label_order)
    color_setter = ColorSetter(color=color, valid_length=len(unique_label))
    stack, bar_gap, bar_width, _, itemstyle = StyleSetter.set_bar_style(
        x=x, unique_label=unique_label, bar_width=None, multiple=multiple
    )
    if y is not None:
        raise ValueError("Not support input y with label")

    if _counts_nothing(x):
        raise ValueError("histplot: there are no values to count (x is empty or all missing).")
    shared_range = [np.nanmin(x), np.nanmax(x)]
    _, edges = cal_hist(x, stat=stat, bins=bins, range=shared_range)
    centres = np.round((edges[:-1] + edges[1:]) / 2, 4).tolist()

    series = []
    for i, uni_label in enumerate(unique_label):
        name = None if without_name else str(uni_label)
        colour = color_setter.get_color(i)
        heights, _ = cal_hist(x[label == uni_label], stat=stat, bins=bins,
                              range=[np.nanmin(x), np.nanmax(x)])
        data = np.column_stack([centres, np.asarray(heights, dtype=float)]).tolist()
        series.append(
            BarSeries(name_=name, data=data, color=colour, barWidth=bar_width,
                      barMaxWidth="100%", label=label_opts, stack=stack, barGap=bar_gap,
                      itemStyle=itemstyle, x_value=centres, orient="vertical")
        )
    fig = Figure(series=series)
    if len(set(centres)) == 1:
        # One bin has no gap between centres to size the axis by: span the bin itself.
        fig.set_xaxis(axis_type="value", lim=(float(edges[0]), float(edges[-1])))
    # Counts, percentages and densities are never negative: the axis starts at zero.
    fig.yAxis[0].min_ = 0
    return fig
