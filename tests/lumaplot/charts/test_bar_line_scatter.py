import numpy as np
import pandas as pd
import pytest

from lumaplot.calculation.sampler import Sampler
from lumaplot.calculation.utils import Jitter
from lumaplot.plot.charts import barplot, lineplot, scatterplot
from lumaplot.plot.container import Figure


def _series(fig):
    return fig.render()["series"]


# -- bar chart -------------------------------------------------------------------

def test_bar_defaults():
    fig = barplot(["a", "b", "c"], [3, 1, 2])
    assert isinstance(fig, Figure)
    opts = fig.render()
    (serie,) = opts["series"]
    assert "name" not in serie
    assert serie["data"][0] == {"value": ["a", 3], "itemStyle": {"color": "#1f77b4"}, "visualMap": False}
    assert {item["itemStyle"]["color"] for item in serie["data"]} == {"#1f77b4"}
    assert (serie["barWidth"], serie["barGap"], serie["stack"], serie["showBackground"]) == ("90%", "0", "", True)
    assert serie["x_value"] == ["a", "b", "c"] and serie["data_value"] == [["a", 3], ["b", 1], ["c", 2]]
    assert serie["backgroundStyle"] == {"color": "rgba(180, 180, 180, 0.2)"}
    assert serie["label"] == {"show": False, "color": "black", "position": None, "fontSize": 12}
    assert opts["xAxis"][0]["data"] == ["a", "b", "c"]
    assert opts["tooltip"]["trigger"] == "item" and opts["tooltip"]["axisPointer"]["type"] == "cross"
    assert opts["yAxis"][0]["min"] <= 0


@pytest.mark.parametrize("x, y", [
    (["a", "b", "c"], [3, 1, 2]),
    (["b", "a", "b", "c"], [1, 2, 3, 4]),          # a repeated category
    (np.array([0.5, 1.5, 2.5]), np.array([2.0, 0.0, 1.0])),
    (np.array([3, 1, 2]), np.array([1, 1, 1])),
])
@pytest.mark.parametrize("orient", ["vertical", "horizontal"])
def test_bar_with_one_text_label_equals_the_same_label_on_every_row(x, y, orient):
    one = barplot(x, y, label="one", orient=orient).render()
    every = barplot(x, y, label=np.array(["one"] * len(x)), orient=orient).render()
    assert repr(one) == repr(every)


def test_bar_horizontal():
    opts = barplot(pd.Series(["a", "b", "c"]), [3, 1, 2], orient="horizontal").render()
    assert [d["value"] for d in opts["series"][0]["data"]] == [[3, "a"], [1, "b"], [2, "c"]]
    assert opts["yAxis"][0]["data"] == ["a", "b", "c"] and opts["xAxis"][0]["type"] == "value"
    assert opts["xAxis"][0]["min"] > 0  # the value axis need not reach zero


def test_bar_grid_completion_and_order():
    fig = barplot(["a", "b", "a"], [1, 2, 3], label=["m1", "m1", "m2"])
    m1, m2 = _series(fig)
    assert (m1["name"], m2["name"]) == ("m1", "m2")
    assert [d["value"] for d in m1["data"]] == [["a", 1], ["b", 2]]
    assert [d["value"] for d in m2["data"]] == [["a", 3], ["b", 0]]
    assert m1["barWidth"] == m2["barWidth"] == "45%"
    first_m2 = _series(barplot(["a", "b", "a"], [1, 2, 3], label=["m1", "m1", "m2"], label_order=["m2", "m1"]))
    assert first_m2[0]["name"] == "m2" and first_m2[0]["x_value"] == ["a", "b"]


@pytest.mark.parametrize(
    "multiple, n_labels, gap, width, style, stack",
    [
        ("layer", 2, "-100%", "80%", {"opacity": 0.8}, ""),
        ("layer", 1, "-100%", "80%", {}, ""),
        ("stack", 2, "0", "80%", {}, "total"),
    ],
)
def test_bar_modes(multiple, n_labels, gap, width, style, stack):
    labels = ["p", "q"] * 2 if n_labels == 2 else None
    opts = barplot(["a", "a", "b", "b"], [1, 2, 3, 4], label=labels, multiple=multiple).render()
    for serie in opts["series"]:
        assert (serie["barGap"], serie["barWidth"], serie["itemStyle"], serie["stack"]) == (gap, width, style, stack)
    if multiple == "stack":
        assert "min" not in opts["yAxis"][0] or opts["yAxis"][0]["min"] is None
    custom = barplot(["a", "b"], [1, 2], multiple=multiple, bar_width="50%").render()["series"][0]
    assert custom["barWidth"] == "50%"
    assert barplot(["a", "b"], [1, 2], bar_width="50%").render()["series"][0]["barWidth"] == "90%"


def test_bar_numeric_x():
    opts = barplot([1, 2, 3], [4, 5, 6], multiple="layer").render()
    serie = opts["series"][0]
    assert serie["data"][0]["value"] == [1.0, 4] and serie["showBackground"] is False
    assert serie["barWidth"] == "100%" and opts["xAxis"][0]["type"] == "value"
    mixed = barplot([1, 2, 3], [4, 5, 6], label=["a", "a", "b"]).render()
    assert mixed["xAxis"][0]["type"] == "category" and mixed["xAxis"][0]["data"] == ["1", "2", "3"]


def test_bar_single_float_position_gives_a_chart():
    opts = barplot([2.5, 2.5], [1.0, 3.0]).render()
    assert opts["xAxis"][0]["type"] == "value"
    assert opts["xAxis"][0]["min"] < 2.5 < opts["xAxis"][0]["max"]


def test_bar_colours_names_and_labels():
    serie = barplot(["a", "b", "c"], [1, 2, 3], bar_color=["r", "g", "b"], color=["x", "y"]).render()["series"][0]
    assert [d["itemStyle"]["color"] for d in serie["data"]] == ["r", "g", "b"] and serie["color"] == "b"
    two = _series(barplot(["a", "b", "a", "b"], [1, 2, 3, 4], label=["p", "p", "q", "q"], bar_name=["n1", "n2"]))
    assert [[d["name"] for d in s["data"]] for s in two] == [["n1", "n2"], ["n1", "n2"]]
    serie = barplot(["a"], [1], support_visualmap=True, show_label="top").render()["series"][0]
    assert "visualMap" not in serie["data"][0]
    assert serie["label"] == {"show": True, "color": "black", "position": "top", "fontSize": 12}
    assert barplot(["a"], [1], label="A").render()["series"][0]["name"] == "A"


def test_bar_errors():
    with pytest.raises(ValueError, match="^Color list length must match unique labels$"):
        barplot(["a", "b", "c"], [1, 2, 3], label=["p", "q", "r"], color=["#000000", "#111111"])
    with pytest.raises(ValueError, match="^Orient should be either vertical or horizontal$"):
        barplot(["a"], [1], orient="diagonal")
    with pytest.raises(ValueError, match="^value of label_order should be match to label value$"):
        barplot(["a"], [1], label=["p"], label_order=["q"])


# -- line chart ------------------------------------------------------------------

def test_line_defaults_sort_numeric_x():
    opts = lineplot([3, 1, 2], [30, 10, 20]).render()
    (serie,) = opts["series"]
    assert serie["data"] == [[1, 10], [2, 20], [3, 30]] and "name" not in serie
    assert (serie["symbol"], serie["symbolSize"], serie["lineStyle"], serie["color"]) == ("none", 4, {"type": "solid"}, "#1f77b4")
    assert "areaStyle" not in serie and opts["tooltip"]["trigger"] == "axis"


# A falling curve whose points share x at its corners, as a precision-recall curve does.
_FALLING = np.repeat(np.linspace(1.0, 0.0, 25), 3)
_TIES = np.tile([1.0, 0.0, 2.0], 30)


@pytest.mark.parametrize("x, expected", [
    (np.repeat(np.arange(25.0), 3), np.arange(75)),           # rising, ties in the given order
    (_FALLING, np.arange(75)[::-1]),                           # falling: the same sequence read backwards
    (np.append(np.arange(40.0), np.nan), np.arange(41)),       # rising up to a missing x at the end
    (_TIES, np.concatenate([np.arange(1, 90, 3), np.arange(0, 90, 3), np.arange(2, 90, 3)])),
    (np.array([3.0, 1.0, 2.0, 1.0]), np.array([1, 3, 2, 0])),
], ids=["rising", "falling", "rising-then-missing", "unordered-ties", "small"])
@pytest.mark.parametrize("label", [None, "many"])
def test_line_points_of_equal_x_keep_their_order(x, expected, label):
    # A curve already in x order is drawn along its own points; any sort is stable. Ties in
    # another order would join the corners of a curve the wrong way round.
    y = np.arange(x.size, dtype=float)
    if label is None:
        (serie,) = _series(lineplot(x, y))
        np.testing.assert_array_equal(np.asarray(serie["data"], dtype=float)[:, 1], expected)
        return
    # Two lines interleaved row by row: each keeps its own points' order.
    both = lineplot(np.repeat(x, 2), np.repeat(y, 2) + np.tile([0.0, 0.5], x.size),
                    label=np.tile(["a", "b"], x.size))
    for serie, offset in zip(_series(both), (0.0, 0.5)):
        np.testing.assert_array_equal(np.asarray(serie["data"], dtype=float)[:, 1], expected + offset)


_RNG = np.random.RandomState(3)
_F = np.linspace(0.0, 1.0, 40)
_G = _RNG.uniform(size=40)


@pytest.mark.parametrize("x, y", [
    (_F, _G),
    (_F, np.where(_G > 0.8, np.nan, _G)),       # gaps in y
    (np.arange(40), _RNG.randint(0, 9, 40)),   # integers on both axes
    (np.arange(40), _G),                        # integer x beside float y
    (_G, _F),                                   # x out of order
    (_F.astype(np.float32), _G),                # read back as Python floats either way
])
@pytest.mark.parametrize("label", [None, "one", np.array(["p", "q"] * 20)])
def test_line_from_typed_arrays_equals_line_from_generic_objects(x, y, label):
    # Typed arrays take a shorter way to the rows and axes; the chart must be the same.
    typed = lineplot(x, y, label=label).render()
    generic = lineplot(x.astype(object), y.astype(object), label=label).render()
    assert repr(typed) == repr(generic)  # by text: NaN equals no other NaN
    assert all(type(v) in (int, float) for v in typed["series"][0]["data"][0])  # Python numbers, not NumPy's


def test_line_rows_edited_after_the_chart_follow_the_edit():
    fig = lineplot(_F, _G)
    serie = fig.series[0]
    before = serie.get_axis()
    serie.data[0][1] = 50.0
    after = serie.get_axis()
    assert after["y"]["lim"] != before["y"]["lim"] and after["y"]["lim"][1] > 50
    assert after["y"]["data"][0] == 50.0


@pytest.mark.parametrize("y, error", [(np.ones(39), IndexError), (np.ones(41), IndexError), (3.0, TypeError)])
def test_line_of_unequal_lengths_fails_as_before(y, error):
    with pytest.raises(error):
        lineplot(_F, y)


def test_line_categories():
    opts = lineplot(["c", "a", "b"], [30, 10, 20]).render()
    assert opts["series"][0]["data"] == [["c", 30], ["a", 10], ["b", 20]]
    assert opts["xAxis"][0]["data"] == ["c", "a", "b"]
    opts = lineplot(["c", "a", "b"], [30, 10, 20], sorted_axis=True).render()
    assert opts["xAxis"][0]["data"] == ["a", "b", "c"] and opts["series"][0]["data"][0] == ["c", 30]


def test_line_same_x():
    x, y, lab = ["a", "b", "c", "c", "a", "b"], [1, 2, 3, 4, 5, 6], ["A"] * 3 + ["B"] * 3
    assert _series(lineplot(x, y, label=lab, same_x=True))[1]["data"] == [["a", 5], ["b", 6], ["c", 4]]
    assert _series(lineplot(x, y, label=lab))[1]["data"] == [["c", 4], ["a", 5], ["b", 6]]
    with pytest.raises(IndexError):
        lineplot(["a", "b", "c", "c", "a"], [1, 2, 3, 4, 5], label=["A"] * 3 + ["B"] * 2, same_x=True)
    numeric = _series(lineplot([2, 1, 1, 2], [1, 2, 3, 4], label=["A", "A", "B", "B"], same_x=True))
    assert numeric[1]["data"] == [[1, 3], [2, 4]]


def test_line_options_and_colours():
    series = _series(lineplot([1, 2, 1, 2, 1, 2], [1, 2, 3, 4, 5, 6], label=list("aabbcc"),
                              fill_area=True, step="middle"))
    assert [s["color"] for s in series] == ["#1f77b4", "#ff7f0e", "#2ca02c"]
    assert all(s["areaStyle"] == {} and s["step"] == "middle" for s in series)
    with pytest.raises(ValueError, match="^Color list length must match unique labels$"):
        lineplot([1, 2], [1, 2], label=["a", "b"], color=["#000000"])
    dates = pd.Series(pd.to_datetime(["2024-01-02", "2024-01-01"]))
    assert _series(lineplot(dates, [1, 2]))[0]["data"] == [["2024-01-02", 1], ["2024-01-01", 2]]


# -- scatter chart -----------------------------------------------------------------

def test_scatter_defaults():
    opts = scatterplot([1, 2, 3], [4, 5, 6]).render()
    (serie,) = opts["series"]
    assert "name" not in serie and "color" not in serie and "label" not in serie
    assert serie["data"] == [{"value": [1, 4], "itemStyle": {"opacity": 0.8}},
                             {"value": [2, 5], "itemStyle": {"opacity": 0.8}},
                             {"value": [3, 6], "itemStyle": {"opacity": 0.8}}]
    assert (serie["symbol"], serie["symbolSize"], serie["data_dict"]) == ("circle", 10, {})
    assert (serie["large"], serie["largeThreshold"], serie["emphasis"]) == (True, 1000, {"focus": "none"})
    assert opts["visualMap"] is None and opts["tooltip"]["custom_tooltip"] is False
    small = scatterplot([1, 2], [1, 2], allow_large=False).render()["series"][0]
    assert (small["large"], small["largeThreshold"]) == (False, 2000)


def test_scatter_columns():
    serie = scatterplot([1, 2, 3], [4, 5, 6], symbol_size=[5, 6, 7]).render()["series"][0]
    assert serie["data"][0]["value"] == [1, 4, 5] and serie["data_dict"] == {"size": 2}
    assert serie["symbolSize"] == "array_size"
    opts = scatterplot([1, 2, 3], [4, 5, 6], custom_tooltip=["a", "b", "c"], samples_color=[7, 8, 9]).render()
    assert opts["series"][0]["data"][0]["value"] == [1, 4, "a", 7]
    assert (opts["visualMap"]["min"], opts["visualMap"]["max"], opts["visualMap"]["dimension"]) == (7, 9, 3)
    assert opts["tooltip"]["custom_tooltip"] is True
    series = _series(scatterplot([1, 2, 3], [4, 5, 6], label=["a", "b", "a"], show_label="point"))
    assert [s["name"] for s in series] == ["a", "b"]
    assert all(s["label"] == "show_label" and s["data_dict"] == {"label": 2} for s in series)
    assert series[0]["data"][1]["value"] == [3, 6, "a"]


def test_scatter_label_points_and_text_cleaning():
    series = _series(scatterplot([0, 2, 10, 12], [0, 2, 0, 2], label=["a", "a", "b", "b"],
                                 show_label="serie", color="#123456"))
    assert [s["name"] for s in series] == ["a", "a", "b", "b"]
    text = series[1]
    assert text["is_text"] is True and text["silent"] is True and text["symbolSize"] == 0
    assert text["data"] == [{"value": [1.0, 1.0], "label": {
        "show": True, "color": "#ffffff", "formatter": "a", "fontSize": 14,
        "textBorderColor": "#123456", "fontWeight": "bold", "textBorderWidth": 2}}]
    only_b = _series(scatterplot([0, 2, 10, 12], [0, 2, 0, 2], label=["a", "a", "b", "b"], show_label=["b"]))
    assert [s.get("is_text", False) for s in only_b] == [False, False, True]
    quoted = 'say "hi"`'
    assert _series(scatterplot([1], [1], label=[quoted], show_label="serie"))[0]["name"] == "say 'hi''"
    assert _series(scatterplot([1], [1], label=[quoted]))[0]["name"] == quoted


def test_scatter_smoothing(capsys):
    series = _series(scatterplot([1, 2, 3, 1, 2, 3], [1, 2, 3, 3, 2, 1], label=list("aaabbb"),
                                 smoother_order=1, color=["r", "g"]))
    assert [s["type"] for s in series] == ["scatter", "line", "scatter", "line"]
    line = series[1]
    assert (line["name"], line["color"], line["symbolSize"], line["z"]) == ("a", "r", 0, 5)
    assert len(line["data"]) == 100 and line["data"][0] == pytest.approx([1.0, 1.0])
    series = _series(scatterplot(["u", "v", "w", "x"], [1, 2, 3, 4], label=list("aabb"), smoother_order=1))
    assert [s["type"] for s in series] == ["scatter", "scatter"]
    warning = "Warning: Smoother order is not valid for the data. Please check the data type and value."
    assert capsys.readouterr().out == (warning + "\n") * 2


def test_scatter_sampling_and_jitter():
    n = 1000
    kept = _series(scatterplot(np.arange(n), np.arange(n), sampling=True))[0]["data"]
    assert [p["value"][0] for p in kept] == list(range(5, 1000, 10))
    assert len(_series(scatterplot(np.arange(400), np.arange(400), sampling=True))[0]["data"]) == 400

    class Every100:
        def sample(self, rows):
            assert rows.shape == (n, 1)
            return rows[::-100]

    picked = _series(scatterplot(np.arange(n), np.arange(n), sampling=Every100()))[0]["data"]
    assert [p["value"][0] for p in picked] == list(range(999, -1, -100))
    sampler = Sampler(0.1, sample_min=50, sample_max=50)
    a = scatterplot(np.arange(1.0, 200), np.ones(199), jitter_y=Jitter(seed=3), sampling=sampler)
    b = scatterplot(np.arange(1.0, 200), np.ones(199), jitter_y=Jitter(seed=3), sampling=sampler)
    assert _series(a)[0]["data"] == _series(b)[0]["data"] and len(_series(a)[0]["data"]) == 50


def test_scatter_errors():
    with pytest.raises(ValueError, match="^Color list length must match unique labels$"):
        scatterplot([1, 2], [1, 2], label=["a", "b"], color=["#000000"])
    with pytest.raises(ValueError, match="^value of label_order should be match to label value$"):
        scatterplot([1, 2], [1, 2], label=["a", "b"], label_order=["a"])
    with pytest.raises(AttributeError):
        scatterplot([1, 2], [1, 2], sampling=None)
