"""Text styles of the title and the subtitle (flat emission)."""
from ._option import OptionBase

__all__ = ["TextStyle", "SubTextStyle"]


def _text_style(color, weight, size, aligned):
    head = (
        ("color", color),
        ("fontStyle", "normal"),
        ("fontWeight", weight),
        ("fontFamily", "sans-serif"),
        ("fontSize", size),
    )
    align = (("align", None), ("verticalAlign", None)) if aligned else ()
    tail = (
        ("lineHeight", None),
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
    return head + align + tail


class TextStyle(OptionBase):
    """Text style of the main title."""

    _params = _text_style("#333", "bolder", 18, aligned=False)
    _convert = frozenset()


class SubTextStyle(OptionBase):
    """Text style of the subtitle."""

    _params = _text_style("#aaa", "normal", 12, aligned=True)
    _convert = frozenset()
