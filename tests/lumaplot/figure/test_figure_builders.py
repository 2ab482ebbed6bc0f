import pytest

from lumaplot.plot.config import DEFAULT_SQUENCIAL_PALETTE
from lumaplot.plot.container import Figure, Figure3D, SubPlots
from lumaplot.plot.src.component import (
    Brush, ContinuousVisualMap, DatazoomInside, DatazoomSlider, Event, Grid, Grid3D,
    PiecewiseVisualMap, Title,
)
from lumaplot.plot.src.func import (
    LOC_ERROR_MESSAGE, animation_, axis_, brush_, datazoom_, event_, grid_, legend_, title_,
    toolbox_, tooltip_, visualmap_,
)
from lumaplot.plot.src.series import LineSeries


@pytest.fixture
def fig():
    # Silent: a failing assertion prints the figure, which would show it.
    return Figure(silent=True)


# -- title ---------------------------------------------------------------------
def test_title_single_form(fig):
    title_(ax=fig, text="Accuracy")
    t = fig.title
    assert isinstance(t, Title)
    assert (t.show, t.text, t.left, t.top, t.textAlign, t.right, t.bottom) == (
        True, "Accuracy", "50%", "auto", "center", "auto", "auto")
    style = t.textStyle.get_params()
    assert style["fontSize"] == 15 and "color" not in style

    title_(ax=fig, text=None, color="red", fontsize=20, left="center")
    assert t.text == "Accuracy" and fig.title is t
    assert t.textAlign == "auto"  # "center" anchor keeps the given "auto"
    assert t.textStyle.get_params()["color"] == "red"
    title_(ax=fig, left="center")
    assert "color" not in t.textStyle.get_params() and t.textStyle.fontSize == 15

    other = Figure()
    title_(ax=other, text="x", left="center")
    assert other.title.textAlign == "auto"
    title_(ax=other, text="x", left="10%", textAlign="left")
    assert other.title.textAlign == "left"


def test_title_list_form(fig):
    pair = lambda a, b: [a, b]  # noqa: E731
    title_(ax=fig, text=["a", "b"], left=pair("10%", "60%"), top=pair("1%", "2%"),
           right=pair("auto", "auto"), bottom=pair("auto", "auto"), fontsize=pair(12, 14),
           color=pair(None, "blue"), textAlign=pair("left", "right"))
    first, second = fig.title
    assert (first.text, first.left, first.top, first.textAlign) == ("a", "10%", "1%", "left")
    assert second.textStyle.get_params()["color"] == "blue" and second.textStyle.fontSize == 14
    before = fig.title
    with pytest.raises(IndexError):
        title_(ax=fig, text=["a", "b", "c"], left=pair("1%", "2%"), top=["auto"] * 3,
               right=["auto"] * 3, bottom=["auto"] * 3, fontsize=[12] * 3, color=[None] * 3,
               textAlign=["auto"] * 3)
    assert fig.title is before
    # Single values serve every title.
    title_(ax=fig, text=["c", "d"])
    assert [t.text for t in fig.title] == ["c", "d"] and fig.title[1].left == "50%"


# -- legend --------------------------------------------------------------------
@pytest.mark.parametrize(
    "loc, title, expected",
    [
        ("outer top right", None, ("10%", "auto", "auto", "1%")),
        ("outer top left", None, ("10%", "auto", "1%", "auto")),
        ("outer bottom right", "T", ("auto", "6%", "auto", "1%")),
        ("outer top center", None, ("1%", "auto", "center", "auto")),
        ("outer top center", "T", ("4%", "auto", "center", "auto")),
        ("outer left", None, ("center", "auto", "1%", "auto")),
        ("outer center left", None, ("center", "auto", "1%", "auto")),
        ("outer right", "T", ("53%", "auto", "auto", "1%")),
        ("top right", None, ("10%", "auto", "auto", "10%")),
        ("bottom left", None, ("auto", "5%", "3%", "auto")),
        ("center left", None, ("center", "auto", "3%", "auto")),
        ("right", None, ("center", "auto", "auto", "10%")),
        ("center", None, ("center", "auto", "center", "auto")),
        ("center", "T", ("53%", "auto", "center", "auto")),
    ],
)
def test_legend_locations(loc, title, expected):
    fig = Figure(silent=True)
    fig.grid = Grid(left="3%", top="10%", right="10%", bottom="5%")
    legend_(ax=fig, loc=loc, title=title)
    lg = fig.legend
    assert (lg.top, lg.bottom, lg.left, lg.right) == expected


def test_legend_settings_and_title_annotation(fig):
    legend_(ax=fig, loc="center", title="Split", text_width=80, tooltip_title="Name",
            unselected=["train", "test"])
    lg = fig.legend
    assert lg.textStyle == {"overflow": "truncate", "width": 80, "fontSize": 12,
                            "color": "#747475"}
    assert lg.tooltip == {"formatter": "Name: {a}", "show": True}
    assert lg.selected == {"train": False, "test": False}
    group = fig.graphic[0]
    assert (group["top"], group["left"], group["children"][0]["style"]["text"]) == (
        "50%", "center", "Split")
    assert group["children"][0]["style"]["font"] == "12px Microsoft YaHei"

    legend_(ax=fig, bottom="8%", title="Split")
    assert fig.graphic[0]["bottom"] == "5%" and fig.graphic[0]["top"] == "auto"
    # Later calls replace the computed style and selection, keep the tooltip.
    assert fig.legend is lg and lg.textStyle == {"overflow": "truncate", "fontSize": 12,
                                                 "color": "#747475"}
    assert lg.selected == {} and lg.tooltip == {"formatter": "Name: {a}", "show": True}


def test_legend_type_update_is_emitted(fig):
    legend_(ax=fig)
    assert fig.legend.get_params()["type"] == "plain"
    legend_(ax=fig, legend_type="scroll")
    params = fig.legend.get_params()
    assert params["type"] == "scroll" and "type_" not in params


def test_legend_explicit_sides_and_bad_loc(fig):
    legend_(ax=fig, top="10%", loc="nowhere")
    assert (fig.legend.top, fig.legend.left, fig.legend.right, fig.legend.bottom) == (
        "10%", "auto", "auto", "auto")
    other = Figure()
    with pytest.raises(ValueError) as err:
        legend_(ax=other, loc="nowhere", title="T")
    assert str(err.value) == LOC_ERROR_MESSAGE
    lines = str(err.value).split("\n")
    assert lines[0] == "loc should in ['outer top left', 'outer top right', 'outer bottom left',"
    assert len(lines) == 5 and all(line.startswith(" " * 20 + "'") for line in lines[1:])
    assert lines[4].endswith("'right', 'center']")
    assert other.legend is None and other.graphic is None


# -- grid ----------------------------------------------------------------------
def test_grid_create_and_update(fig):
    grid_(ax=fig, left="8%", viewControl={"alpha": 1})
    g = fig.grid
    assert isinstance(g, Grid) and (g.left, g.show, g.containLabel, g.top) == (
        "8%", True, True, "10%")
    assert "viewControl" not in vars(g)
    grid_(ax=fig, top="3%")
    assert fig.grid is g and (g.left, g.top) == ("8%", "3%")

    three = Figure3D()
    grid_(ax=three, left="8%")
    assert isinstance(three.grid, Grid3D) and "containLabel" not in vars(three.grid)
    grid_(ax=three, top="20%")
    assert "containLabel" not in vars(three.grid) and three.grid.top == "20%"

    empty = Figure()
    grid_(ax=empty, show=None, containLabel=None)
    assert empty.grid == {}
    grid_(ax=empty, left="2%")
    assert isinstance(empty.grid, Grid)


def test_grid_of_subplots_moves_outer_margins_only():
    sub = SubPlots()
    sub.grid = [
        {"left": "10%", "right": "55%", "top": "10%", "bottom": "55%"},
        {"left": "55%", "right": "10%", "top": "10%", "bottom": "55%"},
        {"left": "10%", "right": "55%", "top": "55%", "bottom": "10%"},
        {"left": "55%", "right": "10%", "top": "55%", "bottom": "10.5%"},
    ]
    grid_(ax=sub, left="2%", top="3%", right="4%", bottom="6%", show=False)
    assert [g["left"] for g in sub.grid] == ["2%", "55%", "2%", "55%"]
    assert [g["top"] for g in sub.grid] == ["3%", "3%", "55%", "55%"]
    assert [g["right"] for g in sub.grid] == ["55%", "4%", "55%", "4%"]
    assert [g["bottom"] for g in sub.grid] == ["55%", "55%", "6%", "10.5%"]
    assert all(g["show"] is False and g["containLabel"] is True for g in sub.grid)
    with pytest.raises(KeyError):
        grid_(ax=_with_grid([{"left": "1%"}]), left="2%")


def _with_grid(grid):
    sub = SubPlots()
    sub.grid = grid
    return sub


# -- axes ----------------------------------------------------------------------
def test_axis_visibility_and_name_gap(fig):
    axis_(ax=fig, axis_dim="y", show=False, axis_type="value", data=[1, 5])
    y = fig.yAxis[0]
    assert y.show is False and y.axisLine == {"lineStyle": {"opacity": 0}}
    assert (y.axisLabel.show, y.axisTick.show, y.splitLine.show) == (False, False, False)
    assert y.axisPointer == {"show": False} and y.nameGap == "auto"
    assert (y.min_, y.max_) == (0.6, 5.4)  # auto_lim of the data, count 4
    assert (y.axisLabel.showMinLabel, y.axisLabel.showMaxLabel) == (False, False)

    axis_(ax=fig, axis_dim="x", show=None)
    x = fig.xAxis[0]
    assert x.show is True and x.nameGap == 30 and x.axisLine == {"lineStyle": {"opacity": 0}}
    assert x.type_ == "category" and (x.min_, x.max_) == (None, None)


def test_axis_range_rules(fig):
    axis_(ax=fig, axis_dim="x", axis_type="value", lim=(0, 7))
    assert (fig.xAxis[0].min_, fig.xAxis[0].max_) == (0, 7)
    axis_(ax=fig, axis_dim="x", data=[100, 200])  # existing range is kept
    assert (fig.xAxis[0].min_, fig.xAxis[0].max_) == (0, 7) and fig.xAxis[0].type_ == "value"
    axis_(ax=fig, axis_dim="x", axis_type="category", data=["a"])
    assert (fig.xAxis[0].min_, fig.xAxis[0].max_) == (None, None)
    assert (fig.xAxis[0].axisLabel.showMinLabel, fig.xAxis[0].axisLabel.showMaxLabel) == (
        True, None)
    assert fig.xAxis[0].axisLabel.get_params()["showMinLabel"] is True


def test_axis_label_carry_over_and_reset(fig):
    axis_(ax=fig, axis_dim="x", axis_type="value", lim=(0, 1), axisLabel_width=50,
          axisLabel_rotate=30, axisLabel_interval=2, fontsize=16, splitArea_show=True)
    first = fig.xAxis[0]
    axis_(ax=fig, axis_dim="x", axis_name="age")
    assert fig.xAxis[0] is first and first.name_ == "age"
    assert (first.axisLabel.width, first.axisLabel.rotate, first.axisLabel.interval) == (50, 30, 2)
    assert first.nameTextStyle.fontSize == 12 and first.splitArea.show is False
    assert (first.min_, first.max_) == (0, 1)


def test_axis_list(fig):
    descriptions = [
        {"axis_type": "value", "splitNumber": 4, "nameLocation": "end",
         "axisLabel_interval": 0, "lim": (0, 2)},
        {"axis_type": "category", "splitNumber": 5, "nameLocation": "middle",
         "axisLabel_interval": "auto", "data": ["a", "b"]},
    ]
    axis_(ax=fig, axis_dim="y", axis_list=descriptions, axisLabel_rotate=45)
    first, second = fig.yAxis
    assert (first.min_, first.max_, first.splitNumber, first.nameLocation) == (0, 2, 4, "end")
    assert first.axisLabel.rotate == 45 and second.data == ["a", "b"]
    assert descriptions[0]["splitArea_show"] is False and descriptions[1]["dimension"] == "2d"
    assert first.axisLine is None and first.nameGap == 30  # no visibility set, no "auto" gap
    axis_(ax=fig, axis_dim="y", axis_list=[])
    assert len(fig.yAxis) == 2
    with pytest.raises(KeyError):
        axis_(ax=fig, axis_dim="y", axis_list=[{"axis_type": "value"}])
    # An index beyond the list appends one axis.
    axis_(ax=fig, axis_dim="y", axis_list=[descriptions[0], descriptions[1], descriptions[0]])
    assert len(fig.yAxis) == 3 and (fig.yAxis[2].min_, fig.yAxis[2].max_) == (0, 2)


def test_axis_type_taken_from_first_axis(fig):
    axis_(ax=fig, axis_dim="x", axis_type="category", data=["a", "b"])
    axis_(ax=fig, axis_dim="x", axis_name="n")
    assert fig.xAxis[0].axisLabel.showMinLabel is True


# -- toolbox, tooltip, data zoom ---------------------------------------------
def test_toolbox(fig):
    toolbox_(ax=fig)
    tb = fig.toolbox
    assert tb.feature == {"dataZoom": {}, "dataView": {"readOnly": "false"}, "saveAsImage": {}}
    assert (tb.right, tb.left, tb.itemSize, tb.itemGap, tb.popup) == ("1%", "auto", 15, 8, True)
    toolbox_(ax=fig, right="9%", itemSize=20, popup=False)
    toolbox_(ax=fig, tool_list=["magicType", "restore", "restore"], top=None)
    assert fig.toolbox is tb and tb.feature == {"magicType": {"type": ["line", "bar", "stack"]},
                                                 "restore": {}}
    assert (tb.right, tb.itemSize, tb.popup, tb.top) == ("1%", 15, True, "auto")
    toolbox_(ax=fig, tool_list=[])
    assert tb.feature == {}
    fig.toolbox = {}
    toolbox_(ax=fig)
    assert fig.toolbox is not tb and fig.toolbox.feature["dataZoom"] == {}


def test_tooltip(fig):
    tooltip_(ax=fig, trigger="axis", precision=2, custom_tooltip=True)
    tt = fig.tooltip
    assert (tt.trigger, tt.precision, tt.custom_tooltip, tt.triggerOn) == (
        "axis", 2, True, "mousemove|click")
    assert tt.axisPointer.get_params()["type"] == "shadow"
    pointer = tt.axisPointer
    tooltip_(ax=fig, trigger=None, type=None)
    assert fig.tooltip is tt and tt.trigger == "axis"
    assert tt.axisPointer is not pointer and "type" not in tt.axisPointer.get_params()


@pytest.mark.parametrize(
    "kwargs, kinds, disabled",
    [
        ({}, [DatazoomInside, DatazoomSlider, DatazoomInside], [False, None, True]),
        ({"horizontal_inside": False, "horizontal_slider": False},
         [DatazoomInside, DatazoomInside], [True, True]),
        ({"vertical_inside": True, "vertical_slider": True, "show": False},
         [DatazoomInside, DatazoomSlider, DatazoomInside, DatazoomSlider],
         [False, None, False, None]),
    ],
)
def test_datazoom(fig, kwargs, kinds, disabled):
    datazoom_(ax=fig, **kwargs)
    assert [type(z) for z in fig.dataZoom] == kinds
    assert [getattr(z, "disabled", None) for z in fig.dataZoom] == disabled
    sliders = [z for z in fig.dataZoom if isinstance(z, DatazoomSlider)]
    assert all(z.show is kwargs.get("show", True) for z in sliders)
    if kwargs.get("vertical_slider"):
        assert (sliders[-1].orient, sliders[-1].left) == ("vertical", "1%")


# -- brush, visual map, animation, event --------------------------------------
def test_brush(fig):
    brush_(ax=fig)
    b = fig.brush
    assert isinstance(b, Brush) and b.toolbox == ["rect", "polygon", "keep", "clear"]
    assert (b.brushType, b.brushMode, b.z) == ("rect", "single", 10000)
    brush_(ax=fig, brushMode="multiple", removeOnClick=False, throttleDelay=0)
    assert fig.brush is b and (b.brushMode, b.removeOnClick, b.brushType) == (
        "multiple", False, "rect")
    other = Figure()
    other.brush = {}
    brush_(ax=other, brushType="lineX")
    assert other.brush.brushType == "lineX" and other.brush.seriesIndex == "all"


def test_visualmap_continuous(fig):
    fig.grid = Grid(top="12%")
    visualmap_(ax=fig, min_=0, max_=1, left="auto", right="auto", top="auto", bottom="auto",
               height=140, width=20)
    vm = fig.visualmap
    assert isinstance(vm, ContinuousVisualMap)
    params = vm.get_params()
    assert (params["right"], params["left"], params["top"], params["bottom"]) == (
        "1%", "auto", "12%", "auto")
    assert (params["min"], params["max"], params["calculable"], params["orient"]) == (
        0, 1, False, "vertical")
    assert params["color"] == DEFAULT_SQUENCIAL_PALETTE and "text" not in params
    assert params["textStyle"] == {"fontSize": 12, "width": 35, "overflow": "none",
                                   "ellipsis": ".."}
    other = Figure()
    other.grid = Grid(top="12%")
    visualmap_(ax=other, left="5%", right="auto", top="auto", title="Score")
    assert other.visualmap.right == "auto" and other.visualmap.top == "13%"
    assert other.visualmap.text == ["Score"]
    other.visualmap.textStyle["width"] = 99
    assert fig.visualmap.textStyle["width"] == 35


def test_visualmap_piecewise_and_update(fig):
    visualmap_(ax=fig, type="piecewise", splitNumber=4, range_=[0, 1], top="5%", height=140)
    vm = fig.visualmap
    assert isinstance(vm, PiecewiseVisualMap) and vm.splitNumber == 4 and vm.itemHeight == 140
    assert "range" not in vm.get_params() and "calculable" not in vm.get_params()
    assert vm.top == "5%"
    visualmap_(ax=fig, max_=5, show=False)
    assert fig.visualmap is vm and vm.max == 5 and vm.type == "continuous" and vm.show is False
    assert vm.calculable is False
    cont = Figure()
    visualmap_(ax=cont, splitNumber=4, min_=0)
    assert "splitNumber" not in cont.visualmap.get_params() and cont.visualmap.min == 0


def test_animation_and_event():
    fig = Figure(series=[LineSeries(data=[[0, 1], [1, 2]]) for _ in range(3)])
    animation_(ax=fig, animation=False)
    assert [s.animation for s in fig.series] == [False] * 3
    anim = fig.animation
    assert anim.animation is False and anim.animationDuration == 1000
    assert anim.stateAnimation == {"duration": 300, "easing": "cubicOut"}
    animation_(ax=fig, animation=True)
    assert fig.animation is anim and anim.animation is True
    animation_(ax=fig, animation=None)
    assert [s.animation for s in fig.series] == [None] * 3 and anim.animation is True
    assert "animation" not in fig.series[0].get_params()
    fresh = Figure()
    animation_(ax=fresh, animation=None)
    assert fresh.animation.animation is True

    event_(ax=fresh, type_="click", task="singleselect", event_id="e1")
    assert isinstance(fresh.event, Event)
    assert fresh.event.get_params() == {"type_": "click", "task": "singleselect",
                                        "event_id": "e1"}
    event_(ax=fresh, link_id="box")
    assert fresh.event.get_params() == {"type_": "click", "task": "singleselect",
                                        "event_id": "e1", "link_id": "box"}
    empty = Figure()
    event_(ax=empty)
    assert empty.event.get_params() == {}
