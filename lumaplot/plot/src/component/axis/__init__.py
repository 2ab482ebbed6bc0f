"""Axis option classes."""
from .base import Axis
from .component import (
    AxisLabel,
    AxisLine,
    AxisPointer,
    AxisPointerLabel,
    AxisTick,
    SplitArea,
    SplitLine,
)
from .style import AreaStyle, LineStyle, NameTextStyle, ShadowStyle

__all__ = [
    "Axis",
    "AxisTick",
    "AxisLabel",
    "AxisLine",
    "AxisPointer",
    "AxisPointerLabel",
    "SplitArea",
    "AreaStyle",
    "NameTextStyle",
    "ShadowStyle",
    "LineStyle",
    "SplitLine",
]


def get_all_supported_axis_components():
    """Names of the published axis option classes, sorted."""
    return sorted(__all__)
