"""Free text labels at data coordinates."""
import numpy as np

from ..container import Figure
from ..utils import combine_axis
from ..src.series import ScatterSeries
from .utils import check_input, plain_number

__all__ = ["text"]


def text(x, y, text, color="#000000", fontsize=14):
    """Draw one text label per point; the points themselves are invisible.

    Parameters
    ----------
    x, y : list, numpy.ndarray or pandas.Series
        Coordinates; arrays of any shape are read row by row.
    text : list, numpy.ndarray or pandas.Series
        Label text of each point.
    color : str or list
        One colour for every label, or one per label.
    fontsize : int or list
        One font size for every label, or one per label.

    Returns
    -------
    Figure
    """
    x, y, text = check_input([x, y, text])
    points = np.column_stack([x.ravel().astype(object), y.ravel().astype(object)]).tolist()
    items = []
    for r, value in enumerate(points):
        items.append({
            "value": value,
            "label": {
                "show": True,
                "formatter": plain_number(text[r]),
                "color": color if isinstance(color, str) else color[r],
                "fontSize": fontsize if isinstance(fontsize, int) else fontsize[r],
            },
        })
    series = ScatterSeries(data=items, type_="scatter", silent=True, symbolSize=0, is_text=True)
    fig = Figure(series=[series])
    # A text series suggests axes from its first point; the labels of every point must fit.
    fitted = ScatterSeries(data=items).get_axis()
    fig.xAxis, fig.yAxis = None, None
    fig.set_xaxis(**combine_axis([fitted["x"]]))
    fig.set_yaxis(**combine_axis([fitted["y"]]))
    return fig
