"""Ridge chart: one density chart per label, stacked and overlapping."""
import numpy as np

from ...config import DEFAULT_QUALITATIVE_PALETTE
from ...container import SubPlots
from ..kdeplot import kdeplot
from ..utils import check_input

__all__ = ["ridgeplot"]


def ridgeplot(x, label, label_order=None, scatter=False, scatter_offset=0.02, mean=False):
    """Generate the ridge plot

    Parameters
    ----------
    x : list or numpy.ndarray
        The values (a pandas Series also does).
    label : list or numpy.ndarray
        The group of each value; one ridge per group.
    label_order : list or numpy.ndarray, optional
        The labels to draw, top to bottom; default the distinct labels sorted.
    scatter : bool, default False
        Draw a rug of each group's points under its ridge.
    scatter_offset : float, default 0.02
        The scatter offset with zero.
    mean : bool, default False
        Draw a dashed line at each group's mean.

    Returns
    -------
    SubPlots
    """
    x, label = check_input([x, label])
    lim = kdeplot(x, label=label).series[0].xlim
    color_palette = DEFAULT_QUALITATIVE_PALETTE
    plots_list, subplots_position = [], []
    n_labels = len(np.unique(label))
    if label_order is None:
        label_order = np.unique(label)
    for i, uni_label in enumerate(label_order):
        if isinstance(uni_label, np.generic):
            uni_label = uni_label.item()  # plain value for the options
        ridge = kdeplot(x[label == uni_label], scatter=scatter, scatter_offset=scatter_offset,
                        mean=mean)
        if i == n_labels - 1:
            ridge.set_xaxis(split_line_show=False, lim=lim, axis_type="value")
            ridge.xAxis[0].axisLine = {"onZero": False}
        else:
            ridge.set_xaxis(show=False, lim=lim, axis_type="value")
        ridge.set_yaxis(axis_name=uni_label, name_gap=5, split_line_show=False,
                        axis_type="value")
        ridge.yAxis[0].axisTick = {"show": False}
        ridge.yAxis[0].axisLabel = {"show": False}
        ridge.yAxis[0].nameRotate = 360
        colour = color_palette[i % len(color_palette)]
        for serie in ridge.series:
            serie.name = uni_label
            serie.color = colour
        plots_list.append(ridge)
        subplots_position.append([[1, 10], [i, i + 2]])
    result = SubPlots(plots_list, subplots_grid=[10, n_labels + 1],
                      subplots_position=subplots_position)
    result.set_legend()
    result.set_toolbox()
    for grid in result.grid:
        grid["left"] = "10%"
        grid["show"] = False
    return result
