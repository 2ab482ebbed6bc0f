"""Pictorial-bar series."""
from .base import SeriesBase, series_params

__all__ = ["PictorialBarSeries"]


class PictorialBarSeries(SeriesBase):
    """Symbols drawn as bars (the outliers of box charts); suggests no axes of its own."""

    _params = series_params(
        "type_ id_ name_ colorBy coordinateSystem xAxisIndex yAxisIndex polarIndex "
        "legendHoverLink stack stackStrategy cursor clip symbolPosition symbolSize barGap label "
        "labelLine labelLayout itemStyle lineStyle areaStyle emphasis blur select selectedMode "
        "sampling dimensions encode seriesLayoutBy datasetIndex dataGroupId data markPoint "
        "markLine markArea zlevel z silent animation animationThreshold animationDuration "
        "animationEasing animationDelay animationDurationUpdate animationEasingUpdate "
        "animationDelayUpdate universalTransition tooltip hoverAnimation layout",
        {
            "type_": "pictorialBar",
            "animationEasing": "cubicOut",
            "coordinateSystem": "cartesian2d",
            "symbolPosition": "end",
            "symbolSize": 8,
            "barGap": None,
            "hoverAnimation": True,
            "layout": None,
        },
    )
    _own = ("hoverAnimation", "coordinateSystem", "layout", "symbolPosition", "symbolSize", "barGap")

    def get_axis(self) -> dict:
        return {"y": {}, "x": {}}
