import numpy as np
import pytest

from lumaplot.plot.charts import barstemplot, boxplot, histplot
from lumaplot.plot.charts.boxplot import get_box_value


def _series(fig):
    return fig.render()["series"]


# -- box chart ---------------------------------------------------------------------

@pytest.mark.parametrize(
    "values, box",
    [
        ([1, 2, 3, 4, 100], [1.0, 2.0, 3.0, 4.0, 7.0]),
        ([10, 11, 12, 13, 14, 15, 16, 40], [10.0, 11.75, 13.5, 15.25, 20.5]),
        ([-50, 1, 2, 3, 4, 5], [-2.5, 1.25, 2.5, 3.75, 5.0]),
        ([5], [5.0] * 5),
        ([1, 2], [1.0, 1.25, 1.5, 1.75, 2.0]),
        ([0.0123456, 0.0234567, 0.0345678], [0.01235, 0.0179, 0.02346, 0.02901, 0.03457]),
        ([0.5, 0.6, 0.7, 0.8, 1.00004], [0.5, 0.6, 0.7, 0.8, 1.0]),
    ],
)
def test_box_values(values, box):
    assert get_box_value(np.array(values)) == box


def test_box_outliers_and_limits():
    opts = boxplot([0] * 5, [1, 2, 3, 4, 100], orient="vertical").render()
    box, marks = opts["series"]
    assert box["type"] == "boxplot" and "name" not in box
    assert box["data"] == [[1.0, 2.0, 3.0, 4.0, 7.0]] and tuple(box["y_lim"]) == (-8.9, 109.9)
    assert box["x_value"] == [0.0] and box["orient"] == "vertical"
    assert box["itemStyle"] == {"color": "#1f77b4b3", "borderColor": "#1f77b4"}
    assert marks["type"] == "pictorialBar" and marks["data"] == [[0, 100]] and marks["barGap"] == "100.0%"
    assert (marks["symbolPosition"], marks["symbolSize"], marks["itemStyle"]) == ("end", 8, {"color": "#1f77b4"})
    assert (opts["yAxis"][0]["min"], opts["yAxis"][0]["max"]) == (-8.9, 109.9)
    assert opts["xAxis"][0]["type"] == "category" and opts["xAxis"][0]["data"] == [0.0]
    plain = _series(boxplot([0] * 5, [1, 2, 3, 4, 100], orient="vertical", outliers=False))
    assert len(plain) == 1 and tuple(plain[0]["y_lim"]) == (0.4, 7.6)
    horizontal = _series(boxplot([0] * 6, [-50, 1, 2, 3, 4, 5]))
    assert horizontal[1]["data"] == [[-50, 0]]


@pytest.mark.parametrize("values, outliers", [
    # The whisker ends are each group's own extremes, which round past themselves: no row
    # lies beyond the whiskers, although the rounded ends (1.0, 230838.6726) say otherwise.
    ([0.5, 0.6, 0.7, 0.8, 1.00004], []),
    ([230838.67258, 231000.0, 231200.5, 231400.25, 231700.0], []),
    ([0.0123456, 0.0234567, 0.0345678], []),
    # Beyond the unrounded fences by less than the rounding still counts.
    ([1.0, 2.0, 3.0, 4.0, 7.00001], [7.00001]),
])
def test_box_outliers_compare_unrounded_whiskers(values, outliers):
    series = _series(boxplot([0] * len(values), values, orient="vertical"))
    drawn = [point[1] for point in series[1]["data"]] if len(series) > 1 else []
    assert drawn == outliers
    assert len(series) == (2 if outliers else 1)


def test_box_categories_and_order():
    assert _series(boxplot([3, 1, 2]))[0]["data"] == [[1.0, 1.5, 2.0, 2.5, 3.0]]
    assert _series(boxplot([1.00001, 1.00004], [1, 2]))[0]["x_value"] == [1.0]
    x, y = [2, 1, 2, 3], [10, 20, 30, 40]
    assert _series(boxplot(x, y))[0]["x_value"] == [1.0, 2.0, 3.0]
    ordered = _series(boxplot(x, y, order=[2, 3, 1]))[0]
    assert ordered["x_value"] == [2.0, 3.0, 1.0] and ordered["data"][2] == [20.0] * 5
    assert ordered["data"][0] == [10.0, 15.0, 20.0, 25.0, 30.0]
    reverse = _series(boxplot(x, y, order=[3, 2, 1]))[0]
    assert reverse["x_value"] == [3.0, 2.0, 1.0] and reverse["data"][0] == [40.0] * 5
    with pytest.raises(KeyError) as err:
        boxplot(x, y, order=[1, 2])
    assert err.value.args == (3.0,)


def test_box_labels():
    series = _series(boxplot([0, 0, 1, 1, 0, 0], [1, 2, 3, 4, 5, 6], label=["a", "a", "a", "a", "b", "b"]))
    a, b = series
    assert (a["name"], b["name"]) == ("a", "b")
    assert b["data"][1] == [0, 0, 0, 0, 0] and b["y_lim"][0] <= 0
    assert b["itemStyle"] == {"color": "#ff7f0eb3", "borderColor": "#ff7f0e"}
    gaps = _series(boxplot([0] * 9, [1, 2, 3, 4, 100, 1, 2, 1, 2], label=list("aaaaabbcc")))
    assert gaps[1]["type"] == "pictorialBar" and gaps[1]["barGap"] == "33.333333333333336%"
    named = _series(boxplot([0] * 5, [1, 2, 3, 4, 100], label="L"))
    assert [s["name"] for s in named] == ["L", "L"]
    # a high outlier in one category and none in another still widens the label range
    wide = _series(boxplot([0] * 6 + [1] * 3, [1, 2, 3, 4, 5, 60, 1, 2, 3], orient="vertical"))[0]
    assert wide["y_lim"][1] > 60
    with pytest.raises(ValueError, match="^value of label_order should be match to label value$"):
        boxplot([0, 0], [1, 2], label=["a", "b"], label_order=["a"])
    with pytest.raises(ValueError, match="^boxplot: there are no values to summarise"):
        boxplot([])


# -- histogram -------------------------------------------------------------------------

@pytest.mark.parametrize(
    "stat, heights", [("count", [1.0, 3.0]), ("percent", [25.0, 75.0]), ("density", [0.25, 0.75])]
)
def test_hist_stats(stat, heights):
    opts = histplot([1, 2, 2, 3], bins=2, stat=stat).render()
    (serie,) = opts["series"]
    assert serie["data"] == [[1.5, heights[0]], [2.5, heights[1]]] and "name" not in serie
    assert (serie["color"], serie["barWidth"], serie["barGap"], serie["stack"]) == ("#1f77b4", "80%", "-100%", "")
    assert (serie["itemStyle"], serie["barMaxWidth"], serie["orient"]) == ({}, "100%", "vertical")
    assert serie["x_value"] == [1.5, 2.5] and serie["label"] == {}
    assert opts["xAxis"][0]["type"] == "value"


def test_hist_labels_and_modes():
    assert _series(histplot(np.array([1.0, 2.0, 2.0, 3.0]), bins=2))[0]["barWidth"] == "100%"
    a, b = _series(histplot([1.0, 2.0, 3.0, 4.0], label=["a", "a", "b", "b"], bins=3))
    assert a["data"] == [[1.5, 1.0], [2.5, 1.0], [3.5, 0.0]] and b["data"] == [[1.5, 0.0], [2.5, 0.0], [3.5, 2.0]]
    assert (a["name"], b["name"]) == ("a", "b") and a["itemStyle"] == {"opacity": 0.8}
    p, q = _series(histplot([1, 2, 3, 4, 5, 1], label=list("ppppqq"), stat="percent", bins=2))
    assert sum(h for _, h in p["data"]) == pytest.approx(100) and sum(h for _, h in q["data"]) == pytest.approx(100)
    dodge = _series(histplot([1, 2, 3, 4], label=list("aabb"), multiple="dodge"))
    assert dodge[0]["barWidth"] == "45%" and dodge[0]["barGap"] == "0"
    stacked = histplot([1, 2, 3, 4], label=list("aabb"), multiple="stack").render()
    assert all(s["stack"] == "total" for s in stacked["series"])
    # Counts never fall below zero: the stacked chart's y axis starts at 0 and its top is left open.
    assert stacked["yAxis"][0]["min"] == 0 and stacked["yAxis"][0].get("max") is None
    layered = histplot([1, 2, 2, 3], bins=2).render()["yAxis"][0]
    assert layered["min"] == 0 and layered["max"] > 3
    assert _series(histplot([0, 1], bins=3))[0]["x_value"] == [0.1667, 0.5, 0.8333]
    missing = _series(histplot([1.0, np.nan, 3.0], bins=2, stat="percent"))[0]
    assert missing["data"] == [[1.5, 50.0], [2.5, 50.0]]
    top = _series(histplot([1, 2], show_label="top"))[0]
    assert top["label"] == {"show": True, "color": "black", "position": "top"}
    assert _series(histplot([1, 2], label="L"))[0]["name"] == "L"
    assert {s["color"] for s in _series(histplot([1, 2, 3], label=list("abc"), color="#000000"))} == {"#000000"}


def test_hist_series_follow_the_labels_first_rows():
    # Labels that come back after others: one series each, in the order of their first row.
    x = [1.0, 2.0, 3.0, 4.0, 1.0, 2.0]
    for label in (list("bbabca"), np.array(list("bbabca")), np.array(list("bbabca"), dtype=object)):
        b, a, c = _series(histplot(x, label=label, bins=2))
        assert (b["name"], a["name"], c["name"]) == ("b", "a", "c")
        assert [h for _, h in b["data"]] == [2.0, 1.0] and [h for _, h in a["data"]] == [1.0, 1.0]
        assert [h for _, h in c["data"]] == [1.0, 0.0]


def test_hist_single_bin_gives_a_chart():
    opts = histplot([1.0, 2.0, 3.0, 4.0], bins=1).render()
    assert opts["series"][0]["data"] == [[2.5, 4.0]]
    assert opts["xAxis"][0]["min"] <= 1.0 and opts["xAxis"][0]["max"] >= 4.0
    constant = histplot([5, 5, 5]).render()  # range widened to [4.5, 5.5]
    assert sum(h for _, h in constant["series"][0]["data"]) == 3


def test_hist_errors():
    with pytest.raises(ValueError, match="^Not support input y with label$"):
        histplot([1, 2], y=[1, 2])
    with pytest.raises(ValueError, match="^Color list length must match unique labels$"):
        histplot([1, 2, 3], label=list("abc"), color=["#000000", "#111111"])
    with pytest.raises(ValueError):
        histplot([1, 2], stat="Count")


# -- bar-stem chart --------------------------------------------------------------------

def test_barstem_bars_and_symmetric_axis():
    opts = barstemplot(["a", "b", "c"], [0.5, -0.2, 0.0]).render()
    neg, pos = opts["series"]
    assert neg["data"] == [[0.0, "a"], [-0.2, "b"], [0.0, "c"]] and neg["color"] == "#1f77b4"
    assert pos["data"] == [[0.5, "a"], [0.0, "b"], [0.0, "c"]] and pos["color"] == "#ff7f0e"
    assert all(s["name"] == "effect" and s["stack"] == "total" and s["x_value"] == ["a", "b", "c"] for s in (neg, pos))
    assert opts["xAxis"][0]["min"] == -opts["xAxis"][0]["max"]
    assert len(opts["yAxis"]) == 1 and opts["yAxis"][0]["data"] == ["a", "b", "c"]
    assert opts["yAxis"][0]["axisLabel"]["width"] == 80


def test_barstem_stems():
    opts = barstemplot(["a", "b", "c"], [0.5, -0.2, 0.0], stem_value=[0.3, -0.1, 0]).render()
    stems = opts["series"][2:]
    assert [s["data"] for s in stems] == [
        [[0, 0], [0, 0]], [[0, 0], [0.3, 0]],
        [[0, 1], [-0.1, 1]], [[0, 1], [0, 1]],
        [[0, 2], [0, 2]], [[0, 2], [0, 2]],
    ]
    assert [s["color"] for s in stems] == ["#27ae60", "#e74c3c"] * 3 and {s["name"] for s in stems} == {"weight"}
    assert (opts["xAxis"][0]["min"], opts["xAxis"][0]["max"]) == (-0.55, 0.55)
    lopsided = barstemplot(["a", "b", "c"], [0.5, -0.2, 0.0], stem_value=[0.3, -0.1, 0], symmetric=False).render()
    assert (lopsided["xAxis"][0]["min"], lopsided["xAxis"][0]["max"]) == (-0.22, 0.55)


def test_barstem_value_texts_and_colours():
    from lumaplot.plot.utils import auto_lim

    opts = barstemplot(["a", "b", "c"], [1.0, 2.0, 3.0], symmetric=False).render()
    assert (opts["xAxis"][0]["min"], opts["xAxis"][0]["max"]) == tuple(auto_lim([1.0, 2.0, 3.0]))
    opts = barstemplot(["a", "b", "c"], [0.5, -0.2, 0.0], value=np.array([0.123456, 2.5, 0.0])).render()
    assert len(opts["yAxis"]) == 2
    assert opts["yAxis"][0]["data"] == ["a", "b", "c"] and opts["yAxis"][1]["data"] == [0.1235, 2.5, 0.0]
    assert opts["yAxis"][1]["axisLabel"]["width"] == 120
    ints = barstemplot(["a", "b", "c"], [0.5, -0.2, 0.0], value=[1, 2, 3]).render()
    assert ints["yAxis"][1]["data"] == [1, 2, 3]
    custom = barstemplot(["a"], [1.0], stem_value=[0.5], pos_color="#2ca02c").render()["series"]
    assert custom[1]["color"] == "#2ca02c" and custom[3]["color"] == "#e74c3c"
