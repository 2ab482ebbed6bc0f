import json

import pytest

from lumaplot.plot.config import DEFAULT_QUALITATIVE_PALETTE, DEFAULT_SQUENCIAL_PALETTE
from lumaplot.plot.container import Figure
from lumaplot.plot.src.component import Grid, Title, Toolbox
from lumaplot.plot.src.series import GraphSeries, LineSeries, ScatterSeries
from lumaplot.render.local_server.utils import get_resource

RENDER_KEYS = [
    "chart_id", "link_id", "figname", "title", "grid", "legend", "brush", "yAxis", "xAxis",
    "parallelAxis", "series", "visualMap", "toolbox", "tooltip", "dataZoom", "event",
    "graphic", "radar", "figsize", "color", "save_img", "auto_size", "style",
]


def line(points=((0, 0), (1, 1), (2, 4)), **kwargs):
    return LineSeries(data=[list(p) for p in points], **kwargs)


def figure(n_series=1, **kwargs):
    kwargs.setdefault("silent", True)
    return Figure(series=[line() for _ in range(n_series)], **kwargs)


def test_empty_figure_and_its_rendering():
    fig = Figure(silent=True)
    assert fig.series == [] and fig.xaxis_ind == {} and fig.yaxis_ind == {}
    assert (fig.xAxis, fig.yAxis, fig.grid, fig.toolbox) == (None, None, None, None)
    assert (fig.figname, fig.save_img, fig.meta_info, fig.style) == ("", False, {},
                                                                    {"overflow": "auto"})
    options = fig.render()
    assert list(options) == RENDER_KEYS
    assert options["series"] == [] and options["color"] == DEFAULT_QUALITATIVE_PALETTE
    assert all(options[k] is None for k in ("title", "grid", "xAxis", "yAxis", "toolbox"))
    assert options["figsize"] == {"height": 600, "width": 800}
    assert fig.render() == options
    assert DEFAULT_QUALITATIVE_PALETTE == Figure().color  # default is the palette, unchanged
    assert Figure(figsize=("100%", 6), silent=True).figsize.get_params() == {
        "height": 600, "width": "100%"}


def test_construction_derives_axes_and_defaults():
    fig = Figure(series=[line(), {"type": "line", "data": [[9, 9]]}], silent=True)
    assert fig.xaxis_ind == {0: 0, 1: 0}
    x, y = fig.xAxis[0], fig.yAxis[0]
    assert (x.type_, x.min_, x.max_) == ("value", -0.2, 2.2)
    assert (y.min_, y.max_) == (-0.4, 4.4)
    assert isinstance(fig.toolbox, Toolbox)
    assert list(fig.toolbox.feature) == ["dataZoom", "saveAsImage"]  # setter's own default tools
    assert isinstance(fig.grid, Grid)
    assert (fig.grid.left, fig.grid.top, fig.grid.right, fig.grid.bottom) == (
        "5%", "10%", "10%", "5%")
    assert fig.tooltip.trigger == "axis"  # the line series' suggestion

    given = Figure(series=[line()], xAxis=[], silent=True)
    assert given.xAxis == [] and len(given.yAxis) == 1

    # A suggested grid is applied first and so prevents the default one.
    graph = Figure(series=[GraphSeries(data=[{"name": "a"}])], silent=True)
    assert graph.grid.show is False and graph.grid.right == "10%"


@pytest.mark.parametrize("n_series, n_colors", [(9, 10), (10, 20), (25, 30)])
def test_render_lengthens_default_colours(n_series, n_colors):
    options = figure(n_series).render()
    assert len(options["color"]) == n_colors
    assert options["color"][:10] == DEFAULT_QUALITATIVE_PALETTE


def test_render_own_and_empty_colours():
    own = ["#000000", "#111111", "#222222"]
    assert figure(2, color=own).render()["color"] == own
    assert figure(3, color=own).render()["color"] == DEFAULT_QUALITATIVE_PALETTE * 2
    assert figure(0, color=[]).render()["color"] == DEFAULT_QUALITATIVE_PALETTE
    assert figure(12, color=[]).render()["color"] == DEFAULT_QUALITATIVE_PALETTE * 2
    assert len(DEFAULT_QUALITATIVE_PALETTE) == 10


def test_render_title_placement():
    fig = figure()
    fig.set_grid(left="10%", right="10%")
    fig.set_title("A")
    options = fig.render()
    assert (options["title"]["left"], options["title"]["top"]) == ("50%", "5%")
    fig.set_grid(left="15%", right="10%", top="3%")
    options = fig.render()
    assert options["title"]["left"] == "55.0%" and options["title"]["top"] == "0%"
    assert fig.title.left == "50%" and fig.title.top == "auto"  # figure unchanged
    fig.set_title("B", top="2%")
    assert fig.render()["title"]["top"] == "2%"
    fig.title = [Title(text="a", left="25%"), Title(text="b", left="75%")]
    fig.set_grid(left="10%", right="10%", contain_label=False)
    fig.grid.right = "5%"
    assert [t["left"] for t in fig.render()["title"]] == ["35.0%", "75.0%"]


def test_render_visualmap_and_axis_fixups():
    fig = figure()
    fig.set_visualmap(left="5%")
    fig.set_xaxis(axis_label_rotate=30)
    options = fig.render()
    assert options["visualMap"]["right"] == "0%"
    assert options["yAxis"][0]["axisLabel"]["width"] == 40.0
    assert options["xAxis"][0]["axisLabel"]["width"] == 48.0
    assert options["xAxis"][0]["nameGap"] == 30
    fig.set_xaxis(axis_label_rotate=0)
    assert fig.render()["xAxis"][0]["axisLabel"]["width"] is None

    short = figure(figsize=(8, 3))
    short.set_xaxis(axis_label_width=70)
    options = short.render()
    assert options["xAxis"][0]["nameGap"] == 20 and options["xAxis"][0]["axisLabel"]["width"] == 70

    wide = figure(figsize=("100%", 6))
    assert wide.render()["yAxis"][0]["axisLabel"]["width"] == 80
    wide.set_grid(contain_label=False)
    assert wide.render()["yAxis"][0]["axisLabel"]["width"] == 60


def test_render_wrong_input_and_animation(capsys):
    fig = figure(chart_id=12)
    options = fig.render()
    assert options["chart_id"] is None and capsys.readouterr().out == "Wrong Input\n"
    assert "animation" not in options
    fig.set_animation(False)
    options = fig.render()
    keys = list(options)
    assert keys[:23] == RENDER_KEYS
    assert keys[23:] == ["animation", "animationThreshold", "animationDuration",
                         "animationEasing", "animationDelay", "animationDurationUpdate",
                         "animationEasingUpdate", "animationDelayUpdate", "stateAnimation"]
    assert options["animation"] is False and options["series"][0]["animation"] is False
    json.dumps(options)


def test_add_merges_and_leaves_the_added_figure_alone():
    target = Figure(silent=True)
    other = figure(3)
    other_series = other.series
    target.add(other, serie_name="A")
    assert [s.name for s in target.series] == ["A", "A", "A"]
    assert [s.xAxisIndex for s in target.series] == [0, 0, 0]
    assert target.toolbox is not None and target.grid is not None
    # The added figure keeps its own series and axes, unchanged.
    assert other.series is other_series and [s.name for s in other.series] == [None] * 3
    assert all(s.xAxisIndex is None for s in other.series)
    assert target.yAxis is not other.yAxis and target.series[0] is not other.series[0]

    f = figure()
    f.set_yaxis(axis_type="value", lim=(0, 5))
    g = figure()
    g.set_yaxis(lim=(-1, 3))
    f.add(g)
    assert (f.yAxis[0].min_, f.yAxis[0].max_) == (-1, 5)
    assert (g.yAxis[0].min_, g.yAxis[0].max_) == (-1, 3)
    g.yAxis[0].min_ = None
    g.set_yaxis(lim=(None, 9))
    f.add(g)
    assert (f.yAxis[0].min_, f.yAxis[0].max_) == (-1, 9)

    f = figure()
    f.add(figure(), yaxis_idx=7)
    assert len(f.yAxis) == 2 and f.series[1].yAxisIndex == 1 and f.series[0].yAxisIndex == 0


def test_add_errors_leave_the_figure_unchanged():
    f = figure()
    with pytest.raises(ValueError, match="^plot need to be Figure object$"):
        f.add(3)
    g = figure()
    g.set_yaxis(axis_list=[{"axis_type": "value", "splitNumber": 5, "nameLocation": "end",
                            "axisLabel_interval": 0}] * 2)
    with pytest.raises(ValueError, match="^Not support add combine plot for now$"):
        f.add(g)
    assert len(f.series) == 1 and len(f.yAxis) == 1


def test_set_event_uses_random_ids_and_stores_the_callback():
    fig = figure()
    fig.set_event(type_="click", func=print, link_id="out", additional_info={"x": 1})
    first = fig.event.event_id
    fig.set_event(type_="click")
    second = fig.event.event_id
    assert first != second and len(first) == 32 and int(first, 16) >= 0
    assert get_resource(first) == {"x": 1, "func": print, "link_id": "out"}
    assert get_resource(second) == {"func": None, "link_id": None}
    fig.set_event(event_id="mine", additional_info={"func": len})
    assert fig.event.get_params() == {"type_": "click", "task": "singleselect",
                                      "event_id": "mine", "link_id": "out"}
    assert get_resource("mine") == {"func": None, "link_id": None}


def test_set_brush_adds_the_brush_tool_once():
    fig = figure()
    fig.toolbox.feature = {"saveAsImage": {}}
    fig.set_brush()
    fig.set_brush(brush_mode="multiple")
    assert list(fig.toolbox.feature) == ["brush", "saveAsImage"]
    assert fig.brush.toolbox == ["rect", "polygon", "keep", "clear"]
    assert fig.brush.brushStyle == {"borderWidth": 1, "borderColor": "Black"}
    assert fig.brush.brushMode == "multiple"
    bare = Figure(silent=True)
    bare.set_brush()
    assert bare.toolbox is None and bare.brush is not None


@pytest.mark.parametrize(
    "kwargs, grid_side, margin",
    [
        ({"loc": "outer top left"}, "left", "20%"),
        ({}, "right", "20%"),  # setter default location: outer top right
        ({"loc": "outer center left"}, "left", "20%"),
        ({"loc": "top center"}, "top", "15%"),
        ({"loc": "outer bottom center"}, "bottom", "20%"),
        ({"loc": "outer top left", "show": False}, "left", "20%"),
    ],
)
def test_set_legend_widens_the_grid(kwargs, grid_side, margin):
    fig = figure()
    fig.set_legend(**kwargs)
    assert getattr(fig.grid, grid_side) == margin
    assert fig.legend.orient == "vertical"  # the setter's default, not the builder's


def test_set_legend_explicit_position_or_center_keeps_the_grid():
    fig = figure()
    fig.set_legend(loc="outer top left", top="5%")
    fig.set_legend(loc="center")
    assert (fig.grid.left, fig.grid.right, fig.grid.top, fig.grid.bottom) == (
        "5%", "10%", "10%", "5%")


def test_set_grid_set_visualmap_set_radar_and_set_title():
    fig = figure()
    fig.set_grid(contain_label=False)
    assert (fig.grid.left, fig.grid.bottom, fig.grid.containLabel) == ("10%", "10%", False)
    fig.set_grid(left="3%")
    assert (fig.grid.left, fig.grid.bottom) == ("3%", "5%")

    fig.set_visualmap()
    vm = fig.visualmap
    assert vm.color == DEFAULT_SQUENCIAL_PALETTE and (vm.itemHeight, vm.itemWidth) == (140, 20)
    assert (vm.min, vm.max, vm.range, vm.text) == (None, None, None, None)
    assert (vm.calculable, vm.orient, vm.right) == (False, "vertical", "1%")

    fig.set_radar(["a", "b"])
    assert fig.radar == {"indicator": [{"name": "a"}, {"name": "b"}]}
    fig.set_radar([])
    assert fig.radar == {"indicator": []}

    fig.set_title()
    t = fig.title
    assert (t.text, t.left, t.textAlign, t.textStyle.fontSize) == ("", "50%", "center", 15)


def test_set_axis_setters_pass_only_what_is_set():
    fig = figure()
    fig.set_xaxis(axis_name="x", fontsize=16, name_location="end")
    fig.set_xaxis()
    x = fig.xAxis[0]
    assert (x.name_, x.nameLocation, x.nameTextStyle.fontSize) == ("x", "end", 12)
    fig.set_yaxis(inverse=True, show=None)
    assert fig.yAxis[0].inverse is True and fig.yAxis[0].show is True
    fig.set_yaxis(show=False)
    assert fig.yAxis[0].show is False and fig.yAxis[0].splitLine.show is False


def test_reference_lines():
    fig = Figure(series=[line(((0, 0), (1, 1)))], silent=True)
    fig.set_yaxis(lim=(0, 1))
    fig.add_hline(0.5)
    serie = fig.series[0]
    assert serie.markLine == {"symbolSize": 0, "silent": True, "label": {"show": False},
                              "data": [{"yAxis": 0.5, "lineStyle": {"type": "solid",
                                                                    "color": None}}]}
    assert (fig.yAxis[0].min_, fig.yAxis[0].max_) == (0, 1)
    fig.add_hline(1.2, line_type="dashed", color="red", show_label=True, silent=False)
    assert serie.markLine["data"][1] == {"silent": False, "yAxis": 1.2,
                                         "lineStyle": {"type": "dashed", "color": "red"}}
    assert serie.markLine["label"] == {"show": False} and serie.markLine["silent"] is True
    assert fig.yAxis[0].max_ == pytest.approx(1.212)
    fig.add_vline(3)
    assert list(serie.markLine["data"][2]) == ["silent", "xAxis", "lineStyle"]
    assert fig.xAxis[0].max_ == pytest.approx(3.03)
    assert serie.get_params()["markLine"] is serie.markLine

    neg = Figure(series=[line()], silent=True)
    neg.set_yaxis(lim=(-5, 5))
    neg.add_hline(-10)
    assert neg.yAxis[0].min_ == pytest.approx(-10.1) and neg.yAxis[0].max_ == 5
    with pytest.raises(IndexError):
        neg.add_hline(1, series_ind=1)
    vline = Figure(series=[line()], silent=True)
    vline.add_vline(3)
    assert vline.series[0].markLine["data"] == [
        {"xAxis": 3, "lineStyle": {"type": "solid", "color": None}}]


def test_add_annotation():
    fig = Figure(silent=True)
    fig.add_annotation(text_list=["a", "b"], left_list=["1%"])
    first, second = fig.graphic
    assert list(first) == ["type", "left", "top", "right", "bottom", "silent", "children"]
    assert (first["left"], first["top"], second["right"], first["silent"]) == (
        "auto", "auto", "auto", True)
    assert first["children"] == [{"type": "text", "z": 100, "style": {
        "fill": "#333", "width": 220, "overflow": "break", "text": "a",
        "font": "12px Microsoft YaHei"}}]
    lefts = ["1%", "2%"]
    fig.add_annotation(text_list=["c", "d"], left_list=lefts, fontsize=14.5, silent=False)
    assert [g["left"] for g in fig.graphic] == lefts and lefts == ["1%", "2%"]
    assert fig.graphic[0]["children"][0]["style"]["font"] == "14.5px Microsoft YaHei"
    assert fig.graphic[1]["silent"] is False
    fig.add_annotation()
    assert fig.graphic == []


def test_a_sampled_chart_says_how_many_rows_it_shows():
    import numpy as np

    from lumaplot.plot.charts import scatterplot
    from lumaplot.plot.container import Figure3D

    def note(options):
        notes = [g for g in options["graphic"] or [] if g.get("name") == "lumaplot_sample_note"]
        return notes[0]["style"]["text"] if notes else None

    fig = figure()
    fig.set_sample_note(100, 900)
    assert note(fig.render()) == "100 of 900 rows shown"
    # Beside annotations, after them; a note of every row (or none) is no note.
    fig.add_annotation(text_list=["a"])
    assert [g.get("type") for g in fig.render()["graphic"]] == ["group", "text"]
    fig.set_sample_note(900, 900)
    assert note(fig.render()) is None and len(fig.render()["graphic"]) == 1
    fig.set_sample_note(12_345, 1_234_567)
    assert note(fig.render()) == "12,345 of 1,234,567 rows shown"
    fig.set_sample_note()
    assert fig.render()["graphic"] == fig.graphic
    # The scatter chart's sampler, and any sampler given: a chart of a sample says so.
    assert note(scatterplot(np.arange(900), np.arange(900), sampling=True).render()) == "100 of 900 rows shown"
    assert note(scatterplot(np.arange(400), np.arange(400), sampling=True).render()) is None
    assert note(scatterplot(np.arange(900), np.arange(900)).render()) is None
    # The chart a sampled plot joins says it too; the rows of two sampled plots add up.
    target = figure()
    target.add(scatterplot(np.arange(900), np.arange(900), sampling=True))
    assert note(target.render()) == "100 of 900 rows shown"
    target.add(scatterplot(np.arange(3000), np.arange(3000), sampling=True))
    assert note(target.render()) == "400 of 3,900 rows shown"
    three = Figure3D(series=[], silent=True)
    three.set_sample_note(5, 10)
    assert note(three.render()) == "5 of 10 rows shown"


def test_display_hook_show_and_save(tmp_path):
    fig = figure()
    assert repr(fig) == ""
    fig.set_title("Trend")
    html = fig.show(return_html=True, silent=True)
    assert "Trend" in html
    assert fig.show(options=Figure().render(), return_html=True, silent=True) != html
    target = tmp_path / "charts" / "trend"
    fig.save(file_name=str(target), format="html")
    assert "Trend" in (tmp_path / "charts" / "trend.html").read_text(encoding="utf-8")
    with pytest.raises(ValueError):
        fig.save(file_name=str(target), format="gif")


def test_scatter_ignored_axis_leaves_the_merge():
    points = [{"value": [1, 2]}, {"value": [3, 4]}]
    far = [{"value": [100, 200]}, {"value": [300, 400]}]
    fig = Figure(series=[ScatterSeries(data=points), ScatterSeries(data=far, ignore_axis=True)],
                 silent=True)
    assert (fig.xAxis[0].min_, fig.xAxis[0].max_) == (0.8, 3.2)


def test_render_with_an_auto_grid_side():
    fig = figure()
    fig.set_grid(left="auto", top="auto")
    fig.set_title("A")
    options = fig.render()
    # "auto" counts as 0: the band starts at the label room, the title sits at the top.
    assert options["title"]["left"] == "47.5%" and options["title"]["top"] == "0%"
