"""Default emission of every series option class, and what each constructor takes."""
import json

import pytest

import lumaplot.plot.src.series as series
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
from lumaplot.plot.src.series.property import Property
from lumaplot.plot.src.series.radarseries import RadarSeries


def common(type_, easing="cubicOut", color_by="series", zlevel=None, update=300):
    out = [("type", type_), ("colorBy", color_by)]
    if zlevel is not None:
        out.append(("zlevel", zlevel))
    out += [
        ("z", 2), ("legendHoverLink", True), ("stackStrategy", "samesign"), ("cursor", "pointer"),
        ("clip", True), ("seriesLayoutBy", "column"), ("animation", True),
        ("animationThreshold", 2000), ("animationDuration", 1000), ("animationEasing", easing),
        ("animationDurationUpdate", update), ("animationEasingUpdate", "cubicOut"),
    ]
    return out


DEFAULTS = {
    SeriesBase: common("line", easing="linear"),
    BarSeries: common("bar") + [
        ("coordinateSystem", "cartesian2d"), ("barGap", "30%"), ("barCategoryGap", "20%"),
        ("largeThreshold", 400), ("progressive", 5000), ("progressiveThreshold", 3000),
        ("progressiveChunkMode", "mod"), ("tooltip_type", "axis"), ("hist", False),
    ],
    LineSeries: common("line", easing="linear") + [
        ("symbol", "emptyCircle"), ("coordinateSystem", "cartesian2d"), ("symbolSize", 4),
        ("symbolOffset", [0, 0]), ("showSymbol", True), ("showAllSymbol", "auto"),
        ("tooltip_trigger", "axis"),
    ],
    ScatterSeries: common("scatter") + [
        ("coordinateSystem", "cartesian2d"), ("symbol", "circle"), ("symbolSize", 10),
        ("symbolOffset", [0, 0]), ("largeThreshold", 2000), ("progressive", 400),
        ("progressiveThreshold", 3000), ("is_text", False), ("ignore_axis", False),
    ],
    HeatmapSeries: common("heatmap") + [
        ("coordinateSystem", "cartesian2d"), ("pointSize", 20), ("blurSize", 10),
        ("maxOpacity", 1), ("progressive", 400), ("progressiveThreshold", 3000),
        ("visualmap_type", "continuous"),
    ],
    BoxSeries: common("boxplot") + [("hoverAnimation", True), ("coordinateSystem", "cartesian2d")],
    PictorialBarSeries: common("pictorialBar") + [
        ("hoverAnimation", True), ("coordinateSystem", "cartesian2d"), ("symbolPosition", "end"),
        ("symbolSize", 8),
    ],
    GraphSeries: common("graph") + [
        ("symbol", "circle"), ("symbolSize", 10), ("symbolOffset", [0, 0]), ("zoom", 1),
        ("layout", "none"), ("nodeScaleRatio", 0.6), ("left", "center"), ("top", "middle"),
        ("right", "auto"), ("bottom", "auto"), ("width", "auto"), ("height", "auto"),
    ],
    TreeSeries: common("tree") + [
        ("coordinateSystem", "cartesian2d"), ("left", "12%"), ("top", "12%"), ("right", "12%"),
        ("bottom", "12%"), ("zoom", 1), ("layout", "orthogonal"), ("orient", "LR"),
        ("symbol", "emptyCircle"), ("symbolSize", 7), ("symbolOffset", [0, 0]),
        ("edgeShape", "curve"), ("edgeForkPosition", "50%"), ("expandAndCollapse", True),
        ("initialTreeDepth", 2),
    ],
    RadarSeries: common("radar", color_by="data") + [
        ("symbol", "circle"), ("symbolSize", 4), ("symbolOffset", [0, 0]),
    ],
    Scatter3DSeries: common("scatter3D") + [
        ("blendMode", "source-over"), ("symbol", "circle"), ("symbolSize", 10),
        ("symbolOffset", [0, 0]), ("largeThreshold", 2000), ("progressive", 400),
        ("progressiveThreshold", 3000),
    ],
    Line3DSeries: common("line3D", easing="linear", zlevel=-10, update=500) + [
        ("coordinateSystem", "cartesian3D"),
    ],
    Surface3DSeries: common("surface", easing="linear", zlevel=-10, update=500) + [
        ("coordinateSystem", "cartesian3D"),
    ],
    ParallelSeries: common("parallel", easing="linear") + [
        ("coordinateSystem", "parallel"), ("inactiveOpacity", 0.05), ("activeOpacity", 1),
        ("realtime", True), ("progressive", 500), ("progressiveThreshold", 3000),
        ("progressiveChunkMode", "sequential"),
    ],
    WordcloudSeries: common("wordCloud") + [
        ("shape", "circle"), ("left", "12%"), ("top", "12%"), ("right", "12%"),
        ("bottom", "12%"), ("keepAspect", False), ("sizeRange", [12, 60]),
        ("rotationRange", [-90, 90]), ("rotationStep", 45), ("gridSize", 8),
        ("drawOutOfBound", False), ("shrinkToFit", False), ("layoutAnimation", True),
    ],
}


@pytest.mark.parametrize("cls", list(DEFAULTS), ids=lambda c: c.__name__)
def test_default_emission(cls):
    emitted = cls().get_params()
    assert list(emitted.items()) == DEFAULTS[cls]
    assert [type(v) for v in emitted.values()] == [type(v) for _, v in DEFAULTS[cls]]
    assert json.loads(json.dumps(emitted)) == emitted


@pytest.mark.parametrize("cls", list(DEFAULTS), ids=lambda c: c.__name__)
def test_mutable_defaults_are_per_instance(cls):
    first, second = cls(), cls()
    for name, value in vars(first).items():
        if isinstance(value, (list, dict)):
            value.append(99)
            assert vars(second)[name] != value, name


@pytest.mark.parametrize(
    "cls, name",
    [
        (TreeSeries, "color"), (RadarSeries, "lineStyle"), (RadarSeries, "color"),
        (RadarSeries, "xAxisIndex"), (RadarSeries, "emphasis"), (HeatmapSeries, "color"),
        (BoxSeries, "color"), (PictorialBarSeries, "color"), (ParallelSeries, "tooltip"),
        (ParallelSeries, "color"), (ParallelSeries, "label"), (WordcloudSeries, "color"),
        (Line3DSeries, "label"), (Surface3DSeries, "color"), (SeriesBase, "symbol"),
        (LineSeries, "no_such_option"),
    ],
)
def test_option_the_class_does_not_offer_is_rejected(cls, name):
    with pytest.raises(TypeError, match=name):
        cls(**{name: 1})


def test_series_take_keywords_only():
    with pytest.raises(TypeError):
        LineSeries([[1, 2]])


def test_common_keys_keep_the_base_order():
    order = list(SeriesBase(zlevel=1, name_="n", id_="i").get_params())
    assert order[:5] == ["id", "type", "name", "colorBy", "zlevel"]
    assert "z" not in SeriesBase(z=None).get_params()
    word = list(WordcloudSeries(id_="w", name_="n").get_params())
    assert word[:3] == ["id", "type", "name"]


@pytest.mark.parametrize(
    "factory, key, before, behind",
    [
        (lambda: GraphSeries(data=[{"name": "a"}], links=[]), "data", "seriesLayoutBy", "animation"),
        (lambda: GraphSeries(data=[{"name": "a"}], links=[]), "links", "nodeScaleRatio", "left"),
        (lambda: GraphSeries(coordinateSystem="none"), "coordinateSystem", "animationEasingUpdate", "symbol"),
        (lambda: RadarSeries(Indexnumber=0), "Indexnumber", "animationEasingUpdate", "symbol"),
        (lambda: Scatter3DSeries(coordinateSystem="cartesian3D"), "coordinateSystem", "blendMode", "symbol"),
        (lambda: Line3DSeries(grid3DIndex=0), "grid3DIndex", "animationEasingUpdate", "coordinateSystem"),
        (lambda: ParallelSeries(parallelIndex=0, smooth=True), "parallelIndex", "animationEasingUpdate", "smooth"),
        (lambda: ParallelSeries(parallelIndex=0, smooth=True), "smooth", "parallelIndex", "coordinateSystem"),
        (lambda: WordcloudSeries(width=400, keepAspect=True), "width", "bottom", "keepAspect"),
        (lambda: WordcloudSeries(width=400, keepAspect=True), "keepAspect", "width", "sizeRange"),
        (lambda: LineSeries(endlabel={"show": True}), "endlabel", "showAllSymbol", "tooltip_trigger"),
    ],
)
def test_own_keys_stand_in_their_place(factory, key, before, behind):
    order = list(factory().get_params())
    assert order.index(key) == order.index(before) + 1
    assert order.index(behind) == order.index(key) + 1


def test_surface_writes_common_keys_in_their_base_places():
    order = list(Surface3DSeries(data=[[0, 0, 1]], itemStyle={}, wireframe={"show": True}).get_params())
    assert order == [
        "type", "colorBy", "zlevel", "z", "legendHoverLink", "stackStrategy", "cursor", "clip",
        "itemStyle", "seriesLayoutBy", "data", "animation", "animationThreshold",
        "animationDuration", "animationEasing", "animationDurationUpdate",
        "animationEasingUpdate", "coordinateSystem", "wireframe",
    ]


def test_later_writes_keep_common_places():
    tree = TreeSeries()
    tree.color = "#f00"
    order = list(tree.get_params())
    assert order.index("color") == order.index("coordinateSystem") - 1
    radar = RadarSeries()
    radar.lineStyle = {"width": 2}
    order = list(radar.get_params())
    assert order[order.index("clip") + 1] == "lineStyle"
    line = LineSeries()
    line.xAxisIndex, line.name = 1, "renamed"
    order = list(line.get_params())
    assert order[1] == "name" and order.index("xAxisIndex") == order.index("z") + 1


@pytest.mark.parametrize(
    "factory, missing, present",
    [
        (lambda: GraphSeries(layout=None, roam=False), "layout", ("roam", False)),
        (lambda: TreeSeries(coordinateSystem=None, expandAndCollapse=False), "coordinateSystem", ("expandAndCollapse", False)),
        (lambda: BarSeries(hist=None, showBackground=False), "hist", ("showBackground", False)),
        (lambda: ScatterSeries(is_text=None, ignore_axis=0), "is_text", ("ignore_axis", 0)),
    ],
)
def test_absent_versus_false(factory, missing, present):
    emitted = factory().get_params()
    assert missing not in emitted
    assert emitted[present[0]] == present[1] and type(emitted[present[0]]) is type(present[1])


def test_package_entry_and_property_record():
    assert series.__all__ == [
        "ScatterSeries", "LineSeries", "BarSeries", "HeatmapSeries", "BoxSeries", "TreeSeries",
        "GraphSeries", "Scatter3DSeries", "Line3DSeries", "WordcloudSeries", "Surface3DSeries",
        "PictorialBarSeries", "ParallelSeries",
    ]
    assert not hasattr(series, "RadarSeries")
    record = SeriesBase().get_property()
    assert isinstance(record, Property) and not hasattr(record, "get_params")
    assert list(vars(record)) == [
        "title", "grid", "legend", "yAxis", "xAxis", "visualmap", "toolbox", "tooltip", "brush",
        "dataZoom", "event", "graphic", "radar", "animation", "figsize",
    ]
    assert all(v is None for v in vars(record).values())
    assert SeriesBase().get_property() is not record
