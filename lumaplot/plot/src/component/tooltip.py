"""Chart tooltip."""
from ._option import OptionBase

__all__ = ["Tooltip"]


class Tooltip(OptionBase):
    """Options of the tooltip; ``custom_tooltip`` is our own flag for the page's tooltip plug-in."""

    _params = (
        ("show", True),
        ("custom_tooltip", False),
        ("trigger", "item"),
        ("axisPointer", None),
        ("showContent", True),
        ("alwaysShowContent", None),
        ("triggerOn", "mousemove|click"),
        ("showDelay", None),
        ("hideDelay", 100),
        ("enterable", True),
        ("renderMode", "html"),
        ("confine", True),
        ("appendToBody", None),
        ("className", None),
        ("transitionDuration", 0.4),
        ("position", None),
        ("formatter", None),
        ("valueFormatter", None),
        ("precision", None),
        ("borderColor", "#333"),
        ("borderWidth", None),
        ("padding", 5),
        ("textStyle", None),
        ("extraCssText", None),
        ("order", "seriesAsc"),
    )
