"""Chart title."""
from ._option import OptionBase

__all__ = ["Title"]


class Title(OptionBase):
    """Options of the chart title; ``left`` and ``top`` are always emitted by default."""

    _params = (
        ("id_", None),
        ("show", True),
        ("text", ""),
        ("link", ""),
        ("target", "blank"),
        ("textStyle", None),
        ("subtext", ""),
        ("sublink", ""),
        ("subtarget", "blank"),
        ("subtextStyle", None),
        ("textAlign", "auto"),
        ("textVerticalAlign", "auto"),
        ("triggerEvent", None),
        ("padding", 0),
        ("itemGap", 10),
        ("zlevel", None),
        ("z", 2),
        ("left", "auto"),
        ("top", "auto"),
        ("right", "auto"),
        ("bottom", "auto"),
        ("backgroundColor", "transparent"),
        ("borderColor", "#ccc"),
        ("borderWidth", None),
        ("borderRadius", None),
        ("shadowBlur", None),
        ("shadowColor", None),
        ("shadowOffsetX", None),
        ("shadowOffsetY", None),
    )
    _rename = {"id_": "id"}
