"""Signed contribution bars with optional stems and value texts."""
from copy import deepcopy

import numpy as np

from ..container import Figure
from ..src.series import BarSeries, LineSeries
from ..utils import auto_lim, auto_round
from .utils import check_input

__all__ = ["barstemplot"]


def barstemplot(x, y, stem_value=None, value=None, pos_color="#ff7f0e", neg_color="#1f77b4",
                symmetric=True):
    """Draw signed horizontal bars, one row per category, with optional stems.

    Parameters
    ----------
    x : list, numpy.ndarray or pandas.Series
        Category of each row, listed in this order on the category axis.
    y : list, numpy.ndarray or pandas.Series
        Signed bar value of each row.
    stem_value : array-like, optional
        Signed stem length of each row, drawn over its bar.
    value : array-like, optional
        Text of each row, shown on a second category axis.
    pos_color, neg_color : str
        Colours of the positive and negative bars.
    symmetric : bool
        Let the value axis run from -m to m.

    Returns
    -------
    Figure
    """
    x, y, stem_value, value = check_input([x, y, stem_value, value])
    y = np.asarray(y)
    categories = np.asarray(x).astype(object)
    negative = np.where(y < 0, y, 0).astype(object)
    positive = np.where(y > 0, y, 0).astype(object)
    x_list = np.asarray(x).tolist()
    series = [
        BarSeries(data=np.column_stack([negative, categories]).tolist(), name_="effect",
                  stack="total", color=neg_color, x_value=x_list),
        BarSeries(data=np.column_stack([positive, categories]).tolist(), name_="effect",
                  stack="total", color=pos_color, x_value=x_list),
    ]

    if stem_value is not None:
        stems = np.asarray(stem_value)
        neg_end = np.where(stems <= 0, stems, 0)
        pos_end = np.where(stems > 0, stems, 0)
        rows = np.arange(len(stems)).tolist()
        for k, t0, t1 in zip(rows, neg_end.tolist(), pos_end.tolist()):
            series.append(LineSeries(data=[[0, k], [t0, k]], name_="weight", color="#27ae60"))
            series.append(LineSeries(data=[[0, k], [t1, k]], name_="weight", color="#e74c3c"))
        lower = round(min(np.min(neg_end), np.min(y)) * 1.1, 6)
        upper = round(max(np.max(pos_end), np.max(y)) * 1.1, 6)
    else:
        lower, upper = auto_lim(y)
    if symmetric:
        m = max(abs(lower), abs(upper))
        lower, upper = -m, m

    fig = Figure(series=series)
    fig.set_xaxis(axis_type="value", lim=(float(lower), float(upper)))
    fig.set_yaxis(axis_type="category", data=x_list, axis_label_overflow="none",
                  axis_label_width=80)
    label_axis = deepcopy(fig.yAxis)
    if value is not None:
        texts = value
        if isinstance(value, np.ndarray) and value.dtype == np.float64:
            texts = auto_round(value, 4)
        fig.set_yaxis(axis_type="category", data=np.asarray(texts).tolist(), axis_name="",
                      axis_label_width=120)
        value_axis = deepcopy(fig.yAxis)
        fig.yAxis = label_axis + value_axis
    return fig
