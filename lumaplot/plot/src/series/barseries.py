"""Bar series."""
import numpy as np

from .base import SeriesBase, auto_lim, series_params, whole_table
from .property import Property

__all__ = ["BarSeries"]


def _bar_width(positions: np.ndarray) -> float:
    """Smallest non-zero gap between neighbouring bar positions.

    A single distinct position (a one-bin histogram) has no gap; a unit width
    is used then, so the axis still spans the bar.
    """
    gaps = np.diff(np.sort(positions))
    gaps = gaps[gaps != 0]
    if gaps.size == 0:
        return 1.0
    return float(np.min(gaps))


class BarSeries(SeriesBase):
    """Bars along a category or value axis; ``orient`` "horizontal" lays them along x.

    ``x_value`` holds the category labels, ``data_value`` an optional numeric
    table used for the axes in place of ``data``; ``tooltip_type`` and ``hist``
    are our own keys and travel with the option.
    """

    _params = series_params(
        "type_ id_ name_ color colorBy coordinateSystem xAxisIndex yAxisIndex polarIndex "
        "legendHoverLink stack stackStrategy cursor clip label labelLine labelLayout itemStyle "
        "lineStyle areaStyle emphasis blur select selectedMode sampling dimensions encode "
        "seriesLayoutBy datasetIndex dataGroupId data markPoint markLine markArea zlevel z "
        "silent animation animationThreshold animationDuration animationEasing animationDelay "
        "animationDurationUpdate animationEasingUpdate animationDelayUpdate universalTransition "
        "tooltip roundCap realtimeSort showBackground backgroundStyle barWidth barMaxWidth "
        "barMinWidth barMinHeight barMinAngle barGap barCategoryGap large largeThreshold "
        "progressive progressiveThreshold progressiveChunkMode orient x_value tooltip_type hist "
        "data_value",
        {
            "type_": "bar",
            "animationEasing": "cubicOut",
            "coordinateSystem": "cartesian2d",
            "roundCap": None,
            "realtimeSort": None,
            "showBackground": None,
            "backgroundStyle": None,
            "barWidth": None,
            "barMaxWidth": None,
            "barMinWidth": None,
            "barMinHeight": None,
            "barMinAngle": None,
            "barGap": "30%",
            "barCategoryGap": "20%",
            "large": None,
            "largeThreshold": 400,
            "progressive": 5000,
            "progressiveThreshold": 3000,
            "progressiveChunkMode": "mod",
            "orient": None,
            "x_value": None,
            "tooltip_type": "axis",
            "hist": False,
            "data_value": None,
        },
    )
    _own = tuple(
        "roundCap coordinateSystem realtimeSort showBackground backgroundStyle barWidth "
        "barMaxWidth barMinWidth barMinHeight barMinAngle barGap barCategoryGap large "
        "largeThreshold progressive progressiveThreshold progressiveChunkMode orient x_value "
        "tooltip_type hist data_value".split()
    )

    def _table(self) -> np.ndarray:
        # The whole table takes one element type; an array keeps its own, so
        # a single-precision table does not count as floating point.
        return whole_table(self.data_value if self.data_value is not None else self.data)

    def get_axis(self) -> dict:
        """Value axis from the bar values, category axis from ``x_value``.

        Floating-point positions of vertical bars (histogram bins) give a
        value x axis widened by half a bar and a tenth of the span.
        """
        data = self.data_value if self.data_value is not None else self.data
        if data is not None and len(data) == 0:
            # No bars: an axis of no categories beside a value axis of no limits.
            value_axis = {"axis_type": "value"}
            category_axis = {"axis_type": "category", "data": list(self.x_value or [])}
            if self.orient == "horizontal":
                return {"x": value_axis, "y": category_axis}
            return {"y": value_axis, "x": category_axis}
        table = self._table()
        values = table[:, -1]
        stacked = self.stack == "total"
        if self.orient == "horizontal":
            value_axis = {"axis_type": "value"}
            if not stacked:
                value_axis["lim"] = auto_lim(values)
            return {"x": value_axis, "y": {"axis_type": "category", "data": self.x_value}}

        value_axis = {"axis_type": "value"}
        if not stacked:
            value_axis["lim"] = auto_lim(values, from_zero=True)
        positions = table[:, 0]
        if positions.dtype == np.float64:
            width = _bar_width(positions)
            hi = float(np.max(positions)) + width / 2
            lo = float(np.min(positions)) - width / 2
            margin = 0.1 * (hi - lo)
            category_axis = {"axis_type": "value", "lim": (lo - margin, hi + margin)}
        elif self.hist:
            category_axis = {"axis_type": "category", "data": self.x_value, "axis_tick_align": True}
        else:
            category_axis = {"axis_type": "category", "data": self.x_value}
        return {"y": value_axis, "x": category_axis}

    def get_property(self) -> Property:
        return Property(tooltip={"trigger": "item", "type": "cross"})
