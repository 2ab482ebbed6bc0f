"""Grouped bar chart."""
import numpy as np

from ..container import Figure
from ..src.series import BarSeries
from .utils import ColorSetter, StyleSetter, check_input, get_unique_label, initialize_label

__all__ = ["barplot"]


def _complete_grid(x, y, label):
    """Append a zero bar for every (x value, label) pair that no row holds.

    The added rows carry texts, so a numeric x column turns into texts when
    anything is added.
    """
    ux, inv_x = np.unique(x, return_inverse=True)
    ul, inv_l = np.unique(label, return_inverse=True)
    present = np.zeros((len(ux), len(ul)), dtype=bool)
    present[inv_x.ravel(), inv_l.ravel()] = True
    missing_x, missing_l = np.nonzero(~present)  # x outer, label inner, both ascending
    if missing_x.size == 0:
        return x, y, label
    add_x = np.array([str(v) for v in ux[missing_x].tolist()])
    add_l = np.array([str(v) for v in ul[missing_l].tolist()])
    x = np.concatenate([x, add_x])
    y = np.concatenate([y, np.zeros(len(add_x), dtype=int)])
    label = np.concatenate([label, add_l])
    return x, y, label


def barplot(x, y, label=None, label_order=None, orient="vertical", multiple="dodge",
            color=None, bar_color=None, bar_name=[], bar_width=None, support_visualmap=False,
            show_label=None):
    """Draw a bar chart, one bar series per label.

    Parameters
    ----------
    x : list, numpy.ndarray or pandas.Series
        Category (text) or position (number) of each row.
    y : list, numpy.ndarray or pandas.Series
        Bar value of each row.
    label : str or array-like, optional
        Group of each row; one series per distinct label.
    label_order : array-like, optional
        Order of the series; default the order of first appearance.
    orient : {"vertical", "horizontal"}
        Bars upwards along x, or to the right along y.
    multiple : {"dodge", "layer", "stack"}
        Bars of several labels side by side, over one another or stacked.
    color : str or list, optional
        One colour, or one colour per label; ignored when ``bar_color`` is given.
    bar_color : list, optional
        Colour of each bar by its position among its label's rows.
    bar_name : list
        Name of each bar by its position among its label's rows.
    bar_width : str, optional
        Bar width in the "layer" and "stack" modes, such as "50%".
    support_visualmap : bool
        Whether a visual map may recolour the bars.
    show_label : str, optional
        Position of the value label of each bar; None shows none.

    Returns
    -------
    Figure
    """
    single = label is None or isinstance(label, str)
    series_label = label if isinstance(label, str) else None
    label, without_name = initialize_label(x, label)
    x, y, label, label_order = check_input([x, y, label, label_order])

    # Every label gets a bar (of height 0 where it had none) at every x value; with one label
    # for every row there is nothing to add.
    if not single:
        x, y, label = _complete_grid(x, y, label)

    unique_label = label[:1] if single and label_order is None and len(label) else get_unique_label(label, label_order)
    if not len(unique_label):
        # No rows: one series of no bars keeps the chart's axes, title and tooltip, and draws
        # nothing.
        without_name = without_name or series_label is None
        unique_label = np.array(["" if series_label is None else series_label])
    color_setter = ColorSetter(color=color, valid_length=len(unique_label), single_color=bar_color)

    if orient == "horizontal":
        x = x.astype(str)
    if x.dtype == np.int64:
        x = x.astype(np.float64)

    stack, bar_gap, bar_width, show_background, itemstyle = StyleSetter.set_bar_style(
        x=x, unique_label=unique_label, bar_width=bar_width, multiple=multiple
    )
    label_opts = {
        "show": bool(show_label),
        "color": "black",
        "position": show_label,
        "fontSize": 12,
    }
    x_value = x[label == unique_label[0]].tolist()

    series = []
    for i, uni_label in enumerate(unique_label):
        mask = label == uni_label
        xs, ys = x[mask], y[mask]
        data = []
        bar_colour = None
        for k, (xv, yv) in enumerate(zip(xs.tolist(), ys.tolist())):
            if orient == "vertical":
                value = [xv, yv]
            elif orient == "horizontal":
                value = [yv, xv]
            else:
                raise ValueError("Orient should be either vertical or horizontal")
            bar_colour = color_setter.get_color(label_idx=i, single_idx=k)
            item = {"value": value}
            if bar_name:
                item["name"] = bar_name[k]
            item["itemStyle"] = {"color": bar_colour}
            if not support_visualmap:
                item["visualMap"] = False
            data.append(item)
        series.append(
            BarSeries(
                data=data,
                data_value=np.column_stack([xs, ys]).tolist(),
                name_=None if without_name else str(uni_label),
                stack=stack,
                barGap=bar_gap,
                type_="bar",
                showBackground=show_background,
                backgroundStyle={"color": "rgba(180, 180, 180, 0.2)"},
                barWidth=bar_width,
                color=bar_colour,
                itemStyle=itemstyle,
                orient=orient,
                x_value=x_value,
                label=label_opts,
            )
        )
    return Figure(series=series)
