"""Style sub-objects of an axis: name text, line, area and shadow styles.

Style options hold plain values, so their emission is flat: nothing is
converted through a nested ``get_params``.
"""
from .._option import OptionBase

__all__ = ["NameTextStyle", "LineStyle", "AreaStyle", "ShadowStyle"]

_FLAT = frozenset()

# The 31 text options, shared with the axis label classes.
TEXT_OPTIONS = (
    ("color", "#747475"),
    ("fontStyle", "normal"),
    ("fontWeight", "normal"),
    ("fontFamily", "sans-serif"),
    ("fontSize", 12),
    ("align", None),
    ("verticalAlign", None),
    ("lineHeight", None),
    ("backgroundColor", ""),
    ("borderColor", None),
    ("borderWidth", None),
    ("borderType", "solid"),
    ("borderDashOffset", None),
    ("borderRadius", None),
    ("padding", None),
    ("shadowColor", "transparent"),
    ("shadowBlur", None),
    ("shadowOffsetX", None),
    ("shadowOffsetY", None),
    ("width", None),
    ("height", None),
    ("textBorderColor", None),
    ("textBorderWidth", None),
    ("textBorderType", "solid"),
    ("textBorderDashOffset", None),
    ("textShadowColor", "transparent"),
    ("textShadowBlur", None),
    ("textShadowOffsetX", None),
    ("textShadowOffsetY", None),
    ("overflow", "none"),
    ("ellipsis", "..."),
)

_SHADE = (
    ("shadowBlur", None),
    ("shadowColor", None),
    ("shadowOffsetX", None),
    ("shadowOffsetY", None),
    ("opacity", None),
)


class NameTextStyle(OptionBase):
    """Text style of an axis name; also the text options of axis labels."""

    _params = TEXT_OPTIONS
    _convert = _FLAT


class LineStyle(OptionBase):
    """Stroke of an axis line, tick, split line or axis pointer."""

    _params = (
        ("color", "#333"),
        ("width", 1),
        ("type", "solid"),
        ("dashOffset", None),
        ("cap", "butt"),
        ("join", "bevel"),
        ("miterLimit", 10),
        ("shadowBlur", None),
        ("shadowColor", None),
        ("shadowOffsetX", None),
        ("shadowOffsetY", None),
        ("opacity", None),
    )
    _order = tuple(name for name, _ in _params)
    _convert = _FLAT


class AreaStyle(OptionBase):
    """Fill of split areas."""

    _params = (("color", ["rgba(250,250,250,0.3)", "rgba(200,200,200,0.3)"]),) + _SHADE
    _convert = _FLAT


class ShadowStyle(OptionBase):
    """Shadow of an axis pointer."""

    _params = (("color", "rgba(150,150,150,0.3)"),) + _SHADE
    _convert = _FLAT
