"""Plotting areas: the 2-D grid and the 3-D grid box."""
from ._option import OptionBase

__all__ = ["Grid", "Grid3D"]


class Grid(OptionBase):
    """Rectangle of a 2-D chart in which the cartesian axes are drawn."""

    _params = (
        ("id_", None),
        ("show", True),
        ("zlevel", None),
        ("z", 2),
        ("left", "5%"),
        ("top", "10%"),
        ("right", "5%"),
        ("bottom", "5%"),
        ("width", "auto"),
        ("height", "auto"),
        ("containLabel", True),
        ("backgroundColor", "transparent"),
        ("borderColor", "#ccc"),
        ("borderWidth", 1),
        ("shadowBlur", None),
        ("shadowColor", None),
        ("shadowOffsetX", None),
        ("shadowOffsetY", None),
        ("tooltip", None),
    )
    _order = (
        ("id", "id_"), "show", "width", "height", "zlevel", "z", "left", "top", "right",
        "bottom", "borderColor", "borderWidth", "shadowBlur", "shadowColor", "shadowOffsetX",
        "shadowOffsetY", "containLabel", "backgroundColor", "tooltip",
    )
    _rename = {"id_": "id"}


class Grid3D(OptionBase):
    """Box of a 3-D chart with its lighting, environment and view control.

    ``backgroundColor`` is taken because the 3-D figure's grid setter hands a
    background colour on under that name; it is absent by default.
    """

    _params = (
        ("show", True),
        ("boxWidth", 100),
        ("boxHeight", 100),
        ("boxDepth", 100),
        ("axisLine", None),
        ("axisTick", None),
        ("axisLabel", None),
        ("splitLine", None),
        ("splitArea", None),
        ("axisPointer", None),
        ("environment", "auto"),
        ("light", None),
        ("postEffect", None),
        ("temporalSuperSampling", None),
        ("viewControl", None),
        ("zlevel", -10),
        ("left", "10%"),
        ("top", "10%"),
        ("right", "10%"),
        ("bottom", "auto"),
        ("width", "auto"),
        ("height", "auto"),
        ("backgroundColor", None),
    )
    _order = (
        "show", "width", "height", "zlevel", "left", "top", "right", "bottom", "boxWidth",
        "boxHeight", "boxDepth", "axisLine", "axisTick", "axisLabel", "splitLine",
        "splitArea", "axisPointer", "light", "environment", "postEffect",
        "temporalSuperSampling", "viewControl", "backgroundColor",
    )
    _rename = {}
