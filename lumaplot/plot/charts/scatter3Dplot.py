"""3-D scatter chart with grouped series and optional group labels."""
import numpy as np

from ...calculation.sampler import Sampler
from ..container import Figure3D
from ..src.series import Line3DSeries, Scatter3DSeries
from ..utils import auto_lim
from .utils import (
    ColorSetter, check_input, get_unique_label, initialize_label, initialize_opacity, plain_number,
)

__all__ = ["scatter3Dplot"]

# Above this many points the points ignore the mouse.
_SILENT_ABOVE = 5000


def _clean_quotes(values):
    """Replace double quotes and back-quotes of the text values by single quotes."""
    values = np.asarray(values)
    if values.dtype.kind == "U":
        return np.char.replace(np.char.replace(values, '"', "'"), "`", "'")
    if values.dtype == object:
        clean = np.frompyfunc(
            lambda v: v.replace('"', "'").replace("`", "'") if isinstance(v, str) else v, 1, 1)
        return clean(values).astype(object)
    return values


def _get_label_pos(tmp_x, tmp_y, tmp_z, meta_info, label_distance_ratio):
    """Label position of one group: pushed away from the overall centroid until it
    leaves the limit box on exactly one axis (or by the given ratio of "mean_dist")."""
    m = np.array([np.mean(tmp_x), np.mean(tmp_y), np.mean(tmp_z)], dtype=float)
    t = np.array([meta_info["mean_x"], meta_info["mean_y"], meta_info["mean_z"]], dtype=float)
    lims = np.array([meta_info["lim_x"], meta_info["lim_y"], meta_info["lim_z"]], dtype=float)
    d = float(np.sqrt(np.sum((m - t) ** 2)))
    if d == 0:
        # No direction to push along: the label stays on the group centroid.
        return tuple(float(v) for v in m)
    dist_ratio = d / meta_info["mean_dist"]
    step = (m - t) / dist_ratio

    def candidate(r):
        return m + step * r

    if label_distance_ratio is not None:
        return tuple(float(v) for v in candidate(label_distance_ratio))
    pos = None
    for i in range(40):
        pos = candidate(0.05 * i)
        outside = (pos < lims[:, 0]) | (pos > lims[:, 1])
        if int(outside.sum()) == 1:
            break
    return tuple(float(v) for v in pos)


def scatter3Dplot(x, y, z, label=None, label_order=None, symbol_size=10, symbol="circle",
                  color=None, samples_color=None, opacity=1.0, sampling=False, show_label=False,
                  label_distance_ratio=None, custom_tooltip=None, jitter_x=None, jitter_y=None,
                  jitter_z=None):
    """Draw points in 3-D, one series per label group.

    Parameters
    ----------
    x, y, z : list, numpy.ndarray or pandas.Series
        Point coordinates.
    label : str or array-like, optional
        Group of each point (compared as text); one text names a single group.
    label_order : array-like, optional
        Group order; by default the order of first appearance.
    symbol_size : int
        Symbol size of the points.
    symbol : str
        Symbol of the points and of the group labels.
    color : str or list, optional
        One colour for every group, or one per group.
    samples_color : array-like, optional
        Colour value of each point, shown through a continuous visual map.
    opacity : float or array-like
        Opacity of every point, or one per point.
    sampling : bool or sampler
        Thin the points: True uses the default random sampler (at most 500
        points), an object with a ``sample`` method is used as given.
    show_label : bool
        Add a text label per group, pushed outwards and joined to its centroid.
    label_distance_ratio : float, optional
        Label distance as a multiple of the mean group distance; by default
        the label is pushed until it leaves the box on one axis.
    custom_tooltip : array-like, optional
        Tooltip text of each point.
    jitter_x, jitter_y, jitter_z : Jitter, optional
        Random displacement of a coordinate.

    Returns
    -------
    Figure3D
    """
    label, without_name = initialize_label(x, label)
    opacity = initialize_opacity(x, opacity, 1.0)
    x, y, z, label, samples_color, custom_tooltip, opacity = check_input(
        [x, y, z, label, samples_color, custom_tooltip, opacity])

    if jitter_x is not None:
        x = jitter_x.jitter(x)
    if jitter_y is not None:
        y = jitter_y.jitter(y)
    if jitter_z is not None:
        z = jitter_z.jitter(z)

    if show_label:
        label = _clean_quotes(label)
    if custom_tooltip is not None:
        custom_tooltip = _clean_quotes(custom_tooltip)

    given = len(x)
    if not (isinstance(sampling, (bool, np.bool_)) and not sampling):
        if isinstance(sampling, (bool, np.bool_)):
            sampling = Sampler(sample_ratio=0.1, sample_max=500, sample_min=100, bins=50,
                               random_state=0, sample_method="random")
        index = np.arange(len(x)).reshape(-1, 1)
        keep = np.asarray(sampling.sample(index)).ravel().astype(int)
        x, y, z = np.asarray(x)[keep], np.asarray(y)[keep], np.asarray(z)[keep]
        label = np.asarray(label)[keep]
        opacity = np.asarray(opacity)[keep]
        if custom_tooltip is not None:
            custom_tooltip = np.asarray(custom_tooltip)[keep]
        if samples_color is not None:
            samples_color = np.asarray(samples_color)[keep]

    x, y, z, label = np.asarray(x), np.asarray(y), np.asarray(z), np.asarray(label)
    opacity = np.asarray(opacity)
    if x.size == 0:
        # No point has extremes to fit the axes to.
        raise ValueError("scatter3Dplot: there are no points to draw (x, y and z are empty).")
    meta_info = {"lim_x": auto_lim(x), "lim_y": auto_lim(y), "lim_z": auto_lim(z)}
    unique_label = get_unique_label(label, label_order)
    color_setter = ColorSetter(color, valid_length=len(unique_label))
    series = []

    if show_label:
        center = np.array([np.mean(x), np.mean(y), np.mean(z)], dtype=float)
        dists = []
        for group in unique_label:
            mask = label == group
            group_center = np.array([np.mean(x[mask]), np.mean(y[mask]), np.mean(z[mask])],
                                    dtype=float)
            dists.append(np.sqrt(np.sum((group_center - center) ** 2)))
        meta_info["mean_x"] = float(center[0])
        meta_info["mean_y"] = float(center[1])
        meta_info["mean_z"] = float(center[2])
        meta_info["mean_dist"] = float(np.mean(dists))

    silent = len(x) > _SILENT_ABOVE

    for i, group in enumerate(unique_label):
        rows = np.where(label == group)[0]
        rows = rows[np.argsort(x[rows])]
        tmp_x, tmp_y, tmp_z = x[rows], y[rows], z[rows]
        columns = [tmp_x, tmp_y, tmp_z]
        if custom_tooltip is not None:
            columns.append(np.asarray(custom_tooltip)[rows])
        if samples_color is not None:
            columns.append(np.asarray(samples_color)[rows])
        table = np.column_stack(columns)
        if custom_tooltip is not None:
            # A tooltip column makes the joined table text throughout.
            table = table.astype(str)
        table = table.tolist()
        items = [{"value": value, "itemStyle": {"opacity": alpha}}
                 for value, alpha in zip(table, opacity[rows].tolist())]

        name = None if without_name else plain_number(group)
        # Without colours the figure's palette colours the series by position.
        group_color = None if color is None else color_setter.get_color(i)
        series.append(Scatter3DSeries(
            symbolSize=symbol_size, symbol=symbol, data=items, silent=silent, name_=name,
            emphasis={"label": {"show": False}}, legendHoverLink=False, color=group_color))

        if show_label:
            new_x, new_y, new_z = _get_label_pos(tmp_x, tmp_y, tmp_z, meta_info,
                                                 label_distance_ratio)
            series.append(Scatter3DSeries(
                symbolSize=1, symbol=symbol, data=[{"value": [new_x, new_y, new_z]}],
                name_=name, emphasis={"label": {"show": False}}, legendHoverLink=False,
                color=group_color,
                label={"show": True, "formatter": name, "fontSize": 12, "width": 200,
                       "overflow": "break"}))
            centroid = [float(np.mean(tmp_x)), float(np.mean(tmp_y)), float(np.mean(tmp_z))]
            series.append(Line3DSeries(
                data=[{"value": [new_x, new_y, new_z]}, {"value": centroid}],
                name_=name, color=group_color))

    fig = Figure3D(series=series, meta_info=meta_info)
    # A chart of a sample says so.
    fig.set_sample_note(len(x), given)
    if samples_color is not None:
        values = np.asarray(samples_color)
        fig.set_visualmap(map_min=plain_number(np.min(values)), map_max=plain_number(np.max(values)))
    if custom_tooltip is not None:
        fig.set_tooltip(custom_tooltip=True)
    return fig
