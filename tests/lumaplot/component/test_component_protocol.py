"""Option protocol of the component classes: absent versus false, store order,
later writes, nested objects, rename tables and the registries."""
import json

import pytest

import lumaplot.plot.src.component as component
import lumaplot.plot.src.component.axis as axis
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


def keys(obj):
    return list(obj.get_params())


def after(seq, first, second):
    """``second`` comes right after ``first`` in ``seq``."""
    return seq.index(second) == seq.index(first) + 1


def write_through_rename(obj, name, value):
    """How the visual-map setter writes into an existing object."""
    if not hasattr(obj, name) and name in getattr(obj, "changed_name_key", {}):
        name = obj.changed_name_key[name]
    setattr(obj, name, value)


# -- absent versus false, and where a given option lands ----------------------------

@pytest.mark.parametrize(
    "factory, key, value, before, behind",
    [
        (lambda: Animation(animation=False), "animation", False, None, "animationThreshold"),
        (lambda: Animation(animationDelay=0), "animationDelay", 0, "animationEasing", "animationDurationUpdate"),
        (lambda: Axis(min_=0), "min", 0, "nameGap", "splitNumber"),
        (lambda: AxisLine(onZeroAxisIndexnumber=1), "onZeroAxisIndex", 1, "onZero", "symbol"),
        (lambda: AxisTick(interval=0), "interval", 0, "show", "length"),
        (lambda: SplitArea(show=False), "show", False, None, "interval"),
        (lambda: AxisLabel(showMinLabel=False), "showMinLabel", False, "margin", "fontStyle"),
        (lambda: AxisLabel(fontsize=14), "fontSize", 14, "fontFamily", "backgroundColor"),
        (lambda: AxisPointer(znumber=5), "z", 5, "type", None),
        (lambda: AxisPointer(valuenumber=2), "value", 2, "type", None),
        (lambda: NameTextStyle(fontSize=14), "fontSize", 14, "fontFamily", "backgroundColor"),
        (lambda: ShadowStyle(shadowBlur=0), "shadowBlur", 0, "color", None),
        (lambda: Brush(id_="b"), "id", "b", None, "toolbox"),
        (lambda: Brush(throttleDelay=300), "throttleDelay", 300, "throttleType", "removeOnClick"),
        (lambda: Brush(xAxisIndex=0), "xAxisIndex", 0, "seriesIndex", "brushType"),
        (lambda: DatazoomInside(disabled=False), "disabled", False, "type", "filterMode"),
        (lambda: DatazoomSlider(id_="s", show=False), "id", "s", "throttle", "show"),
        (lambda: DatazoomSlider(id_="s", show=False), "show", False, "id", "borderColor"),
        (lambda: DatazoomSlider(labelFormatterstring="{value}"), "labelFormatter", "{value}", "labelPrecision", "showDetail"),
        (lambda: Title(id_="t"), "id", "t", None, "show"),
        (lambda: Title(show=False), "show", False, None, "text"),
        (lambda: Legend(type_="scroll"), "type", "scroll", "show", "width"),
        (lambda: Legend(data=["a"]), "data", ["a"], "show", "type"),
        (lambda: Legend(zlevel=1), "zlevel", 1, "itemGap", "z"),
        (lambda: Legend(selected={"a": False}), "selected", {"a": False}, "inactiveBorderWidth", None),
        (lambda: Legend(selectedMode=False), "selectedMode", False, "symbolRotate", "padding"),
        (lambda: Grid(id_="g"), "id", "g", None, "show"),
        (lambda: Grid(zlevel=1), "zlevel", 1, "height", "z"),
        (lambda: Grid(containLabel=False), "containLabel", False, "borderWidth", "backgroundColor"),
        (lambda: Grid(shadowBlur=4), "shadowBlur", 4, "borderWidth", "containLabel"),
        (lambda: Tooltip(custom_tooltip=True), "custom_tooltip", True, "show", "trigger"),
        (lambda: Tooltip(hideDelay=0), "hideDelay", 0, "triggerOn", "enterable"),
        (lambda: Tooltip(confine=False), "confine", False, "renderMode", "transitionDuration"),
        (lambda: Toolbox(popup=False), "popup", False, "height", "changed_name_key"),
        (lambda: Toolbox(id_="tb"), "id", "tb", None, "show"),
        (lambda: PiecewiseVisualMap(minOpen=True), "minOpen", True, "borderColor", "selectedMode"),
        (lambda: ContinuousVisualMap(show=False), "show", False, None, "type"),
        (lambda: ContinuousVisualMap(padding=0), "padding", 0, "z", "backgroundColor"),
    ],
)
def test_given_option_is_emitted_in_its_place(factory, key, value, before, behind):
    emitted = factory().get_params()
    assert emitted[key] == value and type(emitted[key]) is type(value)
    order = list(emitted)
    if before is None:
        assert order[0] == key
    else:
        assert after(order, before, key)
    if behind is not None:
        assert after(order, key, behind)


@pytest.mark.parametrize(
    "factory, missing",
    [
        (lambda: Animation(animationThreshold=None), "animationThreshold"),
        (lambda: Brush(toolbox=None), "toolbox"),
        (lambda: Brush(seriesIndex=None), "seriesIndex"),
        (lambda: NameTextStyle(backgroundColor=None), "backgroundColor"),
        (lambda: NameTextStyle(overflow=None), "overflow"),
        (lambda: Title(left=None), "left"),
        (lambda: Tooltip(custom_tooltip=None), "custom_tooltip"),
        (lambda: Toolbox(popup=None), "popup"),
        (lambda: AxisPointer(type_=None), "type"),
    ],
)
def test_none_is_left_out_and_the_rest_keeps_its_order(factory, missing):
    obj = factory()
    emitted = obj.get_params()
    assert missing not in emitted
    default = type(obj)().get_params()
    assert list(emitted) == [k for k in default if k != missing]


def test_only_none_is_special_in_nested_dictionaries():
    anim = Animation(duration=None, easing=None)
    assert anim.get_params()["stateAnimation"] == {"duration": None, "easing": None}
    style = LineStyle(color=None, width=None, type=None, cap=None, join=None, miterLimit=None)
    assert style.get_params() == {}


# -- nested objects --------------------------------------------------------------

def test_standard_emission_converts_nested_objects_but_not_lists_of_them():
    title = Title(textStyle=TextStyle())
    emitted = title.get_params()
    assert after(list(emitted), "target", "textStyle")
    assert emitted["textStyle"] == TextStyle().get_params()
    listed = [TextStyle()]
    brush = Brush(brushStyle=listed)
    assert brush.get_params()["brushStyle"] is listed


def test_flat_emission_and_part_slots_convert_only_their_own_slots():
    # Style and label classes never convert; line parts convert only the style slot.
    inner = LineStyle()
    assert TextStyle(width=inner).get_params()["width"] is inner
    assert AxisLabel(formatter=inner).get_params()["formatter"] is inner
    line = AxisLine(symbol=inner, lineStyle=LineStyle(type="dashed"))
    emitted = line.get_params()
    assert emitted["symbol"] is inner
    assert emitted["lineStyle"]["type"] == "dashed"
    split = SplitLine(lineStyle=LineStyle())
    assert list(split.get_params()) == ["show", "interval", "lineStyle"]
    assert split.get_params()["lineStyle"] == LineStyle().get_params()
    empty = LineStyle(color=None, width=None, type=None, cap=None, join=None, miterLimit=None)
    assert SplitArea(areaStyle=empty).get_params()["areaStyle"] == {}


def test_emission_leaves_nested_objects_in_place():
    label, style = AxisPointerLabel(), LineStyle()
    pointer = AxisPointer(label=label, lineStyle=style)
    first, second = pointer.get_params(), pointer.get_params()
    assert first == second and first is not second
    assert pointer.label is label and pointer.lineStyle is style
    assert after(list(first), "type", "label")
    assert first["label"] == AxisPointerLabel().get_params()
    line = AxisLine(lineStyle=style)
    assert line.get_params() == line.get_params() and line.lineStyle is style


def test_plain_values_pass_unchanged():
    gradient = {"type": "linear", "colorStops": [{"offset": 0, "color": "#fff"}]}
    assert AreaStyle(color=gradient).get_params()["color"] is gradient
    assert AreaStyle(color="#eee", opacity=0).get_params() == {"color": "#eee", "opacity": 0}
    assert Tooltip(axisPointer={"type": "shadow"}).get_params()["axisPointer"] == {"type": "shadow"}
    assert Axis(axisLabel={"show": False}).get_params()["axisLabel"] == {"show": False}
    assert Axis(axisLabel=AxisLabel()).get_params()["axisLabel"] == AxisLabel().get_params()


def test_tooltip_axis_pointer():
    emitted = Tooltip(axisPointer=AxisPointer(type_="cross")).get_params()
    assert emitted["axisPointer"] == {"show": True, "type": "cross"}
    assert after(list(emitted), "trigger", "axisPointer")
    assert Tooltip(axisPointer=AxisPointer(type_=None)).get_params()["axisPointer"] == {"show": True}


# -- label classes ------------------------------------------------------------------

def test_axis_label_text_options_and_formatters():
    label = AxisLabel(formatter="{value} %", formatter_func={"arguments": "value,index", "body": "return value;"})
    emitted = label.get_params()
    assert emitted["formatter"] == "{value} %"
    assert emitted["formatter_func"] == {"arguments": "value,index", "body": "return value;"}
    assert "fontsize" not in AxisLabel(fontsize=14).get_params()
    order = keys(AxisLabel(overflow="truncate", width=80, rotate=45))
    assert after(order, "interval", "rotate") and after(order, "rotate", "margin")
    assert after(order, "shadowColor", "width") and after(order, "width", "textBorderType")
    assert after(order, "overflow", "ellipsis")
    assert isinstance(AxisLabel(), NameTextStyle) and isinstance(AxisPointerLabel(), NameTextStyle)


def test_axis_pointer_label_keeps_untaken_text_options():
    with pytest.raises(TypeError, match="borderType"):
        AxisPointerLabel(borderType="dashed")
    assert AxisPointerLabel(show=True).get_params()["borderType"] == "solid"


# -- axis ----------------------------------------------------------------------------

def test_axis_limits_and_renaming():
    emitted = Axis(min_=0, max_=10).get_params()
    order = list(emitted)
    assert after(order, "nameGap", "min") and after(order, "min", "max") and after(order, "max", "splitNumber")
    assert not {"min_", "max_", "type_", "name_"} & set(emitted)


@pytest.mark.parametrize(
    "dimension, grid_key",
    [("2d", "gridIndex"), ("3d", "grid3DIndex"), ("3D", None), (None, None), (["2d"], None)],
)
def test_axis_grid_index_follows_dimension(dimension, grid_key):
    emitted = Axis(gridIndex=1, dimension=dimension).get_params()
    assert ("gridIndex" in emitted) == (grid_key == "gridIndex")
    assert ("grid3DIndex" in emitted) == (grid_key == "grid3DIndex")
    if grid_key:
        assert emitted[grid_key] == 1
        assert after(list(emitted), "dimension", grid_key) and after(list(emitted), grid_key, "ignored")


def test_axis_set_params():
    ax = Axis(min_=0, gridIndex=1)
    before = keys(ax)
    ax.set_params(min_=None)
    assert keys(ax) == [k for k in before if k != "min"]
    ax.set_params(dimension="3d")
    emitted = ax.get_params()
    assert emitted["dimension"] == "3d" and "gridIndex" in emitted and "grid3DIndex" not in emitted
    ax.set_params()
    assert ax.get_params() == emitted
    ax.set_params(brandNew=1)
    assert keys(ax)[-1] == "brandNew" and keys(ax)[-2] == "changed_name_key"
    # ``type`` written beside ``type_``: the first place, the later value.
    ax.set_params(type="value")
    emitted = ax.get_params()
    assert emitted["type"] == "value" and after(list(emitted), "show", "type")
    assert "type" not in keys(Axis(min_=0))[2:]


def test_axis_gridindex_written_later_keeps_its_place():
    ax = Axis()  # stores gridIndex None after dimension
    ax.gridIndex = 2
    assert after(keys(ax), "dimension", "gridIndex")


# -- later writes and rename tables ----------------------------------------------

@pytest.mark.parametrize(
    "factory, name, value, before",
    [
        (Title, "text", "hello", "show"),
        (Grid, "left", "8%", "z"),
        (Grid3D, "viewControl", {"alpha": 45}, "environment"),
        (Toolbox, "right", "1%", "top"),
        (Tooltip, "trigger", "axis", "custom_tooltip"),
        (Tooltip, "precision", 3, "transitionDuration"),
        (Event, "plot_type", "x", "task"),
        (Animation, "animation", False, None),
    ],
)
def test_writing_an_existing_attribute_keeps_its_place(factory, name, value, before):
    obj = factory(task="t") if factory is Event else factory()
    setattr(obj, name, value)
    order = keys(obj)
    assert obj.get_params()[name] == value
    assert order[0] == name if before is None else after(order, before, name)


@pytest.mark.parametrize("factory", [Title, Grid, Grid3D, Toolbox, Brush, ContinuousVisualMap])
def test_writing_a_new_name_appends_it_after_the_rename_table(factory):
    obj = factory()
    obj.brandNew = False
    assert keys(obj)[-2:] == ["changed_name_key", "brandNew"]
    if factory is Grid3D:
        obj.containLabel = True
        assert keys(obj)[-1] == "containLabel"


@pytest.mark.parametrize("factory", [Title, Grid, Grid3D, Toolbox, Brush, DatazoomInside, Axis, ContinuousVisualMap, PiecewiseVisualMap])
def test_rename_tables_are_per_instance(factory):
    first, second = factory(), factory()
    reference = dict(second.changed_name_key)
    assert first.changed_name_key is not second.changed_name_key
    first.changed_name_key["extra"] = "x"
    assert second.changed_name_key == reference == factory().changed_name_key


def test_visual_map_updates_through_its_rename_table():
    vm = ContinuousVisualMap()
    write_through_rename(vm, "min_", 3)
    emitted = vm.get_params()
    assert emitted["min"] == 3 and "min_" not in emitted and after(list(emitted), "bottom", "min")
    write_through_rename(vm, "splitNumber", 7)
    assert keys(vm)[-1] == "splitNumber"
    write_through_rename(vm, "type_", "piecewise")
    assert vm.get_params()["type"] == "piecewise" and "calculable" in vm.get_params()
    pw = PiecewiseVisualMap()
    write_through_rename(pw, "range_", [1, 2])
    assert keys(pw)[-1] == "range_"


def test_visual_map_order_is_fixed_whatever_the_call_order():
    vm = ContinuousVisualMap(orient="horizontal", range_=[2, 8], max_=10, min_=0, type_="continuous", show=True)
    order = keys(vm)
    assert order[:2] == ["show", "type"]
    assert order[order.index("bottom") + 1:order.index("calculable")] == ["min", "max", "range"]
    with pytest.raises(TypeError, match="splitNumber"):
        ContinuousVisualMap(splitNumber=5)
    with pytest.raises(TypeError, match="range_"):
        PiecewiseVisualMap(range_=[1, 2])
    styled = PiecewiseVisualMap(textStyle=TextStyle(fontSize=10)).get_params()
    assert styled["textStyle"]["fontSize"] == 10


# -- data zoom as the figure's setter builds it -----------------------------------

def test_datazoom_setter_objects():
    inside = DatazoomInside(disabled=True, orient="vertical").get_params()
    assert list(inside.items()) == [
        ("type", "inside"), ("disabled", True), ("filterMode", "filter"), ("end", 100),
        ("orient", "vertical"), ("throttle", 100), ("zoomOnMouseWheel", True),
        ("moveOnMouseMove", True), ("preventDefaultMouseMove", True),
        ("changed_name_key", {"type_": "type"}),
    ]
    slider = keys(DatazoomSlider(show=True, orient="vertical", left="1%"))
    assert after(slider, "end", "orient") and after(slider, "orient", "throttle")
    assert after(slider, "z", "left") and after(slider, "left", "brushSelect")
    assert "changed_name_key" not in slider
    assert keys(DatazoomInside(start=20, end=80))[2:4] == ["start", "end"]


# -- figure size ---------------------------------------------------------------

@pytest.mark.parametrize(
    "args, expected",
    [
        ((), [("height", 600), ("width", 800)]),
        ((10, 4.5), [("height", 450.0), ("width", 1000)]),
        (("100%", 5), [("height", 500), ("width", "100%")]),
        ((0, 0), [("height", 0), ("width", 0)]),
        ((-2, -1), [("height", -100), ("width", -200)]),
    ],
)
def test_figsize_conversion(args, expected):
    emitted = Figsize(*args).get_params()
    assert list(emitted.items()) == expected
    assert [type(v) for v in emitted.values()] == [type(v) for _, v in expected]


def test_figsize_without_a_height_fails():
    with pytest.raises(TypeError):
        Figsize(height=None)


# -- grids -------------------------------------------------------------------------

def test_grid3d_options():
    order = keys(Grid3D(light={"main": {}}, environment="#000"))
    assert order.index("light") < order.index("environment")
    view = {"alpha": 45, "beta": 45, "maxAlpha": 360, "distance": 250}
    emitted = Grid3D(viewControl=view).get_params()
    assert emitted["viewControl"] == view and list(emitted)[-2:] == ["viewControl", "changed_name_key"]
    for name in ("id_", "z", "containLabel"):
        with pytest.raises(TypeError, match=name):
            Grid3D(**{name: 1})


def test_grid3d_takes_the_background_colour_of_the_grid_setter():
    emitted = Grid3D(backgroundColor="#fff").get_params()
    assert emitted["backgroundColor"] == "#fff"
    assert list(emitted)[-2:] == ["backgroundColor", "changed_name_key"]
    assert "backgroundColor" not in Grid3D().get_params()


def test_setter_grids():
    grid = Grid(show=True, top="10%", right="10%", width="auto", height="auto", containLabel=True, left="5%", bottom="5%")
    assert list(grid.get_params().values())[:8] == [True, "auto", "auto", 2, "5%", "10%", "10%", "5%"]
    grid3d = Grid3D(show=True, left="5%", top="10%", right="5%", bottom="5%", width="auto", height="auto",
                    viewControl={"alpha": 45, "beta": 45, "maxAlpha": 360, "distance": 250})
    assert keys(grid3d) == ["show", "width", "height", "zlevel", "left", "top", "right", "bottom",
                            "boxWidth", "boxHeight", "boxDepth", "environment", "viewControl",
                            "changed_name_key"]


# -- toolbox, tooltip, event, title --------------------------------------------

def test_toolbox_feature_and_rejections():
    feature = {"dataView": {"readOnly": "false"}, "saveAsImage": {}}
    emitted = Toolbox(feature=feature).get_params()
    assert emitted["feature"] == feature and list(emitted["feature"]) == ["dataView", "saveAsImage"]
    assert after(list(emitted), "showTitle", "feature") and after(list(emitted), "feature", "z")
    for name in ("tool_list", "item_size", "type_"):
        with pytest.raises(TypeError, match=name):
            Toolbox(**{name: 1})
    for name in ("type", "trigger_on", "id_"):
        with pytest.raises(TypeError, match=name):
            Tooltip(**{name: 1})


def test_event_record():
    assert keys(Event(type_="click", task="singleselect", event_id="1")) == ["type_", "task", "event_id"]
    assert keys(Event(link_id="l", type_="brushselected")) == ["type_", "link_id"]
    for name in ("type", "func", "additional_info"):
        with pytest.raises(TypeError, match=name):
            Event(**{name: 1})


def test_title_and_text_style_as_the_title_setter_builds_them():
    style = TextStyle(fontSize=15, color=None)
    assert list(style.get_params().items()) == [
        ("fontStyle", "normal"), ("fontWeight", "bolder"), ("fontFamily", "sans-serif"),
        ("fontSize", 15), ("textBorderType", "solid"), ("textShadowColor", "transparent"),
        ("overflow", "none"), ("ellipsis", "..."),
    ]
    width = {"a": 1}
    assert TextStyle(width=width).get_params()["width"] is width
    title = Title(show=True, text="t", left="center", top="2%", textStyle=style)
    emitted = title.get_params()
    assert emitted["left"] == "center" and emitted["top"] == "2%"
    assert json.dumps(emitted)


def test_unknown_option_message_names_the_class():
    with pytest.raises(TypeError, match=r"Title\(\).*'colour'"):
        Title(colour="red")
    with pytest.raises(TypeError):
        Figsize(1, 2, 3)


def test_positional_arguments_follow_the_table_order():
    assert Brush("b", ["rect"]).get_params()["toolbox"] == ["rect"]
    assert NameTextStyle("#000").get_params()["color"] == "#000"


@pytest.mark.parametrize("call", [
    lambda: Title("a", id_="b"),  # one option twice: by position and by name
    lambda: Title(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                  27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40),  # more than the table
    lambda: Legend(show=True, colour="red"),  # a known name beside an unknown one
])
def test_calls_that_do_not_bind_are_refused_before_anything_is_stored(call):
    with pytest.raises(TypeError, match=r"^(Title|Legend)\(\): "):
        call()


def test_every_object_gets_fresh_copies_of_the_mutable_defaults():
    from lumaplot.plot.src.series import LineSeries

    first, second = LineSeries(), LineSeries(symbolOffset=[1, 2])
    third = LineSeries()
    assert first.symbolOffset == third.symbolOffset == [0, 0] and first.symbolOffset is not third.symbolOffset
    assert second.symbolOffset == [1, 2]


def test_a_deep_copy_emits_the_same_and_shares_nothing_mutable():
    import copy

    axis_object = Axis(type_="category", data=["a", "b"], axisLabel=AxisLabel(rotate=20))
    copied = copy.deepcopy(axis_object)
    assert type(copied) is Axis and list(vars(copied)) == list(vars(axis_object))
    assert copied.get_params() == axis_object.get_params()
    assert copied.data is not axis_object.data and copied.axisLabel is not axis_object.axisLabel
    copied.axisLabel.show = False
    copied.data.append("c")
    assert axis_object.axisLabel.show is not False and axis_object.data == ["a", "b"]


def test_deep_copies_keep_shared_plain_options_shared_and_apart_from_the_original():
    import copy

    style = {"type": "dashed", "width": 2}
    colours = ["#111", "#222"]
    first = Axis(type_="value", axisLine=style, data=colours)
    second = Axis(type_="value", axisLine=style, data=colours)
    first_copy, second_copy = copy.deepcopy([first, second])
    # One dictionary held twice is one copy held twice, as the generic deep copy gives.
    assert first_copy.axisLine is second_copy.axisLine and first_copy.data is second_copy.data
    assert first_copy.axisLine is not style and first_copy.data is not colours
    first_copy.axisLine["type"] = "solid"
    first_copy.data.append("#333")
    assert style == {"type": "dashed", "width": 2} and colours == ["#111", "#222"]
    nested = Axis(type_="value", axisLine={"lineStyle": {"opacity": 0}})
    copied = copy.deepcopy(nested)
    assert copied.axisLine == nested.axisLine and copied.axisLine["lineStyle"] is not nested.axisLine["lineStyle"]


# -- registries ------------------------------------------------------------------

def test_component_registry():
    names = component.get_all_supported_components()
    assert names == [
        "Animation", "Axis", "Brush", "ContinuousVisualMap", "DatazoomInside", "DatazoomSlider",
        "Event", "Figsize", "Grid", "Grid3D", "Legend", "PiecewiseVisualMap", "SubTextStyle",
        "TextStyle", "Title", "Toolbox", "Tooltip",
    ]
    assert component.__all__[:3] == ["Title", "TextStyle", "SubTextStyle"]
    names.append("Extra")
    assert component.get_all_supported_components() == names[:-1]
    assert all(getattr(component, n) for n in component.__all__)


def test_axis_registry():
    names = axis.get_all_supported_axis_components()
    assert names == [
        "AreaStyle", "Axis", "AxisLabel", "AxisLine", "AxisPointer", "AxisPointerLabel",
        "AxisTick", "LineStyle", "NameTextStyle", "ShadowStyle", "SplitArea", "SplitLine",
    ]
    assert names is not axis.get_all_supported_axis_components()
    assert axis.__all__[0] == "Axis" and axis.__all__[-1] == "SplitLine"
    assert not {"MinorTick", "MinorSplitLine"} & set(names + component.get_all_supported_components())
    assert component.Axis is axis.Axis
