"""Box-plot series."""
from .base import SeriesBase, series_params

__all__ = ["BoxSeries"]


class BoxSeries(SeriesBase):
    """One box per category; ``x_value`` names the boxes and ``y_lim`` bounds the values."""

    _params = series_params(
        "type_ id_ name_ colorBy coordinateSystem xAxisIndex yAxisIndex polarIndex "
        "legendHoverLink stack stackStrategy cursor clip label labelLine labelLayout itemStyle "
        "lineStyle areaStyle emphasis blur select selectedMode sampling dimensions encode "
        "seriesLayoutBy datasetIndex dataGroupId data markPoint markLine markArea zlevel z "
        "silent animation animationThreshold animationDuration animationEasing animationDelay "
        "animationDurationUpdate animationEasingUpdate animationDelayUpdate universalTransition "
        "tooltip hoverAnimation layout boxWidth x_value orient y_lim",
        {
            "type_": "boxplot",
            "animationEasing": "cubicOut",
            "coordinateSystem": "cartesian2d",
            "hoverAnimation": True,
            "layout": None,
            "boxWidth": None,
            "x_value": None,
            "orient": None,
            "y_lim": None,
        },
    )
    _own = ("hoverAnimation", "coordinateSystem", "layout", "boxWidth", "x_value", "orient", "y_lim")

    def get_axis(self) -> dict:
        values = {"axis_type": "value", "split_area_show": True, "lim": self.y_lim}
        categories = {
            "axis_type": "category",
            "data": self.x_value,
            "split_area_show": False,
            "split_line_show": False,
            "boundary_gap": True,
        }
        if self.orient == "horizontal":
            return {"x": values, "y": categories}
        return {"y": values, "x": categories}
