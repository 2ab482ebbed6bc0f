"""Brush (area selection) options."""
from ._option import OptionBase

__all__ = ["Brush"]


class Brush(OptionBase):
    """Options of the chart's brush component."""

    _params = (
        ("id_", None),
        ("toolbox", ["rect", "polygon", "keep", "clear"]),
        ("brushLink", None),
        ("seriesIndex", "all"),
        ("geoIndex", None),
        ("xAxisIndex", None),
        ("yAxisIndex", None),
        ("brushType", "rect"),
        ("brushMode", "single"),
        ("transformable", True),
        ("brushStyle", None),
        ("throttleType", "fixRate"),
        ("throttleDelay", 0),
        ("removeOnClick", True),
        ("inBrush", None),
        ("outOfBrush", None),
        ("z", 10000),
    )
    _rename = {"id_": "id"}
