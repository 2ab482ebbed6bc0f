"""Scatter series, also used for free text placed at points."""
from .base import (
    SeriesBase,
    auto_lim,
    column,
    is_numeric,
    series_params,
    sorted_distinct,
    object_table,
    typed,
)
from .property import Property

__all__ = ["ScatterSeries"]


class ScatterSeries(SeriesBase):
    """Points drawn as symbols; the points are the "value" entries of the data items.

    ``is_text`` marks text-label mode (only the first item places the axes),
    ``ignore_axis`` keeps this series and every later one out of the figure's
    axis merge, and ``data_dict`` travels with the option unchanged.
    """

    _params = series_params(
        "type_ id_ name_ colorBy coordinateSystem xAxisIndex yAxisIndex polarIndex "
        "legendHoverLink stack stackStrategy cursor clip label labelLine labelLayout itemStyle "
        "lineStyle areaStyle emphasis blur select selectedMode sampling dimensions encode "
        "seriesLayoutBy datasetIndex dataGroupId data markPoint markLine markArea zlevel z "
        "silent animation animationThreshold animationDuration animationEasing animationDelay "
        "animationDurationUpdate animationEasingUpdate animationDelayUpdate universalTransition "
        "tooltip geoIndex calendarIndex symbol symbolSize symbolRotate symbolKeepAspect "
        "symbolOffset large largeThreshold progressive progressiveThreshold color data_dict "
        "is_text ignore_axis",
        {
            "type_": "scatter",
            "animationEasing": "cubicOut",
            "coordinateSystem": "cartesian2d",
            "geoIndex": None,
            "calendarIndex": None,
            "symbol": "circle",
            "symbolSize": 10,
            "symbolRotate": None,
            "symbolKeepAspect": None,
            "symbolOffset": [0, 0],
            "large": None,
            "largeThreshold": 2000,
            "progressive": 400,
            "progressiveThreshold": 3000,
            "data_dict": None,
            "is_text": False,
            "ignore_axis": False,
        },
    )
    _own = tuple(
        "geoIndex calendarIndex coordinateSystem symbol symbolSize symbolRotate "
        "symbolKeepAspect symbolOffset large largeThreshold progressive progressiveThreshold "
        "data_dict is_text ignore_axis".split()
    )

    def _points(self) -> list:
        if self.is_text:
            return object_table([typed(self.data[0]["value"]).tolist()])
        return object_table([item["value"] for item in self.data], flat_as_row=True)

    def _suggest(self, col) -> dict:
        if is_numeric(col):
            out = {"axis_type": "value", "lim": auto_lim(col, round_num=4)}
        else:
            out = {"axis_type": "category", "data": sorted_distinct(col)}
        out["ignored"] = self.ignore_axis
        return out

    def get_axis(self) -> dict:
        rows = self._points()
        return {"x": self._suggest(column(rows, 0)), "y": self._suggest(column(rows, 1))}

    def get_property(self) -> Property:
        return Property(tooltip={"trigger": "item", "type": "line"})
