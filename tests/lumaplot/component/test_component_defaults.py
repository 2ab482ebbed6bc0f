"""Default emission of every component option class: exact keys, values and order."""
import json

import pytest

from lumaplot.plot.src.component import (
    Animation,
    Brush,
    ContinuousVisualMap,
    DatazoomInside,
    DatazoomSlider,
    Event,
    Figsize,
    Grid,
    Grid3D,
    Legend,
    PiecewiseVisualMap,
    SubTextStyle,
    TextStyle,
    Title,
    Toolbox,
    Tooltip,
)
from lumaplot.plot.src.component.axis import (
    AreaStyle,
    Axis,
    AxisLabel,
    AxisLine,
    AxisPointer,
    AxisPointerLabel,
    AxisTick,
    LineStyle,
    NameTextStyle,
    ShadowStyle,
    SplitArea,
    SplitLine,
)
from lumaplot.plot.src.component.axis.component import MinorSplitLine, MinorTick

COLORS = ["#bf444c", "#d88273", "#f6efa6"]
TEXT_TAIL = [
    ("textBorderType", "solid"), ("textShadowColor", "transparent"),
    ("overflow", "none"), ("ellipsis", "..."),
]

DEFAULTS = {
    Animation: [
        ("animation", True), ("animationThreshold", 2000), ("animationDuration", 1000),
        ("animationEasing", "cubicOut"), ("animationDelay", 0), ("animationDurationUpdate", 300),
        ("animationEasingUpdate", "cubicOut"), ("animationDelayUpdate", 0),
        ("stateAnimation", {"duration": 300, "easing": "cubicOut"}),
    ],
    Axis: [
        ("show", True), ("type", "category"), ("position", "bottom"), ("name", ""),
        ("nameLocation", "center"), ("nameGap", 30), ("splitNumber", 5), ("logBase", 10),
        ("dimension", "2d"), ("ignored", False),
        ("changed_name_key", {"min_": "min", "max_": "max", "type_": "type", "name_": "name"}),
    ],
    AxisLine: [
        ("show", True), ("onZero", True), ("symbol", "none"), ("symbolSize", [10, 15]),
        ("symbolOffset", [0, 0]),
    ],
    AxisTick: [("show", True), ("interval", "auto"), ("length", 5)],
    MinorTick: [("splitNumber", 5), ("length", 3)],
    SplitLine: [("show", True), ("interval", "auto")],
    MinorSplitLine: [],
    SplitArea: [("interval", "auto")],
    AxisLabel: [
        ("show", True), ("interval", "auto"), ("margin", 8), ("fontStyle", "normal"),
        ("fontWeight", "normal"), ("fontFamily", "sans-serif"), ("fontSize", 12),
        ("backgroundColor", "transparent"), ("borderType", "solid"),
        ("shadowColor", "transparent"),
    ] + TEXT_TAIL,
    AxisPointerLabel: [
        ("precision", "auto"), ("margin", 3), ("fontStyle", "normal"), ("fontWeight", "normal"),
        ("fontFamily", "sans-serif"), ("fontSize", 12), ("backgroundColor", "transparent"),
        ("borderType", "solid"), ("shadowColor", "transparent"),
    ] + TEXT_TAIL,
    AxisPointer: [("show", True), ("type", "line")],
    NameTextStyle: [
        ("color", "#747475"), ("fontStyle", "normal"), ("fontWeight", "normal"),
        ("fontFamily", "sans-serif"), ("fontSize", 12), ("backgroundColor", ""),
        ("borderType", "solid"), ("shadowColor", "transparent"),
    ] + TEXT_TAIL,
    LineStyle: [
        ("color", "#333"), ("width", 1), ("type", "solid"), ("cap", "butt"), ("join", "bevel"),
        ("miterLimit", 10),
    ],
    AreaStyle: [("color", ["rgba(250,250,250,0.3)", "rgba(200,200,200,0.3)"])],
    ShadowStyle: [("color", "rgba(150,150,150,0.3)")],
    Brush: [
        ("toolbox", ["rect", "polygon", "keep", "clear"]), ("seriesIndex", "all"),
        ("brushType", "rect"), ("brushMode", "single"), ("transformable", True),
        ("throttleType", "fixRate"), ("throttleDelay", 0), ("removeOnClick", True),
        ("z", 10000), ("changed_name_key", {"id_": "id"}),
    ],
    DatazoomInside: [
        ("type", "inside"), ("filterMode", "filter"), ("end", 100), ("throttle", 100),
        ("zoomOnMouseWheel", True), ("moveOnMouseMove", True),
        ("preventDefaultMouseMove", True), ("changed_name_key", {"type_": "type"}),
    ],
    DatazoomSlider: [
        ("type", "slider"), ("filterMode", "filter"), ("end", 100), ("throttle", 100),
        ("show", True), ("borderColor", "#ddd"), ("handleSize", "100%"), ("moveHandleSize", 7),
        ("labelPrecision", "auto"), ("showDetail", True), ("showDataShadow", "auto"),
        ("realtime", True), ("z", 2), ("brushSelect", True),
    ],
    Title: [
        ("show", True), ("text", ""), ("link", ""), ("target", "blank"), ("subtext", ""),
        ("sublink", ""), ("subtarget", "blank"), ("textAlign", "auto"),
        ("textVerticalAlign", "auto"), ("padding", 0), ("itemGap", 10), ("z", 2),
        ("left", "auto"), ("top", "auto"), ("right", "auto"), ("bottom", "auto"),
        ("backgroundColor", "transparent"), ("borderColor", "#ccc"),
        ("changed_name_key", {"id_": "id"}),
    ],
    TextStyle: [
        ("color", "#333"), ("fontStyle", "normal"), ("fontWeight", "bolder"),
        ("fontFamily", "sans-serif"), ("fontSize", 18),
    ] + TEXT_TAIL,
    SubTextStyle: [
        ("color", "#aaa"), ("fontStyle", "normal"), ("fontWeight", "normal"),
        ("fontFamily", "sans-serif"), ("fontSize", 12),
    ] + TEXT_TAIL,
    Legend: [
        ("show", True), ("type", "plain"), ("width", "auto"), ("height", "auto"),
        ("orient", "horizontal"), ("align", "auto"), ("itemWidth", 25), ("itemHeight", 14),
        ("symbolRotate", "inherit"), ("selectedMode", True), ("padding", 5), ("itemGap", 10),
        ("z", 4), ("left", "auto"), ("top", "auto"), ("right", "auto"), ("bottom", "auto"),
        ("borderColor", "#ccc"), ("borderWidth", 1), ("inactiveColor", "#ccc"),
        ("inactiveBorderColor", "#ccc"), ("inactiveBorderWidth", "auto"),
        ("pageButtonItemGap", 5), ("pageButtonPosition", "end"),
        ("pageFormatter", "{current}/{total}"), ("pageIconColor", "#2f4554"),
        ("pageIconInactiveColor", "#aaa"), ("pageIconSize", 15),
        ("animationDurationUpdate", 800), ("selectorItemGap", 7), ("selectorButtonGap", 10),
    ],
    Figsize: [("height", 600), ("width", 800)],
    Grid: [
        ("show", True), ("width", "auto"), ("height", "auto"), ("z", 2), ("left", "5%"),
        ("top", "10%"), ("right", "5%"), ("bottom", "5%"), ("borderColor", "#ccc"),
        ("borderWidth", 1), ("containLabel", True), ("backgroundColor", "transparent"),
        ("changed_name_key", {"id_": "id"}),
    ],
    Grid3D: [
        ("show", True), ("width", "auto"), ("height", "auto"), ("zlevel", -10), ("left", "10%"),
        ("top", "10%"), ("right", "10%"), ("bottom", "auto"), ("boxWidth", 100),
        ("boxHeight", 100), ("boxDepth", 100), ("environment", "auto"), ("changed_name_key", {}),
    ],
    Tooltip: [
        ("show", True), ("custom_tooltip", False), ("trigger", "item"), ("showContent", True),
        ("triggerOn", "mousemove|click"), ("hideDelay", 100), ("enterable", True),
        ("renderMode", "html"), ("confine", True), ("transitionDuration", 0.4),
        ("borderColor", "#333"), ("padding", 5), ("order", "seriesAsc"),
    ],
    Toolbox: [
        ("show", True), ("orient", "horizontal"), ("itemSize", 15), ("itemGap", 8),
        ("showTitle", True), ("z", 2), ("left", "auto"), ("top", "auto"), ("right", "auto"),
        ("bottom", "auto"), ("width", "auto"), ("height", "auto"), ("popup", True),
        ("changed_name_key", {"id_": "id"}),
    ],
    Event: [],
    ContinuousVisualMap: [
        ("show", True), ("type", "continuous"), ("color", COLORS), ("left", "auto"),
        ("top", "auto"), ("right", "auto"), ("bottom", "auto"), ("calculable", True),
        ("realtime", True), ("itemWidth", 20), ("itemHeight", 140), ("align", "auto"),
        ("textGap", 10), ("hoverLink", True), ("z", 4), ("padding", 0),
        ("backgroundColor", "rgba(0,0,0,0)"), ("borderColor", "#ccc"),
        ("indicatorSize", "50%"), ("orient", "vertical"),
        ("changed_name_key", {"id_": "id", "type_": "type", "min_": "min", "max_": "max",
                              "range_": "range"}),
    ],
    PiecewiseVisualMap: [
        ("show", True), ("type", "piecewise"), ("color", COLORS), ("left", "auto"),
        ("top", "auto"), ("right", "auto"), ("bottom", "auto"), ("splitNumber", 5),
        ("itemWidth", 20), ("itemHeight", 14), ("align", "auto"), ("textGap", 10),
        ("hoverLink", True), ("z", 4), ("padding", 5), ("backgroundColor", "rgba(0,0,0,0)"),
        ("borderColor", "#ccc"), ("selectedMode", "multiple"), ("orient", "vertical"),
        ("itemGap", 10), ("itemSymbol", "roundRect"),
        ("changed_name_key", {"id_": "id", "type_": "type", "min_": "min", "max_": "max"}),
    ],
}


@pytest.mark.parametrize("cls", list(DEFAULTS), ids=lambda c: c.__name__)
def test_default_emission(cls):
    emitted = cls().get_params()
    assert list(emitted.items()) == DEFAULTS[cls]
    assert json.loads(json.dumps(emitted)) == emitted
    # A second emission is equal but a new dictionary.
    again = cls().get_params()
    assert again == emitted and again is not emitted


@pytest.mark.parametrize("cls", list(DEFAULTS), ids=lambda c: c.__name__)
def test_unknown_option_is_rejected_by_name(cls):
    with pytest.raises(TypeError, match="no_such_option"):
        cls(no_such_option=1)


@pytest.mark.parametrize(
    "cls", [Axis, AxisLine, AreaStyle, Brush, ContinuousVisualMap, PiecewiseVisualMap],
    ids=lambda c: c.__name__,
)
def test_mutable_defaults_are_per_instance(cls):
    first, second = cls(), cls()
    for name, value in vars(first).items():
        if isinstance(value, (list, dict)):
            assert value is not vars(second)[name], name
