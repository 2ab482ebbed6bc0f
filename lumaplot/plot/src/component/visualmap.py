"""Visual maps: continuous colour bar and piecewise ranges."""
from ._option import OptionBase

__all__ = ["ContinuousVisualMap", "PiecewiseVisualMap"]

_COLORS = ["#bf444c", "#d88273", "#f6efa6"]


class ContinuousVisualMap(OptionBase):
    """Continuous visual map over a value range."""

    _params = (
        ("type_", "continuous"),
        ("id_", None),
        ("show", True),
        ("color", _COLORS),
        ("left", "auto"),
        ("top", "auto"),
        ("right", "auto"),
        ("bottom", "auto"),
        ("min_", None),
        ("max_", None),
        ("range_", None),
        ("calculable", True),
        ("realtime", True),
        ("inverse", None),
        ("precision", None),
        ("itemWidth", 20),
        ("itemHeight", 140),
        ("align", "auto"),
        ("text", None),
        ("textGap", 10),
        ("dimension", None),
        ("hoverLink", True),
        ("inRange", None),
        ("outOfRange", None),
        ("controller", None),
        ("zlevel", None),
        ("z", 4),
        ("padding", 0),
        ("backgroundColor", "rgba(0,0,0,0)"),
        ("borderColor", "#ccc"),
        ("borderWidth", None),
        ("textStyle", None),
        ("handleIcon", None),
        ("handleStyle", None),
        ("indicatorSize", "50%"),
        ("indicatorStyle", None),
        ("orient", "vertical"),
    )
    _order = ("show", ("type", "type_"), ("id", "id_")) + tuple(
        (name[:-1], name) if name.endswith("_") else name
        for name, _ in _params[3:]
    )
    _rename = {"id_": "id", "type_": "type", "min_": "min", "max_": "max", "range_": "range"}


class PiecewiseVisualMap(OptionBase):
    """Piecewise visual map: the value range split into ranges."""

    _params = (
        ("type_", "piecewise"),
        ("id_", None),
        ("splitNumber", 5),
        ("pieces", None),
        ("categories", None),
        ("min_", None),
        ("max_", None),
        ("minOpen", None),
        ("maxOpen", None),
        ("selectedMode", "multiple"),
        ("inverse", None),
        ("precision", None),
        ("itemWidth", 20),
        ("itemHeight", 14),
        ("align", "auto"),
        ("text", None),
        ("textGap", 10),
        ("showLabel", None),
        ("itemGap", 10),
        ("itemSymbol", "roundRect"),
        ("show", True),
        ("dimension", None),
        ("seriesIndex", None),
        ("hoverLink", True),
        ("inRange", None),
        ("outOfRange", None),
        ("controller", None),
        ("zlevel", None),
        ("z", 4),
        ("color", _COLORS),
        ("left", "auto"),
        ("top", "auto"),
        ("right", "auto"),
        ("bottom", "auto"),
        ("orient", "vertical"),
        ("padding", 5),
        ("backgroundColor", "rgba(0,0,0,0)"),
        ("borderColor", "#ccc"),
        ("borderWidth", None),
        ("textStyle", None),
        ("formatter", None),
    )
    _order = (
        "show", ("type", "type_"), ("id", "id_"), "color", "left", "top", "right", "bottom",
        ("min", "min_"), ("max", "max_"), "splitNumber", "pieces", "categories", "inverse",
        "precision", "itemWidth", "itemHeight", "align", "text", "textGap", "dimension",
        "hoverLink", "inRange", "outOfRange", "controller", "zlevel", "z", "padding",
        "backgroundColor", "borderColor", "borderWidth", "textStyle", "minOpen", "maxOpen",
        "selectedMode", "showLabel", "orient", "itemGap", "itemSymbol", "seriesIndex",
        "formatter",
    )
    _rename = {"id_": "id", "type_": "type", "min_": "min", "max_": "max"}
