"""Radar series (taken by the radar chart from this module)."""
from .base import SeriesBase, hidden_axes, series_params

__all__ = ["RadarSeries"]


class RadarSeries(SeriesBase):
    """Entries with one value per indicator of the figure's radar component."""

    _params = series_params(
        "type_ id_ name_ colorBy Indexnumber symbol symbolSize symbolRotate symbolKeepAspect "
        "symbolOffset label dataGroupId data zlevel z silent blur animation animationThreshold "
        "animationDuration animationEasing animationDelay animationDurationUpdate "
        "animationEasingUpdate animationDelayUpdate universalTransition tooltip",
        {
            "type_": "radar",
            "colorBy": "data",
            "animationEasing": "cubicOut",
            "Indexnumber": None,
            "symbol": "circle",
            "symbolSize": 4,
            "symbolRotate": None,
            "symbolKeepAspect": None,
            "symbolOffset": [0, 0],
        },
    )
    _own = ("Indexnumber", "symbol", "symbolSize", "symbolRotate", "symbolKeepAspect", "symbolOffset")

    def get_axis(self) -> dict:
        return hidden_axes()
