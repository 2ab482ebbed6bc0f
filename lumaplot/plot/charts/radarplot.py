"""Radar chart: one polygon per label over named spokes."""
import numpy as np

from ..container import Figure
from ..src.series.radarseries import RadarSeries
from .utils import check_input

__all__ = ["radarplot"]


def radarplot(x, y, label, color=None):
    """Draw one closed polygon per label, from data in long form.

    Parameters
    ----------
    x : list, numpy.ndarray or pandas.Series
        Spoke name of each row. The spokes are the x values of the first label.
    y : list, numpy.ndarray or pandas.Series
        Value of each row.
    label : list, numpy.ndarray or pandas.Series
        Polygon of each row; polygons follow the order of first appearance.
    color : sequence, optional
        Line colour of each polygon, indexed by its position in that order.

    Returns
    -------
    Figure
    """
    x, y, label = check_input([x, y, label])
    x, y, label = np.asarray(x), np.asarray(y), np.asarray(label)
    uniques, first = np.unique(label, return_index=True)
    order = uniques[np.argsort(first)]
    stand_x = x[label == order[0]]

    items = []
    for i, uni_label in enumerate(order):
        mask = label == uni_label
        x_lab, y_lab = x[mask], y[mask]
        # First position of every spoke among this label's x values.
        match = stand_x[:, None] == x_lab[None, :]
        missing = ~match.any(axis=1)
        if missing.any():
            raise IndexError(f"label {uni_label!r} has no value on spoke {stand_x[missing][0]!r}")
        sort_ind = np.argmax(match, axis=1)
        items.append({
            "name": uni_label.item() if isinstance(uni_label, np.generic) else uni_label,
            "value": y_lab[sort_ind].tolist(),
            "lineStyle": {"color": color[i]} if color is not None else {},
        })

    fig = Figure(series=[RadarSeries(data=items)])
    fig.set_radar(stand_x.tolist())
    return fig
