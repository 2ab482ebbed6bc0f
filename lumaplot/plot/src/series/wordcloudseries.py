"""Word-cloud series (drawn by the echarts-wordcloud extension)."""
from .base import SeriesBase, hidden_axes, series_params

__all__ = ["WordcloudSeries"]


class WordcloudSeries(SeriesBase):
    """Words laid out in a shape, sized by weight; hides the cartesian axes.

    ``coordinateSystem`` is accepted and ignored: a word cloud has none.
    """

    _params = series_params(
        "colorBy coordinateSystem xAxisIndex yAxisIndex polarIndex legendHoverLink stack "
        "stackStrategy cursor clip label labelLine labelLayout itemStyle lineStyle areaStyle "
        "blur select selectedMode sampling dimensions encode seriesLayoutBy datasetIndex "
        "dataGroupId markPoint markLine markArea zlevel z silent animation animationThreshold "
        "animationDuration animationEasing animationDelay animationDurationUpdate "
        "animationEasingUpdate animationDelayUpdate universalTransition type_ id_ name_ shape "
        "keepAspect left top right bottom width height sizeRange rotationRange rotationStep "
        "gridSize drawOutOfBound shrinkToFit layoutAnimation textStyle emphasis data tooltip",
        {
            "type_": "wordCloud",
            "animationEasing": "cubicOut",
            "coordinateSystem": "cartesian2d",
            "shape": "circle",
            "keepAspect": False,
            "left": "12%",
            "top": "12%",
            "right": "12%",
            "bottom": "12%",
            "width": None,
            "height": None,
            "sizeRange": [12, 60],
            "rotationRange": [-90, 90],
            "rotationStep": 45,
            "gridSize": 8,
            "drawOutOfBound": False,
            "shrinkToFit": False,
            "layoutAnimation": True,
            "textStyle": None,
        },
    )
    _own = tuple(
        "shape left top right bottom width height keepAspect sizeRange rotationRange "
        "rotationStep gridSize drawOutOfBound shrinkToFit layoutAnimation textStyle".split()
    )

    def get_axis(self) -> dict:
        return hidden_axes()
