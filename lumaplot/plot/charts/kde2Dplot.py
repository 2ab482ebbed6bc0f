"""Iso-proportion contour lines of a bivariate kernel density, one set per label."""
import sys

import numpy as np

from ..container import Figure
from ..src.series import LineSeries
from .scatterplot import scatterplot
from .utils import ColorSetter, check_input

__all__ = ["kde2Dplot"]


def _runs(vertices):
    """Cut a traced contour path where consecutive vertices jump (beyond mean + 3 std)."""
    cuts = []
    for column in (0, 1):
        step = np.abs(np.diff(vertices[:, column]))
        if step.size == 0:
            continue
        threshold = 3 * np.std(step) + np.mean(step)
        cuts.append(np.flatnonzero(step > threshold) + 1)
    split_indices = np.unique(np.concatenate(cuts)) if cuts else np.array([], dtype=int)
    return np.split(vertices, split_indices)


def kde2Dplot(x, y, label=None, label_order=None, color=None, levels=6, threshold=0,
              bandwidth=1.0, line_type="solid", show_scatter=False):
    """Draw the iso-proportion density contours of (x, y) points.

    Parameters
    ----------
    x, y : list or numpy.ndarray
        Coordinates of the points.
    label : list or numpy.ndarray, optional
        Label of each point; one set of contours per distinct label.
    label_order : list or numpy.ndarray, optional
        Order of the labels; default seaborn's order.
    color : str or list, optional
        One colour for all sets, or one colour per contour set.
    levels : int
        Number of contour levels (iso-proportions of the density).
    threshold : float
        Lowest iso-proportion drawn.
    bandwidth : float
        Factor on the automatically chosen kernel bandwidth.
    line_type : {"solid", "dashed", "dotted"}
        Line style of the contours.
    show_scatter : bool
        Overlay the (thinned) points as a scatter.

    Returns
    -------
    Figure
    """
    import matplotlib

    if "matplotlib.pyplot" not in sys.modules:
        # Draw off screen; a pyplot the caller already set up keeps its backend.
        matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import seaborn as sns
    from matplotlib.contour import QuadContourSet

    x, y, label = check_input([x, y, label])
    if label is None:
        ax = sns.kdeplot(x=x, y=y, levels=levels, thresh=threshold, bw_adjust=bandwidth)
    else:
        ax = sns.kdeplot(x=x, y=y, hue=label, levels=levels, thresh=threshold,
                         bw_adjust=bandwidth, hue_order=label_order)
    plt.close()

    contour_sets = [child for child in ax.get_children() if isinstance(child, QuadContourSet)]
    color_setter = ColorSetter(color=color, valid_length=len(contour_sets))
    legend = ax.get_legend()
    series = []
    for s, contour_set in enumerate(contour_sets):
        name = legend.texts[s].get_text() if legend is not None else "kde2D"
        colour = color_setter.get_color(s)
        for path in contour_set.get_paths():
            vertices = path.vertices
            if len(vertices) == 0:
                continue
            for run in _runs(vertices):
                if len(run) > 5:
                    series.append(
                        LineSeries(data=run.tolist(), name_=name, type_="line", symbol="none",
                                   lineStyle={"type": line_type}, symbolSize=4,
                                   sorted_axis=False, step=None, color=colour)
                    )
    fig = Figure(series=series)
    if show_scatter:
        scatter = scatterplot(x=x, y=y, label=label, sampling=True, symbol_size=5, color=color)
        fig.add(scatter)
    fig.set_tooltip(trigger="item")
    return fig
