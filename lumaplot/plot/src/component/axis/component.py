"""Parts of an axis: line, ticks, split lines and areas, labels and pointer."""
from .style import TEXT_OPTIONS, NameTextStyle
from .._option import Fixed, OptionBase

__all__ = [
    "AxisLine",
    "AxisTick",
    "MinorTick",
    "SplitLine",
    "MinorSplitLine",
    "SplitArea",
    "AxisLabel",
    "AxisPointerLabel",
    "AxisPointer",
]

# Only the style slot of a line-like part is an option object; every other
# option is emitted as given.
_LINE_SLOT = frozenset({"lineStyle"})


class AxisLine(OptionBase):
    """The axis line itself, with its end symbols."""

    _params = (
        ("show", True),
        ("onZero", True),
        ("onZeroAxisIndexnumber", None),
        ("symbol", "none"),
        ("symbolSize", [10, 15]),
        ("symbolOffset", [0, 0]),
        ("lineStyle", None),
    )
    _order = (
        "show",
        "onZero",
        ("onZeroAxisIndex", "onZeroAxisIndexnumber"),
        "symbol",
        "symbolSize",
        "symbolOffset",
        "lineStyle",
    )
    _convert = _LINE_SLOT


class AxisTick(OptionBase):
    """Major ticks of an axis."""

    _params = (
        ("show", True),
        ("alignWithLabel", None),
        ("interval", "auto"),
        ("inside", None),
        ("length", 5),
        ("lineStyle", None),
    )
    _convert = _LINE_SLOT


class MinorTick(OptionBase):
    """Minor ticks between the major ticks."""

    _params = (("show", None), ("splitNumber", 5), ("length", 3), ("lineStyle", None))
    _convert = _LINE_SLOT


class SplitLine(OptionBase):
    """Grid lines at the major ticks."""

    _params = (("show", True), ("interval", "auto"), ("lineStyle", None))
    _convert = _LINE_SLOT


class MinorSplitLine(OptionBase):
    """Grid lines at the minor ticks."""

    _params = (("show", None), ("lineStyle", None))
    _convert = _LINE_SLOT


class SplitArea(OptionBase):
    """Bands between split lines."""

    _params = (("show", None), ("interval", "auto"), ("areaStyle", None))
    _convert = frozenset({"areaStyle"})


def _label_text_options(skip=()):
    """Text options of the label classes: no colour, transparent background,
    and the font size taken as ``fontsize``."""
    changed = {"color": None, "backgroundColor": "transparent"}
    out = []
    for name, default in TEXT_OPTIONS:
        if name in skip:
            continue
        out.append(("fontsize" if name == "fontSize" else name, changed.get(name, default)))
    return tuple(out)


def _text_order(skip=()):
    order = []
    for name, default in TEXT_OPTIONS:
        if name in skip:
            order.append((name, Fixed(default)))
        elif name == "fontSize":
            order.append(("fontSize", "fontsize"))
        else:
            order.append(name)
    return tuple(order)


_AXIS_LABEL_OWN = (
    ("show", True),
    ("interval", "auto"),
    ("inside", None),
    ("rotate", None),
    ("margin", 8),
    ("formatter", None),
    ("formatter_func", None),
    ("showMinLabel", None),
    ("showMaxLabel", None),
    ("hideOverlap", None),
)


class AxisLabel(NameTextStyle):
    """Tick labels of an axis.

    ``formatter_func`` is our own key: a dictionary with the "arguments" and
    "body" of a script function that the chart page's axis-label script turns
    into the label formatter.
    """

    _params = _AXIS_LABEL_OWN + _label_text_options()
    _order = tuple(name for name, _ in _AXIS_LABEL_OWN) + _text_order()


# Text options that an axis-pointer label does not take; they keep the name
# text style's defaults.
_POINTER_LABEL_SKIP = ("align", "verticalAlign", "borderType", "borderDashOffset", "borderRadius")
_POINTER_LABEL_OWN = (("show", None), ("precision", "auto"), ("margin", 3), ("formatter", None))


class AxisPointerLabel(NameTextStyle):
    """The label that an axis pointer shows."""

    _params = _POINTER_LABEL_OWN + _label_text_options(_POINTER_LABEL_SKIP)
    _order = tuple(name for name, _ in _POINTER_LABEL_OWN) + _text_order(_POINTER_LABEL_SKIP)


class AxisPointer(OptionBase):
    """Axis pointer of an axis or of the tooltip."""

    _params = (
        ("show", True),
        ("type_", "line"),
        ("snap", None),
        ("znumber", None),
        ("label", None),
        ("lineStyle", None),
        ("shadowStyle", None),
        ("valuenumber", None),
        ("status", None),
    )
    _order = (
        "show",
        ("type", "type_"),
        "snap",
        ("z", "znumber"),
        "label",
        "lineStyle",
        "shadowStyle",
        ("value", "valuenumber"),
        "status",
    )
    _convert = frozenset({"label", "lineStyle", "shadowStyle"})
