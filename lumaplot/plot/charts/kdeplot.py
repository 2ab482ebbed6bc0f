"""Kernel density chart, one curve per label."""
import numpy as np
from scipy.stats import gaussian_kde

from ...calculation.sampler import Sampler
from ...calculation.utils import Jitter, calculate_density_curve
from ..container import Figure
from ..src.series import LineSeries
from .scatterplot import scatterplot
from .utils import ColorSetter, StyleSetter, check_input, get_unique_label, initialize_label

__all__ = ["kdeplot"]


def _holds_text(x) -> bool:
    # Input normalisation hands texts over as object arrays, so look at the cells too.
    if x.dtype.kind in "US":
        return True
    if x.dtype == object:
        return bool(np.frompyfunc(lambda v: isinstance(v, str), 1, 1)(x).astype(bool).any())
    return False


def _distinct_values(values):
    return np.unique(values[~np.isnan(values)])


def _lowest_y(series):
    """The smallest y value drawn by the series (NaN ignored)."""
    lows = []
    for serie in series:
        points = [item["value"] if isinstance(item, dict) else item for item in serie.data]
        ys = np.asarray([point[1] for point in points], dtype=np.float64)
        if ys.size and not np.all(np.isnan(ys)):
            lows.append(np.nanmin(ys))
    return min(lows) if lows else 0.0


def _overall_limits(x):
    """Overall limits: three kernel standard deviations beyond the data.

    A sample with a single distinct value has no density; its limits are the
    value itself, so that such a chart still draws its marks.
    """
    values = x[~np.isnan(x)]
    if len(np.unique(values)) == 1:
        return float(values[0]), float(values[0])
    gaussian = gaussian_kde(values)
    h = float(np.sqrt(gaussian.covariance).ravel()[0])
    return float(np.nanmin(x) - 3 * h), float(np.nanmax(x) + 3 * h)


def kdeplot(x, y=None, label=None, label_order=None, color=None, common_norm=True,
            fill_area=True, scatter=False, scatter_offset=0.02, mean=False):
    """Draw a density plot

    Parameters
    ----------
    x : numpy.ndarray
        The values whose kernel density is drawn (a list or pandas Series also does).
    y : numpy.ndarray, optional
        Checked with the other inputs and not used otherwise.
    label : numpy.ndarray, optional
        Group of each value; one curve per distinct label.
    label_order : numpy.ndarray, optional
        Order of the groups; it must hold exactly the distinct labels.
    color : str or list, optional
        One colour, or one colour per group.
    common_norm : bool, default True
        Scale each group's density by its share of all rows.
    fill_area : bool, default True
        Fill the area under the curves.
    scatter : bool, default False
        Add a rug of (at most 50) of the group's points under each curve.
    scatter_offset : float, default 0.02
        Height of the rug on the density axis.
    mean : bool, default False
        Add a dashed vertical line at each group's mean.

    Returns
    -------
    Figure
    """
    label, without_name = initialize_label(x, label)
    x, y, label = check_input([x, y, label])
    if _holds_text(x):
        raise ValueError("Not support string value")
    order = np.argsort(x)
    x = x[order]
    label = label[order]
    values = np.asarray(x, dtype=np.float64)
    if not np.any(~np.isnan(values)):
        raise ValueError("kdeplot: there are no values to estimate a density from "
                         "(x is empty or all missing).")
    lower, upper = _overall_limits(values)

    unique_label = get_unique_label(label, label_order)
    color_setter = ColorSetter(color=color, valid_length=len(unique_label))
    area_style = StyleSetter.get_kde_style(fill_area, unique_label)
    lowest, uppest = lower, upper
    series = []
    for i, uni_label in enumerate(unique_label):
        name = None if without_name else str(uni_label)
        colour = color_setter.get_color(i)
        v = values[label == uni_label]
        distinct = _distinct_values(v)
        if len(distinct) == 1:
            # A point mass has no density: a unit mark at the value instead.
            c = float(distinct[0])
            series.append(LineSeries(data=[[c, 0.0], [c, 1.0]], name_=name, color=colour))
            continue
        weight = len(v) / float(len(x)) if common_norm else 1
        curve, (start, end), gaussian = calculate_density_curve(v, "value", weight=weight)
        lowest = min(start, lowest)
        uppest = max(end, uppest)
        series.append(
            LineSeries(data=curve, name_=name, smooth=True, symbol="none", areaStyle=area_style,
                       xlim=(lowest, uppest), emphasis={"focus": "series"},
                       tooltip_trigger="item", color=colour)
        )
        if mean:
            m = float(np.mean(v))
            top = float(gaussian(m)[0] * weight)
            series.append(
                LineSeries(data=[[m, 0.0], [m, top]], name_=name, symbol="none",
                           tooltip={"show": False}, lineStyle={"type": "dashed"}, color=colour)
            )
        if scatter:
            rug = scatterplot(x=v, y=[scatter_offset] * len(v), jitter_y=Jitter(width=1.0),
                              symbol_size=5, sampling=Sampler(0.1, sample_min=50, sample_max=50),
                              opacity=1)
            first = rug.series[0]
            first.name = name
            series.append(first)
    fig = Figure(series=series)
    # Densities are never negative: the axis starts at zero unless a rug was placed below it.
    axis = fig.yAxis[0] if fig.yAxis else None
    if axis is not None and axis.min_ is not None and axis.min_ < 0 and _lowest_y(series) >= 0:
        axis.min_ = 0
    return fig
