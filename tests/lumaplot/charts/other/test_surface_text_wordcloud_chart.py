import json

import numpy as np
import pandas as pd
import pytest

import lumaplot as mc
from lumaplot.plot.charts import surface3Dplot, text, wordcloud


# -- surface --------------------------------------------------------------------

def test_surface():
    rows = [[0, 0, 1], [0, 1, 2], [1, 0, 3], [1, 1, 4]]
    fig = surface3Dplot(rows)
    s = fig.render()["series"][0]
    assert (s["type"], s["name"], s["data"], s["silent"]) == ("surface", "surface", rows, False)
    assert fig.series[0].coordinateSystem == "cartesian3D" and "zAxis3D" in fig.render()
    assert surface3Dplot(np.array(rows, dtype=float), silent=True).series[0].silent is True
    json.dumps(fig.render())
    with pytest.raises(Exception):
        surface3Dplot([1, 2, 3])


# -- text labels ----------------------------------------------------------------

def test_text_items_and_axes_over_every_point():
    fig = text([1, 2, 3], [4, 5, 6], ["a", "b", "c"], color="#123456", fontsize=[10, 12, 14])
    s = fig.series[0]
    assert s.data == [
        {"value": [1, 4], "label": {"show": True, "formatter": "a", "color": "#123456", "fontSize": 10}},
        {"value": [2, 5], "label": {"show": True, "formatter": "b", "color": "#123456", "fontSize": 12}},
        {"value": [3, 6], "label": {"show": True, "formatter": "c", "color": "#123456", "fontSize": 14}},
    ]
    assert (s.type, s.silent, s.symbolSize, s.is_text) == ("scatter", True, 0, True)
    # The axes hold every point, not only the first.
    opts = fig.render()
    x_axis, y_axis = opts["xAxis"][0], opts["yAxis"][0]
    assert x_axis["type"] == "value" and y_axis["type"] == "value"
    assert x_axis["min"] < 1 and x_axis["max"] > 3 and y_axis["min"] < 4 and y_axis["max"] > 6
    json.dumps(opts)


def test_text_colours_numbers_dates_and_grids():
    items = text(np.array([[1, 2], [3, 4]]), np.array([[5, 6], [7, 8]]), [9, 8, 7, 6],
                 color=["r", "g", "b", "k"], fontsize=9).series[0].data
    assert [i["value"] for i in items] == [[1, 5], [2, 6], [3, 7], [4, 8]]
    assert [i["label"]["color"] for i in items] == ["r", "g", "b", "k"]
    assert items[0]["label"]["formatter"] == 9 and type(items[0]["label"]["formatter"]) is int
    assert items[0]["label"]["fontSize"] == 9
    fig = text(pd.Series(pd.to_datetime(["2024-01-02", "2024-01-03"])), [1, 2], ["a", "b"])
    assert fig.series[0].data[0]["value"] == ["2024-01-02", 1]
    assert fig.render()["xAxis"][0]["type"] == "category"


@pytest.mark.parametrize("args, kwargs, error", [
    (([1, 2], [1], ["a", "b"]), {}, ValueError),
    (([1, 2], [1, 2], ["a"]), {}, IndexError),
    (([1, 2], [1, 2], ["a", "b"]), {"color": ["r"]}, IndexError),
    (([], [], []), {}, IndexError),
])
def test_text_failures(args, kwargs, error):
    with pytest.raises(error):
        text(*args, **kwargs)


# -- word cloud -----------------------------------------------------------------

def test_wordcloud_items_changed_in_place():
    data = [{"name": "a", "value": "3", "textStyle": {"fontWeight": "bold"}}, {"name": "b", "value": 2}]
    fig = wordcloud(data)
    assert data == [{"name": "a", "value": 3.0, "textStyle": {"fontWeight": "bold"}}, {"name": "b", "value": 2.0}]
    assert type(data[1]["value"]) is float and fig.series[0].data[0] is data[0]
    s = fig.render()["series"][0]
    assert (s["type"], s["shape"], s["sizeRange"], s["left"], s["bottom"]) == ("wordCloud", "circle", [20, 80], "5%", "5%")
    assert s["emphasis"] == {"focus": "self", "textStyle": {"textShadowBlur": 10, "textShadowColor": "#333"}}
    assert (s["rotationRange"], s["rotationStep"], s["gridSize"]) == ([-90, 90], 45, 8)
    json.dumps(fig.render())
    wordcloud(data, color=["red", "blue"], shape="diamond", size_range=[5, 9])
    assert [d["textStyle"] for d in data] == [{"color": "red"}, {"color": "blue"}]


def test_wordcloud_empty_and_failures():
    fig = wordcloud([])
    assert len(fig.series) == 1 and fig.series[0].data == []
    items = [{"name": "a", "value": 1}, {"name": "b", "value": 2}]
    with pytest.raises(IndexError):
        wordcloud(items, color=["red"])
    assert items[0] == {"name": "a", "value": 1.0, "textStyle": {"color": "red"}}
    with pytest.raises(KeyError):
        wordcloud([{"name": "a"}])
    with pytest.raises(ValueError):
        wordcloud([{"name": "a", "value": "many"}])


def test_exported():
    assert (mc.surface3Dplot, mc.text, mc.wordcloud) == (surface3Dplot, text, wordcloud)
