"""Parallel-coordinates chart of a table."""
import numpy as np

from ..container import Figure
from ..src.series import ParallelSeries
from ..utils import auto_lim
from .utils import check_input

__all__ = ["parallel"]


def parallel(data, axis_list, labels=None, emphasis=True):
    """Draw every row of a table as one line across one axis per column.

    Parameters
    ----------
    data : numpy.ndarray or list of rows
        The table; column ``c`` is drawn on the axis ``axis_list[c]``.
    axis_list : list of dict
        Parallel-axis dictionaries in column order ("dim", "name" and, for a
        category axis, "type" "category" with "data"). Every entry that is not
        a category axis receives "min" and "max" in place.
    labels : list or numpy.ndarray, optional
        Name of each line.
    emphasis : bool
        Draw a hovered line in red.

    Returns
    -------
    Figure
    """
    data, labels = check_input([data, labels])
    table = np.asarray(data)
    for c in range(table.shape[1]):
        axis = axis_list[c]
        if axis.get("type") != "category":
            axis["min"], axis["max"] = auto_lim(table[:, c])

    rows = table.tolist()
    if labels is not None:
        names = np.asarray(labels).tolist()
        items = [{"name": names[r], "value": row} for r, row in enumerate(rows)]
    else:
        items = [{"value": row} for row in rows]

    series = ParallelSeries(
        data=items,
        emphasis={"disabled": not emphasis, "lineStyle": {"color": "red"}},
        lineStyle={"width": 2},
    )
    fig = Figure(series=[series])
    fig.parallelAxis = axis_list
    fig.xAxis = []
    fig.yAxis = []
    return fig
