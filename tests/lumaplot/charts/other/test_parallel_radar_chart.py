import json

import numpy as np
import pandas as pd
import pytest

import lumaplot as mc
from lumaplot.plot.charts import parallel, radarplot


# -- parallel coordinates -------------------------------------------------------

def test_parallel_limits_items_and_axes():
    axes = [{"dim": 0, "name": "a", "type": "value"},
            {"dim": 1, "name": "b", "type": "category", "data": ["u", "v"]},
            {"dim": 2, "name": "c"}]
    data = np.array([[1, 0, 0.0], [3, 1, 10.0]], dtype=object)
    fig = parallel(data, axes, labels=["p", "q"])
    assert (axes[0]["min"], axes[0]["max"]) == (0.8, 3.2)
    assert (axes[2]["min"], axes[2]["max"]) == (-1.0, 11.0)
    assert axes[1] == {"dim": 1, "name": "b", "type": "category", "data": ["u", "v"]}
    opts = fig.render()
    assert opts["parallelAxis"] == axes and fig.parallelAxis is axes
    assert opts["xAxis"] == [] and opts["yAxis"] == []
    s = opts["series"][0]
    assert s["data"] == [{"name": "p", "value": [1, 0, 0.0]}, {"name": "q", "value": [3, 1, 10.0]}]
    assert list(s["data"][0]) == ["name", "value"]
    assert s["emphasis"] == {"disabled": False, "lineStyle": {"color": "red"}}
    assert s["lineStyle"] == {"width": 2} and s["type"] == "parallel"
    assert (s["coordinateSystem"], s["inactiveOpacity"], s["progressive"]) == ("parallel", 0.05, 500)
    json.dumps(opts)


def test_parallel_without_labels_no_emphasis_and_second_call():
    axes = [{"dim": 0}, {"dim": 1}, {"dim": 2, "name": "extra"}]
    s = parallel([[1, 0], [3, 10]], axes, emphasis=False).series[0]
    assert s.data == [{"value": [1, 0]}, {"value": [3, 10]}]
    assert s.emphasis == {"disabled": True, "lineStyle": {"color": "red"}}
    assert "min" not in axes[2]
    parallel(pd.DataFrame({"a": [0.0, 10.0]}).values, axes)
    assert (axes[0]["min"], axes[0]["max"]) == (-1.0, 11.0)


@pytest.mark.parametrize("data, axes, labels", [
    ([[1, 2], [3, 4]], [{"dim": 0}], None),
    ([[1, 2], [3, 4]], [{"dim": 0}, {"dim": 1}], ["only one"]),
    ([1, 2, 3], [{"dim": 0}], None),
])
def test_parallel_index_errors(data, axes, labels):
    with pytest.raises(IndexError):
        parallel(data, axes, labels=labels)


# -- radar ----------------------------------------------------------------------

def test_radar_order_spokes_and_reordering():
    x = ["u", "v", "w", "w", "u", "v", "z"]
    y = [1, 2, 3, 30, 10, 20, 99]
    label = ["b", "b", "b", "a", "a", "a", "a"]
    fig = radarplot(pd.Series(x), y, label)
    opts = fig.render()
    assert opts["radar"] == {"indicator": [{"name": "u"}, {"name": "v"}, {"name": "w"}]}
    items = opts["series"][0]["data"]
    assert items == [{"name": "b", "value": [1, 2, 3], "lineStyle": {}},
                     {"name": "a", "value": [10, 20, 30], "lineStyle": {}}]
    assert list(items[0]) == ["name", "value", "lineStyle"]
    s = opts["series"][0]
    assert (s["type"], s["colorBy"], s["symbol"], s["symbolSize"]) == ("radar", "data", "circle", 4)
    assert opts["xAxis"][0]["show"] is False
    json.dumps(opts)


def test_radar_duplicate_spoke_and_colours():
    items = radarplot(["u", "u", "u", "v"], [1, 5, 7, 8], ["a", "a", "b", "b"],
                      color=["#111", "#222"]).series[0].data
    assert items[0]["value"] == [1, 1] and items[1]["value"] == [7, 7]
    assert [i["lineStyle"] for i in items] == [{"color": "#111"}, {"color": "#222"}]


@pytest.mark.parametrize("x, y, label, color", [
    (["u", "v", "u"], [1, 2, 3], ["a", "a", "b"], None),
    (["u", "u"], [1, 2], ["a", "b"], ["#111"]),
])
def test_radar_index_errors(x, y, label, color):
    with pytest.raises(IndexError):
        radarplot(x, y, label, color=color)


def test_exported():
    assert mc.parallel is parallel and mc.radarplot is radarplot
