"""Axis and component suggestions of the series classes."""
import json
import math

import numpy as np
import pytest

from lumaplot.plot.src.series import (
    BarSeries,
    BoxSeries,
    GraphSeries,
    HeatmapSeries,
    Line3DSeries,
    LineSeries,
    ParallelSeries,
    PictorialBarSeries,
    Scatter3DSeries,
    ScatterSeries,
    Surface3DSeries,
    TreeSeries,
    WordcloudSeries,
)
from lumaplot.plot.src.series.base import SeriesBase
from lumaplot.plot.src.series.radarseries import RadarSeries

HIDDEN = {"split_line_show": False, "show": False}


def lim_approx(pair):
    return pytest.approx(tuple(pair), abs=1e-9)


def serialisable(axes):
    json.dumps(axes)
    return axes


# -- fixed answers -----------------------------------------------------------------

@pytest.mark.parametrize(
    "factory, expected",
    [
        (GraphSeries, {"x": HIDDEN, "y": HIDDEN}),
        (TreeSeries, {"x": HIDDEN, "y": HIDDEN}),
        (RadarSeries, {"x": HIDDEN, "y": HIDDEN}),
        (WordcloudSeries, {"x": HIDDEN, "y": HIDDEN}),
        (ParallelSeries, {"x": {}, "y": {}}),
        (PictorialBarSeries, {"y": {}, "x": {}}),
    ],
)
def test_fixed_axis_suggestions_are_new_on_every_call(factory, expected):
    obj = factory(data=[[1, 2]]) if factory is not RadarSeries else factory(data=[{"value": [1]}])
    first = obj.get_axis()
    assert first == expected and list(first) == list(expected)
    first["x"]["show"] = True
    second = obj.get_axis()
    assert second == expected and second["x"] is not first["x"]
    assert factory().get_axis() == expected


@pytest.mark.parametrize(
    "factory, fields",
    [
        (GraphSeries, {"grid": {"show": False}}),
        (TreeSeries, {"grid": {"show": False}, "tooltip": {"trigger_on": "mousemove"}}),
        (RadarSeries, {}),
        (WordcloudSeries, {}),
        (ParallelSeries, {}),
        (BoxSeries, {}),
        (PictorialBarSeries, {}),
        (Scatter3DSeries, {}),
        (Line3DSeries, {}),
        (Surface3DSeries, {}),
        (BarSeries, {"tooltip": {"trigger": "item", "type": "cross"}}),
        (ScatterSeries, {"tooltip": {"trigger": "item", "type": "line"}}),
        (LineSeries, {"tooltip": {"trigger": "axis", "type": "line"}}),
    ],
)
def test_component_suggestions(factory, fields):
    first = factory().get_property()
    for name, value in vars(first).items():
        assert value == fields.get(name), name
    for value in fields.values():
        value["changed"] = True
    again = factory().get_property()
    assert {k: v for k, v in vars(again).items() if v is not None} == {
        k: {kk: vv for kk, vv in v.items() if kk != "changed"} for k, v in fields.items()
    }


def test_line_tooltip_follows_its_trigger():
    assert LineSeries(tooltip_trigger="item").get_property().tooltip == {"trigger": "item", "type": "line"}
    tooltip = LineSeries(tooltip_trigger=None).get_property().tooltip
    assert list(tooltip) == ["trigger", "type"] and tooltip["trigger"] is None


# -- series base -------------------------------------------------------------------

def test_base_value_and_category_columns(layout):
    axes = serialisable(SeriesBase(data=[[1, 2], [3, 4]]).get_axis())
    assert list(axes) == ["x", "y"]
    assert list(axes["x"]) == ["axis_type", "data", "lim"]
    assert axes["x"]["axis_type"] == "value" and axes["x"]["data"] == [1, 3]
    assert tuple(axes["x"]["lim"]) == tuple(layout.auto_lim(np.array([1, 3]), round_num=4))
    assert tuple(axes["y"]["lim"]) == tuple(layout.auto_lim(np.array([2, 4]), round_num=4))
    axes = SeriesBase(data=[["a", 1], ["b", 2], ["a", 3]]).get_axis()
    assert axes["x"] == {"axis_type": "category", "data": ["a", "b"]}


def test_base_typing_follows_numpy_promotion(layout):
    axes = SeriesBase(data=[["10", 1], ["9", 2]]).get_axis()
    assert axes["x"]["axis_type"] == "value" and axes["x"]["data"] == ["10", "9"]
    assert tuple(axes["x"]["lim"]) == tuple(layout.auto_lim(np.array([10.0, 9.0]), round_num=4))
    assert SeriesBase(data=[[1, "p"], ["a", "q"]]).get_axis()["x"] == {"axis_type": "category", "data": ["1", "a"]}
    assert SeriesBase(data=[[1, 2], [2.5, 3]]).get_axis()["x"]["data"] == [1.0, 2.5]
    texts = SeriesBase(data=[[1, 2, "5"], [2, 3, "7"]]).get_axis()
    assert list(texts) == ["x", "y", "z"] and texts["z"] == {"axis_type": "category", "data": ["5", "7"]}
    assert SeriesBase(data=[[1, 2, 5], [2, 3, 7]]).get_axis()["z"]["axis_type"] == "value"
    assert "z" not in SeriesBase(data=[[1, 2, 3, 4]] * 2).get_axis()


def test_base_missing_cells(layout):
    axes = SeriesBase(data=[[1.0, 2], [math.nan, 3], [3.0, 4]]).get_axis()
    assert axes["x"]["axis_type"] == "value" and math.isnan(axes["x"]["data"][1])
    assert tuple(axes["x"]["lim"]) == tuple(layout.auto_lim(np.array([1.0, 3.0]), round_num=4))
    absent = SeriesBase(data=[[1, 2], [None, 3]]).get_axis()["x"]
    assert absent["axis_type"] == "value"
    with pytest.raises(TypeError):
        SeriesBase(data=[["a", 2], [None, 3]]).get_axis()


@pytest.mark.parametrize("data", [None, [], [[1], [2]], [[1, 2], [3]], [[1, 2], [3, 4, 5]]])
def test_base_rejects_tables_it_cannot_read(data):
    with pytest.raises((IndexError, TypeError)):
        SeriesBase(data=data).get_axis()


def test_get_axis_leaves_the_series_unchanged(layout):
    data = [[1, 2], [3, 4]]
    s = SeriesBase(data=data)
    before = s.get_params()
    s.get_axis()
    assert s.data is data and s.get_params() == before


# -- bar series ------------------------------------------------------------------

@pytest.mark.parametrize(
    "kwargs, x",
    [
        (dict(data=[[0.5, 2], [1.5, 4], [2.5, 1]]), (-0.3, 3.3)),
        (dict(data=[[1, 2.5], [2, 3]]), (0.3, 2.7)),
        (dict(data=[[1.0, 2], [1.0, 3], [3.0, 1]]), (-0.4, 4.4)),
        # One bin: no gap between positions, the bar gets a unit width.
        (dict(data=[[2.5, 4]]), (1.9, 3.1)),
        (dict(data=[[2.5, 4], [2.5, 6]]), (1.9, 3.1)),
        (dict(data=[["a", 1]], data_value=[[0.5, 2], [1.5, 4]]), (-0.2, 2.2)),
    ],
)
def test_bar_floating_positions_give_a_widened_value_axis(layout, kwargs, x):
    axes = serialisable(BarSeries(**kwargs).get_axis())
    assert list(axes) == ["y", "x"]
    assert list(axes["x"]) == ["axis_type", "lim"] and axes["x"]["axis_type"] == "value"
    assert axes["x"]["lim"] == lim_approx(x)


def test_bar_single_precision_positions_are_not_floating(layout):
    data = np.array([[0.5, 2], [1.5, 4]], dtype=np.float32)
    assert BarSeries(data=data, x_value=["a", "b"]).get_axis()["x"] == {"axis_type": "category", "data": ["a", "b"]}


def test_bar_category_and_value_axes(layout):
    axes = BarSeries(data=[["a", 3], ["b", 5]], x_value=["a", "b"]).get_axis()
    assert axes["x"] == {"axis_type": "category", "data": ["a", "b"]}
    assert axes["y"]["axis_type"] == "value" and axes["y"]["lim"] == lim_approx((-0.5, 5.5))
    hist = BarSeries(data=[[1, 2], [2, 3]], x_value=["1", "2"], hist=True).get_axis()
    assert hist["x"] == {"axis_type": "category", "data": ["1", "2"], "axis_tick_align": True}
    stacked = BarSeries(data=[["a", 3]], x_value=["a"], stack="total").get_axis()
    assert stacked["y"] == {"axis_type": "value"}
    horizontal = BarSeries(data=[["a", 3], ["b", 5]], x_value=["a", "b"], orient="horizontal").get_axis()
    assert list(horizontal) == ["x", "y"]
    assert horizontal["y"] == {"axis_type": "category", "data": ["a", "b"]}
    assert tuple(horizontal["x"]["lim"]) == tuple(layout.auto_lim(np.array(["3", "5"])))
    assert horizontal["x"]["lim"][0] > 0
    assert BarSeries(data=[["a", 3]], orient="horizontal", stack="total").get_axis()["x"] == {"axis_type": "value"}


# -- line series ------------------------------------------------------------------

@pytest.mark.parametrize(
    "sorted_axis, expected",
    [(None, ["b", "a", "c"]), (True, ["a", "b", "c"]), (0, ["b", "a", "c"]), ("", ["b", "a", "c"]), ("yes", ["a", "b", "c"])],
)
def test_line_categories_in_order_of_appearance(layout, sorted_axis, expected):
    data = [["b", 1], ["a", 2], ["b", 3], ["c", 4]]
    x = LineSeries(data=data, sorted_axis=sorted_axis).get_axis()["x"]
    assert x == {"axis_type": "category", "data": expected}


def test_line_limits(layout):
    axes = serialisable(LineSeries(data=[[1, 5], [2, 7]], xlim=(0, 10)).get_axis())
    assert axes["x"]["axis_type"] == "value" and tuple(axes["x"]["lim"]) == (0, 10) and axes["x"]["data"] == [1, 2]
    auto = LineSeries(data=[[0.123, 1], [0.456, 2]]).get_axis()["x"]
    assert auto["data"] == [0.123, 0.456] and auto["lim"] == lim_approx((0.09, 0.49))
    base = SeriesBase(data=[[0.123, 1], [0.456, 2]]).get_axis()["x"]
    assert base["lim"] == lim_approx((0.0897, 0.4893))
    assert LineSeries(data=[["a", 1]], xlim=(0, 1)).get_axis()["x"] == {"axis_type": "category", "data": ["a"]}
    with pytest.raises(ValueError):
        LineSeries(data=[[1, 5], [2, 7]], xlim=(1, 2, 3)).get_axis()
    assert list(LineSeries(data=[[1, 2, 3], [2, 3, 4]]).get_axis()) == ["x", "y"]
    assert tuple(LineSeries(data=[[1, 2], [None, 3]], xlim=(0, 1)).get_axis()["x"]["lim"]) == (0, 1)


# -- scatter series ---------------------------------------------------------------

def test_scatter_axes_from_item_values(layout):
    axes = serialisable(ScatterSeries(data=[{"value": [1, 2]}, {"value": [3, 4]}]).get_axis())
    assert list(axes["x"]) == ["axis_type", "lim", "ignored"]
    assert tuple(axes["x"]["lim"]) == tuple(layout.auto_lim(np.array([1, 3]), round_num=4))
    assert axes["x"]["ignored"] is False and axes["y"]["ignored"] is False
    cats = ScatterSeries(data=[{"value": ["b", 1]}, {"value": ["a", 2]}, {"value": ["b", 3]}]).get_axis()
    assert cats["x"] == {"axis_type": "category", "data": ["a", "b"], "ignored": False}
    assert ScatterSeries(data=[{"value": [1, 2]}], ignore_axis=1).get_axis()["y"]["ignored"] == 1
    flat = ScatterSeries(data=[{"value": 3}, {"value": 4}]).get_axis()
    assert tuple(flat["x"]["lim"]) == tuple(layout.auto_lim(np.array([3]), round_num=4))
    assert list(ScatterSeries(data=[{"value": [1, 2, 3]}] * 2).get_axis()) == ["x", "y"]


def test_scatter_text_mode_reads_the_first_item(layout):
    data = [{"value": [5, 6], "label": {"show": True}}, {"value": [100, 200]}]
    axes = ScatterSeries(data=data, is_text=True).get_axis()
    assert tuple(axes["x"]["lim"]) == tuple(layout.auto_lim(np.array([5]), round_num=4))
    mixed = ScatterSeries(data=[{"value": [1, "a"]}], is_text=True).get_axis()
    assert mixed["x"]["axis_type"] == "value"
    assert mixed["y"] == {"axis_type": "category", "data": ["a"], "ignored": False}


@pytest.mark.parametrize("data", [None, [], [[1, 2]], [{"x": [1, 2]}], [{"value": [1]}]])
def test_scatter_rejects_points_it_cannot_read(data):
    with pytest.raises((IndexError, KeyError, TypeError)):
        ScatterSeries(data=data).get_axis()


# -- heat map ------------------------------------------------------------------------

def test_heatmap_named_categories():
    named = HeatmapSeries(row_names=["a", "b", "c"], col_names=[1, 2, 3], hierarchical_sorted_idx=[2, 0, 1]).get_axis()
    assert named["x"] == {"axis_type": "category", "split_area_show": False, "data": ["c", "a", "b"]}
    assert named["y"] == {"axis_type": "category", "split_area_show": False, "inverse": True, "data": [3, 1, 2]}
    assert HeatmapSeries(row_names=["a", "b", "c"]).get_axis()["x"]["data"] == ["a", "b", "c"]
    bare = HeatmapSeries().get_axis()
    assert bare == {
        "x": {"axis_type": "category", "split_area_show": False},
        "y": {"axis_type": "category", "split_area_show": False, "inverse": True},
    }
    with pytest.raises(IndexError):
        HeatmapSeries(row_names=["a"], hierarchical_sorted_idx=[3]).get_axis()


def test_heatmap_numeric_labels(layout):
    data = [[i, j, float(i * j)] for i in range(10) for j in range(3)]
    axes = serialisable(HeatmapSeries(data=data, extent=[0, 1, 0, 2], row_names=["r"]).get_axis())
    assert list(axes["x"]) == ["axis_type", "split_area_show", "axis_label_interval", "data"]
    assert axes["x"]["axis_label_interval"] == 2
    assert axes["x"]["data"] == pytest.approx([0.0, 0.1111, 0.2222, 0.3333, 0.4444, 0.5556, 0.6667, 0.7778, 0.8889, 1.0])
    assert axes["y"] == {"axis_type": "category", "split_area_show": False, "inverse": True, "data": [0.0, 1.0, 2.0]}


@pytest.mark.parametrize("n, interval", [(5, None), (6, 1), (100, 25)])
def test_heatmap_label_thinning(layout, n, interval):
    data = [[i, 0, 1.0] for i in range(n)]
    x = HeatmapSeries(data=data, extent=[0, 1, 0, 1]).get_axis()["x"]
    assert x.get("axis_label_interval") == interval and len(x["data"]) == n


@pytest.mark.parametrize("top, precision", [(1, 2), (100, 1), (1000, 0), (0.001, 5)])
def test_heatmap_visual_map(layout, top, precision):
    from lumaplot.plot.config import DEFAULT_SQUENCIAL_PALETTE

    data = [[0, 0, 0.0], [0, 1, top / 2], [1, 0, top]]
    vm = HeatmapSeries(data=data, map_range=(0, top), visualmap_type="piecewise").get_property().visualmap
    assert list(vm) == ["type", "map_min", "map_max", "calculable", "orient", "top", "left", "precision", "color"]
    assert vm["type"] == "piecewise" and vm["map_min"] == 0 and vm["map_max"] == top
    assert vm["precision"] == precision
    assert vm["color"] is DEFAULT_SQUENCIAL_PALETTE


@pytest.mark.parametrize("ends, precision", [
    # Correlations from a little below zero: one decimal read the lower end as "-0.0".
    ((-0.0412, 1.0), 2),
    ((-0.0004, 0.9), 4),
    # Ends that show as numbers keep the precision of the values.
    ((-0.12, 1.0), 1),
    ((0.0, 1.0), 2),
])
def test_heatmap_colour_bar_ends_read_as_numbers(layout, ends, precision):
    data = [[0, 0, ends[0]], [0, 1, ends[1]], [1, 0, 0.5]]
    vm = HeatmapSeries(data=data, map_range=ends).get_property().visualmap
    assert vm["precision"] == precision


def test_heatmap_visual_map_needs_a_range():
    with pytest.raises(TypeError):
        HeatmapSeries(data=[[0, 0, 1.0]]).get_property()


# -- box series ----------------------------------------------------------------------

@pytest.mark.parametrize("orient, first", [("horizontal", "x"), (None, "y"), ("vertical", "y"), ("Horizontal", "y")])
def test_box_axes(orient, first):
    names = ["a", "b"]
    axes = BoxSeries(x_value=names, y_lim=(0, 10), orient=orient).get_axis()
    assert list(axes)[0] == first
    value, category = (axes["x"], axes["y"]) if first == "x" else (axes["y"], axes["x"])
    assert value == {"axis_type": "value", "split_area_show": True, "lim": (0, 10)}
    assert category == {"axis_type": "category", "data": names, "split_area_show": False,
                        "split_line_show": False, "boundary_gap": True}
    assert category["data"] is names


# -- 3-D series ---------------------------------------------------------------------

def test_scatter3d_axes(layout):
    points = [{"value": [1, 2, "5"], "itemStyle": {"opacity": 0.5}}, {"value": [2, 4, "7"]}]
    axes = serialisable(Scatter3DSeries(data=points).get_axis())
    assert list(axes) == ["x", "y", "z"]
    assert list(axes["x"]) == ["axis_type", "lim"]
    assert axes["z"]["axis_type"] == "value"
    assert tuple(axes["z"]["lim"]) == tuple(layout.auto_lim(np.array([5.0, 7.0]), round_num=4))
    assert list(Scatter3DSeries(data=[{"value": [1, 2]}] * 2).get_axis()) == ["x", "y"]
    assert list(Scatter3DSeries(data=[{"value": [1, 2, 3, 4]}] * 2).get_axis()) == ["x", "y", "z"]
    mixed = Scatter3DSeries(data=[{"value": [3, 1, 1]}, {"value": ["b", 2, 2]}]).get_axis()
    assert mixed["x"] == {"axis_type": "category", "data": ["3", "b"]}
    assert Scatter3DSeries(data=[{"value": ["1", 1, 1]}, {"value": ["2.5", 2, 2]}]).get_axis()["x"]["axis_type"] == "value"


def test_line3d_axes_carry_types_only():
    axes = serialisable(Line3DSeries(data=[{"value": [1, 2, 3]}, {"value": [1.5, 2.5, 3.5]}]).get_axis())
    assert axes == {k: {"axis_type": "value", "data": None} for k in "xyz"}
    assert list(Line3DSeries(data=[{"value": [1, 2]}]).get_axis()) == ["x", "y"]
    assert list(Line3DSeries(data=[{"value": [1, 2, 3, 4]}]).get_axis()) == ["x", "y"]


def test_line3d_category_suggestion_carries_its_labels():
    axes = Line3DSeries(data=[{"value": ["1", "b", "1"]}, {"value": ["2", "a", "2"]}]).get_axis()
    assert axes["x"] == {"axis_type": "value", "data": None}
    assert axes["y"] == {"axis_type": "category", "data": ["a", "b"]}
    assert axes["z"] == {"axis_type": "category", "data": ["1", "2"]}
    unordered = Line3DSeries(data=[{"value": ["a", 1, 1]}, {"value": [None, 2, 2]}]).get_axis()["x"]
    assert unordered == {"axis_type": "category", "data": ["a", None]}


def test_surface_axes(layout):
    axes = serialisable(Surface3DSeries(data=[[0, 0, 1.0], [1, 2, 3.0]]).get_axis())
    assert list(axes) == ["x", "y", "z"] and all(list(a) == ["axis_type", "lim"] for a in axes.values())
    assert tuple(axes["z"]["lim"]) == tuple(layout.auto_lim(np.array([1.0, 3.0])))
    assert list(Surface3DSeries(data=[[0, 0], [1, 1]]).get_axis()) == ["x", "y"]
    assert list(Surface3DSeries(data=[[0, 0, 0, 0], [1, 1, 1, 1]]).get_axis()) == ["x", "y", "z"]
    texts = Surface3DSeries(data=[["1", "1", "1"], ["2", "2", "2"]]).get_axis()
    assert texts["x"]["axis_type"] == "value"
    assert texts["z"] == {"axis_type": "category", "data": ["1", "2"]}
