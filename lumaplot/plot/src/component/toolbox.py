"""Chart toolbox."""
from ._option import OptionBase

__all__ = ["Toolbox"]


class Toolbox(OptionBase):
    """Tool icons of a chart; ``popup`` asks the page for its pop-up tool."""

    _params = (
        ("id_", None),
        ("show", True),
        ("orient", "horizontal"),
        ("itemSize", 15),
        ("itemGap", 8),
        ("showTitle", True),
        ("feature", None),
        ("iconStyle", None),
        ("emphasis", None),
        ("zlevel", None),
        ("z", 2),
        ("left", "auto"),
        ("top", "auto"),
        ("right", "auto"),
        ("bottom", "auto"),
        ("width", "auto"),
        ("height", "auto"),
        ("tooltip", None),
        ("popup", True),
    )
    _rename = {"id_": "id"}
