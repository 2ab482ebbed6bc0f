"""Data-zoom options: zooming inside the plot area and the slider bar."""
from ._option import OptionBase

__all__ = ["DatazoomInside", "DatazoomSlider"]

_SHARED = (
    ("disabled", None),
    ("xAxisIndex", None),
    ("yAxisIndex", None),
    ("radiusAxisIndex", None),
    ("angleAxisIndex", None),
    ("filterMode", "filter"),
    ("start", None),
    ("end", 100),
    ("startValue", None),
    ("endValue", None),
    ("minSpan", None),
    ("minValueSpan", None),
    ("maxSpan", None),
    ("maxValueSpan", None),
    ("orient", None),
    ("zoomLock", None),
    ("throttle", 100),
    ("rangeMode", None),
)
_SHARED_NAMES = tuple(name for name, _ in _SHARED)


class DatazoomInside(OptionBase):
    """Zoom inside the plot area, driven by the mouse."""

    _params = (
        (("type_", "inside"),)
        + _SHARED
        + (
            ("zoomOnMouseWheel", True),
            ("moveOnMouseMove", True),
            ("moveOnMouseWheel", None),
            ("preventDefaultMouseMove", True),
        )
    )
    _rename = {"type_": "type"}


_SLIDER_LOOK = (
    ("backgroundColor", None),
    ("dataBackground", None),
    ("fillerColor", None),
    ("borderColor", "#ddd"),
    ("handleIcon", None),
    ("handleSize", "100%"),
    ("handleStyle", None),
    ("moveHandleIcon", None),
    ("moveHandleSize", 7),
    ("moveHandleStyle", None),
    ("labelPrecision", "auto"),
    ("labelFormatterstring", None),
    ("showDetail", True),
    ("showDataShadow", "auto"),
    ("realtime", True),
    ("textStyle", None),
    ("zlevel", None),
    ("z", 2),
    ("left", None),
    ("top", None),
    ("right", None),
    ("bottom", None),
    ("width", None),
    ("height", None),
    ("brushSelect", True),
    ("brushStyle", None),
)


class DatazoomSlider(OptionBase):
    """A slider bar with handles; its id and show flag follow the shared options."""

    _params = (("id_", None), ("show", True), ("type_", "slider")) + _SHARED + _SLIDER_LOOK
    _order = (
        (("type", "type_"),)
        + _SHARED_NAMES
        + (("id", "id_"), "show")
        + tuple(
            ("labelFormatter", name) if name == "labelFormatterstring" else name
            for name, _ in _SLIDER_LOOK
        )
    )
