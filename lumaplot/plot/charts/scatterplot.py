"""Grouped scatter chart with sampling, jitter, per-point columns and smoothing lines."""
import numpy as np

from ...calculation.sampler import Sampler
from ...calculation.utils import Jitter, smooth_fit  # noqa: F401  (Jitter: callers build it)
from ..container import Figure
from ..src.series import LineSeries, ScatterSeries
from .utils import ColorSetter, check_input, get_unique_label, initialize_label, initialize_opacity
from lumaplot._streams import say

__all__ = ["scatterplot"]

_SMOOTH_WARNING = (
    "Warning: Smoother order is not valid for the data. Please check the data type and value."
)


def _clean_text(values):
    """Replace double quotes and backquotes by single quotes in every text entry."""
    out = np.array(values, dtype=object)
    is_text = np.frompyfunc(lambda v: isinstance(v, str), 1, 1)(out).astype(bool)
    if is_text.any():
        clean = np.frompyfunc(lambda v: v.replace('"', "'").replace("`", "'"), 1, 1)
        out[is_text] = clean(out[is_text])
    return out


def _add_smooth_line(series, smooth_line, uni_name, single_color):
    series.append(
        LineSeries(data=smooth_line, name_=uni_name, type_="line", symbolSize=0, z=5,
                   color=single_color)
    )
    return series


def _add_label(data, series, uni_label, single_color):
    values = np.array([point["value"] for point in data], dtype=object)
    centre = values[:, :2].astype(float).mean(axis=0).tolist()
    series.append(
        ScatterSeries(
            name_=uni_label,
            type_="scatter",
            symbolSize=0,
            silent=True,
            is_text=True,
            data=[{
                "value": centre,
                "label": {
                    "show": True,
                    "color": "#ffffff",
                    "formatter": uni_label,
                    "fontSize": 14,
                    "textBorderColor": single_color,
                    "fontWeight": "bold",
                    "textBorderWidth": 2,
                },
            }],
        )
    )
    return series


def scatterplot(x, y, label=None, label_order=None, color=None, samples_color=None, opacity=0.8,
                sampling=False, symbol_type="circle", symbol_size=10, show_label=None,
                emphasis="none", allow_large=True, smoother_order=None, custom_tooltip=None,
                jitter_x=None, jitter_y=None):
    """Draw a scatter chart, one scatter series per label.

    Parameters
    ----------
    x, y : list, numpy.ndarray or pandas.Series
        Coordinates of the points.
    label : str or array-like, optional
        Group of each point; one series per distinct label.
    label_order : array-like, optional
        Order of the series; it must name exactly the labels present.
    color : str or list, optional
        One colour, or one colour per label; None leaves the figure's palette.
    samples_color : array-like, optional
        Colour-scale value of each point, shown through a continuous visual map.
    opacity : float or array-like
        Opacity of all points, or of each point.
    sampling : bool or sampler
        True thins the points with a stratified sampler (a tenth of them, at
        least 100 and at most 500); any object with a ``sample`` operation is
        used as the sampler. A chart that draws fewer points than it was given
        says so in its corner ("n of N rows shown").
    symbol_type : str
        Marker shape.
    symbol_size : int or array-like
        Marker size of all points, or of each point.
    show_label : {None, "point", "serie"} or list
        Label texts at every point, once per group, or for the listed groups.
    emphasis : str
        Focus of the series' emphasis.
    allow_large : bool
        Large mode of the chart library (threshold 1000 points, else 2000).
    smoother_order : int, optional
        Degree of a least-squares smoothing line drawn per group.
    custom_tooltip : array-like, optional
        Tooltip entry of each point.
    jitter_x, jitter_y : Jitter, optional
        Random displacement of the coordinates, drawn before sampling.

    Returns
    -------
    Figure
    """
    label, without_name = initialize_label(x, label)
    opacity = initialize_opacity(x, opacity, 0.8)
    x, y, label, samples_color, custom_tooltip, opacity = check_input(
        [x, y, label, samples_color, custom_tooltip, opacity]
    )
    if jitter_x is not None:
        x = jitter_x.jitter(x)
    if jitter_y is not None:
        y = jitter_y.jitter(y)
    large_threshold = 1000 if allow_large else 2000

    if show_label is not None:
        label = _clean_text(label)
    if custom_tooltip is not None:
        custom_tooltip = _clean_text(custom_tooltip)

    given = len(x)
    if sampling is not False:
        sampler = sampling
        if sampling is True:
            sampler = Sampler(0.1, sample_max=500, sample_min=100, bins=50, random_state=0,
                              sample_method="rosenblatt")
        keep = np.asarray(sampler.sample(np.arange(len(x)).reshape(-1, 1))).ravel()
        x, y, label = x[keep], y[keep], label[keep]
        opacity = np.asarray(opacity)[keep]
        if custom_tooltip is not None:
            custom_tooltip = custom_tooltip[keep]
        if samples_color is not None:
            samples_color = np.asarray(samples_color)[keep]

    unique_label = get_unique_label(label, label_order)
    color_setter = ColorSetter(color=color, valid_length=len(unique_label))
    per_point_size = not isinstance(symbol_size, int)
    series = []
    data_dict = {}
    for i, uni_label in enumerate(unique_label):
        mask = label == uni_label
        columns = [x[mask], y[mask]]
        if custom_tooltip is not None:
            columns.append(custom_tooltip[mask])
        if samples_color is not None:
            columns.append(np.asarray(samples_color)[mask])
        serie_size = symbol_size
        if per_point_size:
            data_dict["size"] = len(columns)
            columns.append(np.asarray(symbol_size)[mask])
            serie_size = "array_size"
        serie_label = show_label
        if isinstance(show_label, str) and show_label == "point":
            data_dict["label"] = len(columns)
            columns.append(label[mask])
            serie_label = "show_label"
        rows = np.column_stack([np.asarray(c).astype(object) for c in columns]).tolist()
        name = None if without_name else uni_label
        single_color = None if color is None else color_setter.get_color(i)
        point_opacity = np.asarray(opacity)[mask].tolist()
        data = [{"value": row, "itemStyle": {"opacity": o}} for row, o in zip(rows, point_opacity)]
        series.append(
            ScatterSeries(
                data=data,
                name_=name,
                type_="scatter",
                symbol=symbol_type,
                symbolSize=serie_size,
                label=serie_label,
                data_dict=data_dict,
                emphasis={"focus": emphasis},
                large=allow_large,
                largeThreshold=large_threshold,
                color=single_color,
            )
        )
        if smoother_order is not None:
            try:
                smooth_line = smooth_fit(x[mask], y[mask], smoother_order)
                _add_smooth_line(series, smooth_line, name, single_color)
            except Exception:
                say(_SMOOTH_WARNING)
        if (isinstance(show_label, str) and show_label == "serie") or (
            isinstance(show_label, list) and uni_label in show_label
        ):
            _add_label(data, series, uni_label, single_color)

    fig = Figure(series=series)
    # A chart of a sample says so.
    fig.set_sample_note(len(x), given)
    if samples_color is not None:
        dimension = 3 if custom_tooltip is not None else 2
        values = np.asarray(samples_color)
        fig.set_visualmap(map_min=values.min().item(), map_max=values.max().item(),
                          dimension=dimension)
    if custom_tooltip is not None:
        fig.set_tooltip(custom_tooltip=True)
    return fig
