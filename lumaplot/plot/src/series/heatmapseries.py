"""Heat-map series."""
import math
import numbers

import numpy as np

from .base import SeriesBase, series_params, whole_table
from .property import Property

__all__ = ["HeatmapSeries"]


def _auto_round(values, n):
    from lumaplot.plot.utils import auto_round  # layout helpers load after the series

    return auto_round(values, n)


def _auto_round_num(values, keep_original=False):
    from lumaplot.plot.utils import auto_round_num

    return auto_round_num(values, keep_original=keep_original)


def _palette():
    from lumaplot.plot.config import DEFAULT_SQUENCIAL_PALETTE

    return DEFAULT_SQUENCIAL_PALETTE


def _ends_precision(precision, ends):
    """``precision`` raised so that each nonzero end of the colour scale shows as a nonzero
    number: an end of -0.04 with one decimal would read "-0.0"."""
    if precision is None:
        return precision
    for end in ends:
        if isinstance(end, numbers.Real) and math.isfinite(end) and end != 0 and round(abs(end), precision) == 0:
            precision = max(precision, -math.floor(math.log10(abs(end))))
    return precision


class HeatmapSeries(SeriesBase):
    """A matrix of values drawn as coloured cells; items are [row index, column index, value].

    Matrix rows run along x (``row_names``) and columns along y
    (``col_names``); ``extent`` switches to evenly spaced numeric labels.
    """

    _params = series_params(
        "type_ id_ name_ colorBy coordinateSystem xAxisIndex yAxisIndex polarIndex "
        "legendHoverLink stack stackStrategy cursor clip label labelLine labelLayout itemStyle "
        "lineStyle areaStyle emphasis blur select selectedMode sampling dimensions encode "
        "seriesLayoutBy datasetIndex dataGroupId data markPoint markLine markArea zlevel z "
        "silent animation animationThreshold animationDuration animationEasing animationDelay "
        "animationDurationUpdate animationEasingUpdate animationDelayUpdate universalTransition "
        "tooltip geoIndex calendarIndex pointSize blurSize minOpacity maxOpacity progressive "
        "progressiveThreshold colsize extent map_range hierarchical_sorted_idx row_names "
        "col_names visualmap_type",
        {
            "type_": "heatmap",
            "animationEasing": "cubicOut",
            "coordinateSystem": "cartesian2d",
            "geoIndex": None,
            "calendarIndex": None,
            "pointSize": 20,
            "blurSize": 10,
            "minOpacity": None,
            "maxOpacity": 1,
            "progressive": 400,
            "progressiveThreshold": 3000,
            "colsize": None,
            "extent": None,
            "map_range": None,
            "hierarchical_sorted_idx": None,
            "row_names": None,
            "col_names": None,
            "visualmap_type": "continuous",
        },
    )
    _own = tuple(
        "geoIndex coordinateSystem calendarIndex pointSize blurSize minOpacity maxOpacity "
        "progressive progressiveThreshold colsize extent visualmap_type map_range "
        "hierarchical_sorted_idx row_names col_names".split()
    )

    def _names(self, names):
        if self.hierarchical_sorted_idx is None:
            return names
        return np.asarray(names)[list(self.hierarchical_sorted_idx)].tolist()

    def get_axis(self) -> dict:
        x = {"axis_type": "category", "split_area_show": False}
        y = {"axis_type": "category", "split_area_show": False}
        if self.extent is None:
            y["inverse"] = True
            if self.row_names is not None:
                x["data"] = self._names(self.row_names)
            if self.col_names is not None:
                y["data"] = self._names(self.col_names)
            return {"x": x, "y": y}

        table = whole_table(self.data)
        extent = self.extent
        for suggestion, k, start, end, inverse in (
            (x, 0, extent[0], extent[1], False),
            (y, 1, extent[2], extent[3], True),
        ):
            indices = table[:, k]
            length = len(np.unique(indices))
            if length > 5:
                suggestion["axis_label_interval"] = int(length / 4)
            if inverse:
                suggestion["inverse"] = True
            count = int(np.max(indices) + 1)
            labels = np.linspace(start, end, count)
            suggestion["data"] = np.asarray(_auto_round(labels, 4)).tolist()
        return {"x": x, "y": y}

    def get_property(self) -> Property:
        """A visual map over ``map_range`` with the sequential palette."""
        precision = _auto_round_num(whole_table(self.data)[:, -1], keep_original=True)
        precision = _ends_precision(precision, self.map_range)
        return Property(
            visualmap={
                "type": self.visualmap_type,
                "map_min": self.map_range[0],
                "map_max": self.map_range[1],
                "calculable": True,
                "orient": "vertical",
                "top": "10%",
                "left": "auto",
                "precision": precision,
                "color": _palette(),
            }
        )
