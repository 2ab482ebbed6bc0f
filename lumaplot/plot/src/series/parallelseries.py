"""Parallel-coordinates series."""
from .base import SeriesBase, series_params

__all__ = ["ParallelSeries"]


class ParallelSeries(SeriesBase):
    """One line per data item across the chart's parallel axes; suggests no axes."""

    _params = series_params(
        "type_ id_ name_ colorBy coordinateSystem parallelIndex lineStyle emphasis "
        "inactiveOpacity activeOpacity realtime smooth progressive progressiveThreshold "
        "progressiveChunkMode data zlevel z silent animation animationThreshold "
        "animationDuration animationEasing animationDelay animationDurationUpdate "
        "animationEasingUpdate animationDelayUpdate",
        {
            "type_": "parallel",
            "coordinateSystem": "parallel",
            "parallelIndex": None,
            "inactiveOpacity": 0.05,
            "activeOpacity": 1,
            "realtime": True,
            "smooth": None,
            "progressive": 500,
            "progressiveThreshold": 3000,
            "progressiveChunkMode": "sequential",
        },
    )
    _own = tuple(
        "parallelIndex smooth coordinateSystem inactiveOpacity activeOpacity realtime "
        "progressive progressiveThreshold progressiveChunkMode".split()
    )

    def get_axis(self) -> dict:
        return {"x": {}, "y": {}}
