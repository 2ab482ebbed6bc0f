import pytest

from lumaplot.plot.config import DEFAULT_QUALITATIVE_PALETTE
from lumaplot.plot.container import Figure, Figure3D, SubPlots, grid_template
from lumaplot.plot.src.component import Grid3D, Title
from lumaplot.plot.src.series.radarseries import RadarSeries
from lumaplot.plot.src.series import (
    LineSeries, Scatter3DSeries, ScatterSeries, TreeSeries,
)

RENDER_3D_KEYS = [
    "chart_id", "link_id", "figname", "title", "grid3D", "legend", "xAxis3D", "yAxis3D",
    "zAxis3D", "brush", "series", "visualMap", "toolbox", "tooltip", "dataZoom", "radar",
    "event", "graphic", "figsize", "color", "save_img", "auto_size", "style",
]


def plot(lim=None, title=None, category=None):
    fig = Figure(series=[LineSeries(data=[[0, 0], [1, 1], [2, 4]])], silent=True)
    if lim is not None:
        fig.set_yaxis(lim=lim)
        fig.set_xaxis(lim=lim)
    if category is not None:
        fig.set_xaxis(axis_type="category", data=category)
    if title is not None:
        fig.set_title(title)
    return fig


def test_two_plots_with_defaults():
    a, b = plot(title="A"), plot(title="B")
    sub = SubPlots([a, b])
    assert sub.grid == [
        {"top": "10.0%", "bottom": "50.0%", "left": "10.0%", "right": "10.0%"},
        {"top": "50.0%", "bottom": "10.0%", "left": "10.0%", "right": "10.0%"},
    ]
    assert [(t.left, t.top) for t in sub.title] == [("50.0%", "5.0%"), ("50.0%", "45.0%")]
    assert [ax.gridIndex for ax in sub.xAxis] == [0, 1]
    assert [(s.xAxisIndex, s.yAxisIndex) for s in sub.series] == [(0, 0), (1, 1)]
    assert sub.color == DEFAULT_QUALITATIVE_PALETTE and sub.figsize.get_params() == {
        "height": 800, "width": 600}
    assert list(sub.toolbox.feature) == ["dataZoom", "saveAsImage"]
    assert sub.tooltip == {} and all(s.tooltip is not None for s in sub.series)
    options = sub.render()
    assert options["tooltip"] == {} and "tooltip" in options["series"][0]
    assert [t["left"] for t in options["title"]] == ["50.0%", "50.0%"]
    # The given figures are left as they were.
    assert (a.title.left, a.title.top, b.series[0].xAxisIndex, b.series[0].tooltip) == (
        "50%", "auto", None, None)
    assert not hasattr(b.xAxis[0], "gridIndex") or b.xAxis[0].gridIndex is None


def test_merged_copies_share_only_the_rows_and_axis_values():
    # The series' rows and the axes' values are never changed by the merge: the copies keep
    # them; everything the merge or a later setter changes is the copies' own.
    a, b = plot(title="A"), plot(lim=(0, 5))
    a.add_hline(1.0)
    sub = SubPlots([a, b], sharey=True)
    assert sub.series[0].data is a.series[0].data and sub.xAxis[1].data is b.xAxis[0].data
    assert sub.series[0] is not a.series[0] and sub.series[0].markLine is not a.series[0].markLine
    sub.add_hline(2.0)
    sub.series[0].lineStyle = {"type": "dashed"}
    assert len(a.series[0].markLine["data"]) == 1 and a.series[0].lineStyle != {"type": "dashed"}
    assert (b.yAxis[0].min_, b.yAxis[0].max_) == (0, 5)
    assert sub.render()["series"][0]["data"] == [[0, 0], [1, 1], [2, 4]]


def test_side_by_side_with_shared_rows():
    a, b = plot(lim=(0, 5)), plot(lim=(-1, 3))
    sub = SubPlots([a, b], subplots_grid=[10, 10],
                   subplots_position=[[[1, 5], [0, 9]], [[6, 10], [0, 9]]], sharey="row")
    assert [(g["left"], g["right"]) for g in sub.grid] == [("18.0%", "50.0%"), ("58.0%", "10.0%")]
    assert all((g["top"], g["bottom"]) == ("10.0%", "18.0%") for g in sub.grid)
    assert [(y.min_, y.max_) for y in sub.yAxis] == [(-1, 5), (-1, 5)]
    assert [y.axisLabel.show for y in sub.yAxis] == [True, False]
    assert [y.axisTick.show for y in sub.yAxis] == [True, False]
    assert [(x.min_, x.max_) for x in sub.xAxis] == [(0, 5), (-1, 3)]
    assert (a.yAxis[0].min_, b.yAxis[0].axisLabel.show) == (0, True)


def test_shared_columns():
    stacked = SubPlots([plot(lim=(0, 5)), plot(lim=(-1, 3))], sharex="col")
    assert [(x.min_, x.max_) for x in stacked.xAxis] == [(-1, 5), (-1, 5)]
    assert [x.axisLabel.show for x in stacked.xAxis] == [False, True]
    side = SubPlots([plot(lim=(0, 5)), plot(category=["p", "q"])], subplots_grid=[2, 1],
                    subplots_position=[[[0, 1], [0, 1]], [[1, 2], [0, 1]]], sharex="col")
    assert (side.xAxis[0].min_, side.xAxis[0].max_) == (0, 5)
    assert side.xAxis[1].data == side.xAxis[0].data
    assert [x.axisLabel.show for x in side.xAxis] == [True, True]
    # 1 and 1.0 are two different spans.
    assert SubPlots._groups([[[0, 1], [0, 1]], [[0, 1.0], [1, 2]]])[1].keys() == {"0-1", "0-1.0"}


def test_shared_across_all_plots():
    c = plot()
    c.yAxis[0].min_ = "null"
    c.yAxis[0].max_ = None
    sub = SubPlots([plot(lim=(0, 5)), plot(lim=(-1, 3)), c], sharey=True)
    assert [(y.min_, y.max_) for y in sub.yAxis] == [(-1, 5)] * 3
    assert all(y.axisLabel.show for y in sub.yAxis)
    none = [plot(), plot()]
    for fig in none:
        fig.yAxis[0].min_ = fig.yAxis[0].max_ = None
    assert [(y.min_, y.max_) for y in SubPlots(none, sharey="yes").yAxis] == [(None, None)] * 2
    cats = SubPlots([plot(category=["a", "b"]), plot(category=["c"])], sharex=True)
    assert [x.data for x in cats.xAxis] == [["a", "b"], ["a", "b"]]
    assert SubPlots([plot(lim=(0, 5)), plot(lim=(-1, 3))], sharey=False).yAxis[0].min_ == 0


def test_grid_template():
    sub = grid_template([plot(), plot(), plot()], cols=2)
    assert sub.figsize.get_params() == {"height": 900.0, "width": 1200}
    assert sub.grid[0] == {"top": "10.0%", "bottom": "60.0%", "left": "10.0%",
                           "right": "63.33333333333333%"}
    assert len(sub.grid) == 3 and sub.grid[2]["top"] == "50.0%"
    assert grid_template([]).series == []


def test_radar_tree_and_series_lists():
    radar = Figure(series=[RadarSeries(data=[{"value": [1, 2]}])], silent=True)
    radar.set_radar(["a", "b"])
    sub = SubPlots([radar], subplots_grid=[1, 1])
    assert sub.radar["radius"] == "80.0%" and sub.radar["center"] == ["50.0%", "50.0%"]
    assert "radius" not in radar.radar

    tree = Figure(series=[TreeSeries(data=[{"name": "root"}])], silent=True)
    sub = SubPlots([tree, plot()])
    assert (sub.series[0].top, sub.series[0].bottom) == ("10.0%", "50.0%")
    assert tree.series[0].top != "10.0%"

    points = [ScatterSeries(data=[{"value": [1, 2]}, {"value": [3, 4]}])]
    sub = SubPlots([points, plot(title="only")])
    assert len(sub.xAxis) == 2 and sub.series[0].xAxisIndex == 0
    assert isinstance(sub.title, Title) and sub.title.text == "only"
    assert points[0].xAxisIndex is None
    assert SubPlots([plot(), plot()]).title is None


def test_series_indices_and_dropped_components():
    a = plot()
    a.series.append(LineSeries(data=[[0, 1], [1, 2]], xAxisIndex=None))
    a.set_legend()
    a.set_visualmap(map_max=1)
    b = plot()
    b.set_visualmap(map_max=2)
    sub = SubPlots([a, b])
    assert [s.xAxisIndex for s in sub.series] == [0, 0, 1]
    assert sub.legend is None and sub.visualmap.max == 2 and sub.visualmap is not b.visualmap


def test_empty_subplots_and_outer_margins():
    empty = SubPlots()
    assert (empty.series, empty.grid, empty.xAxis, empty.title) == ([], [], [], None)
    options = empty.render()
    assert options["series"] == [] and options["grid"] == []
    empty.set_grid(left="1%")
    assert empty.grid == []

    sub = SubPlots([plot(), plot()], subplots_grid=[2, 1],
                   subplots_position=[[[0, 1], [0, 1]], [[1, 2], [0, 1]]])
    sub.set_grid(left="2%")
    assert [g["left"] for g in sub.grid] == ["2%", "50.0%"]
    with pytest.raises(ZeroDivisionError):
        SubPlots([plot()], subplots_grid=[0, 1])
    with pytest.raises(IndexError):
        SubPlots([plot(), plot()], subplots_position=[[[0, 1], [0, 1]]])


# -- 3-D figure -------------------------------------------------------------------
def scatter3d(n=1):
    return [Scatter3DSeries(data=[{"value": [1, 2, 3]}, {"value": [4, 5, 9]}]) for _ in range(n)]


def test_empty_figure3d():
    fig = Figure3D(silent=True)
    assert (fig.zAxis, fig.xAxis, fig.grid, fig.toolbox, fig.parallelAxis) == (None,) * 5
    options = fig.render()
    assert list(options) == RENDER_3D_KEYS
    assert options["grid3D"] is None and options["color"] == DEFAULT_QUALITATIVE_PALETTE


def test_figure3d_with_series():
    fig = Figure3D(series=scatter3d(12), silent=True)
    assert [len(axes) for axes in (fig.xAxis, fig.yAxis, fig.zAxis)] == [1, 1, 1]
    assert fig.zAxis[0].dimension == "3d" and fig.zAxis[0].splitNumber == 3
    assert list(fig.toolbox.feature) == ["dataView", "saveAsImage"]
    assert isinstance(fig.grid, Grid3D)
    assert fig.grid.viewControl == {"alpha": 45, "beta": 45, "maxAlpha": 360, "distance": 250}
    assert (fig.grid.left, fig.grid.right, fig.grid.bottom) == ("5%", "5%", "5%")
    fig.set_animation(False)
    fig.set_title("T")
    options = fig.render()
    assert list(options) == RENDER_3D_KEYS and len(options["color"]) == 10
    assert options["title"]["top"] == "5%" and options["title"]["left"] == "50%"
    fig.set_grid(left="10%", alpha=20, beta=120, distance=180)
    assert fig.grid.viewControl == {"alpha": 20, "beta": 120, "maxAlpha": 360, "distance": 180}
    assert fig.render()["title"]["left"] == get_left("50%", "10%", "5%")


def get_left(left, grid_left, grid_right):
    from lumaplot.plot.utils import get_relative_left

    return get_relative_left(left=left, grid_left=grid_left, grid_right=grid_right)


def test_figure3d_visualmap_and_graphic_config():
    fig = Figure3D(series=scatter3d(), silent=True)
    fig.set_visualmap(left="auto", right="30%")
    assert fig.render()["visualMap"]["right"] == "0%"
    fig.set_visualmap(left="5%", right="auto")
    assert fig.render()["visualMap"]["right"] == "auto"
    fig.set_xaxis(axis_name="age")
    fig.graphic = [{"config": {"xAxis3D": {"default": ""}, "zAxis3D": {"default": ""}}}]
    fig.render()
    assert fig.graphic[0]["config"] == {"xAxis3D": {"default": "age"}, "zAxis3D": {"default": ""}}


def test_figure3d_axis_setter_and_positions():
    fig = Figure3D(series=scatter3d(), silent=True)
    fig.set_zaxis(axis_name="z")
    z = fig.zAxis[0]
    assert (z.name_, z.splitNumber, z.nameTextStyle.fontSize, z.dimension) == ("z", 3, 12, "3d")
    zaxis = [{"axis_type": "value"}]
    positional = Figure3D(None, None, None, None, None, None, None, zaxis, None, None, None,
                          None, None, None, None, None, None, (4, 2), silent=True)
    assert positional.zAxis is zaxis and positional.figsize.get_params() == {
        "height": 200, "width": 400}
