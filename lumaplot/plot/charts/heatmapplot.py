"""Heat map of a numeric matrix."""
import numpy as np

from ...calculation.utils import hierarchical_heatmap
from ..container import Figure
from ..src.series import HeatmapSeries
from ..utils import nan_extremes
from .utils import check_input, plain_number

__all__ = ["heatmap"]


def heatmap(data, map_min=None, map_max=None, extent=None, show_label=False, clustermap=False,
            row_names=None, col_names=None, visualmap_type="continuous"):
    """Draw a matrix as coloured cells, one per element.

    Parameters
    ----------
    data : numpy.ndarray or list of rows
        The matrix; element ``[i][j]`` is drawn at row ``i`` (horizontal axis)
        and column ``j`` (vertical axis, column 0 at the top). NaN is allowed.
    map_min, map_max : float, optional
        Ends of the colour scale; by default the NaN-ignoring extremes of the matrix
        (0 and 1 when every cell is missing).
    extent : sequence of four numbers, optional
        Horizontal start and end, vertical start and end: label the axes with
        evenly spaced coordinates instead of names.
    show_label : bool
        Show each cell's value as a text label.
    clustermap : bool
        Reorder rows and columns by hierarchical clustering of the rows; meant
        for square matrices whose rows and columns are the same items.
    row_names, col_names : list, optional
        Labels of the matrix rows (horizontal axis) and columns (vertical axis).
    visualmap_type : {"continuous", "piecewise"}
        Kind of colour legend.

    Returns
    -------
    Figure
    """
    data = check_input([data])
    if np.size(data) == 0:
        raise ValueError("heatmap: the matrix is empty, so there are no cells to draw.")
    data_max, data_min = nan_extremes(data)
    if np.isnan(data_max):
        # Every cell is missing: nothing is coloured, and the colour scale keeps a plain range.
        data_min, data_max = 0.0, 1.0
    if map_max is None:
        map_max = plain_number(data_max)
    if map_min is None:
        map_min = plain_number(data_min)

    matrix = np.asarray(data)
    sorted_idx = None
    if clustermap:
        sorted_idx = np.asarray(hierarchical_heatmap(matrix)).tolist()
        matrix = matrix[sorted_idx][:, sorted_idx]

    row, col = matrix.shape
    # Row-major cell items [i, j, value] with plain Python numbers.
    items = np.empty((row * col, 3), dtype=object)
    items[:, 0] = np.repeat(np.arange(row), col).tolist()
    items[:, 1] = np.tile(np.arange(col), row).tolist()
    items[:, 2] = matrix.ravel().tolist()

    series = HeatmapSeries(
        name_="heatmap",
        data=items.tolist(),
        colsize=1,
        label={"show": show_label, "fontSize": 12},
        row_names=row_names,
        col_names=col_names,
        visualmap_type=visualmap_type,
        extent=extent,
        map_range=(map_min, map_max),
        hierarchical_sorted_idx=sorted_idx,
    )
    return Figure(series=[series])
