import json

import numpy as np
import pytest

import lumaplot as mc
from lumaplot.calculation.utils import Jitter
from lumaplot.plot.charts import scatter3Dplot
from lumaplot.plot.charts.scatter3Dplot import _get_label_pos
from lumaplot.plot.utils import auto_lim


def _names(fig):
    return [s.name for s in fig.series]


def test_single_unnamed_group_and_json():
    fig = scatter3Dplot([3, 1, 2], [1, 2, 3], [0, 0, 1])
    assert len(fig.series) == 1 and fig.series[0].name is None
    s = fig.series[0]
    assert [item["value"] for item in s.data] == [[1, 2, 0], [2, 3, 1], [3, 1, 0]]
    assert s.data[0]["itemStyle"] == {"opacity": 1.0}
    assert (s.silent, s.legendHoverLink, s.symbolSize, s.emphasis) == (False, False, 10, {"label": {"show": False}})
    assert fig.meta_info == {"lim_x": auto_lim(np.array([3, 1, 2])), "lim_y": auto_lim(np.array([1, 2, 3])),
                             "lim_z": auto_lim(np.array([0, 0, 1]))}
    opts = fig.render()
    assert "name" not in opts["series"][0] and "xAxis3D" in opts
    json.dumps(opts)
    assert _names(scatter3Dplot([1, 2], [1, 2], [1, 2], label="a")) == ["a"]


def test_label_order_colours_and_opacity():
    fig = scatter3Dplot([1, 2, 3, 4], [0, 0, 0, 0], [0, 0, 0, 0], label=[2, 1, 2, 1],
                        opacity=[0.2, 0.4, 0.6, 0.8])
    assert _names(fig) == ["2", "1"]
    assert [i["itemStyle"]["opacity"] for i in fig.series[0].data] == [0.2, 0.6]
    assert [i["itemStyle"]["opacity"] for i in fig.series[1].data] == [0.4, 0.8]
    assert [s.color for s in fig.series] == [None, None]
    fig = scatter3Dplot([1, 2, 3], [0, 0, 0], [0, 0, 0], label=[2, 1, 2], label_order=[1, 2],
                        color=["#a", "#b"], opacity=1)
    assert _names(fig) == ["1", "2"] and [s.color for s in fig.series] == ["#a", "#b"]
    assert fig.series[0].data[0]["itemStyle"] == {"opacity": 1.0}
    assert [s.color for s in scatter3Dplot([1, 2], [0, 0], [0, 0], label=["a", "b"], color="red").series] == ["red", "red"]
    palette = [s.color for s in scatter3Dplot([1, 2], [0, 0], [0, 0], label=["a", "b"], color="").series]
    assert palette == ["#1f77b4", "#ff7f0e"]


@pytest.mark.parametrize("kwargs, message", [
    ({"label": ["a", "b"], "label_order": ["a", "c"]}, "value of label_order should be match to label value"),
    ({"label": ["a", "b"], "color": ["#1"]}, "Color list length must match unique labels"),
])
def test_errors(kwargs, message):
    with pytest.raises(ValueError, match=message):
        scatter3Dplot([1, 2], [1, 2], [1, 2], **kwargs)


def test_label_order_of_a_group_removed_by_sampling():
    n = 2000
    label = np.array(["a"] * n)
    label[0] = "rare"

    class FirstRows:
        def sample(self, data):
            return data[1:150]

    with pytest.raises(ValueError, match="value of label_order should be match to label value"):
        scatter3Dplot(np.arange(n), np.arange(n), np.arange(n), label=label,
                      label_order=["a", "rare"], sampling=FirstRows())


@pytest.mark.parametrize("n, kept", [(80, 80), (3000, 300), (20000, 500)])
def test_default_sampling(n, kept):
    data = np.arange(n, dtype=float)
    s = scatter3Dplot(data, data, data, sampling=True).series[0]
    assert len(s.data) == kept and s.silent is False
    np.random.seed(0)
    expected = np.sort(np.random.choice(n, kept, replace=False)) if n > 100 else np.arange(n)
    assert [item["value"][0] for item in s.data] == expected.astype(float).tolist()


@pytest.mark.parametrize("n, silent", [(5000, False), (5001, True)])
def test_silent_above_5000_points(n, silent):
    data = np.arange(n, dtype=float)
    assert scatter3Dplot(data, data, data).series[0].silent is silent


def test_tooltip_and_colour_values():
    fig = scatter3Dplot([2, 1], [3, 4], [5, 6], custom_tooltip=['say "hi"', "`x`"],
                        samples_color=[0.5, 0.25])
    assert [i["value"] for i in fig.series[0].data] == [["1", "4", "6", "'x'", "0.25"],
                                                       ["2", "3", "5", "say 'hi'", "0.5"]]
    opts = fig.render()
    assert (opts["visualMap"]["min"], opts["visualMap"]["max"]) == (0.25, 0.5)
    assert opts["tooltip"]["custom_tooltip"] is True
    fig = scatter3Dplot([2, 1], [3, 4], [5, 6], samples_color=[0.5, 0.25])
    assert [i["value"] for i in fig.series[0].data] == [[1.0, 4.0, 6.0, 0.25], [2.0, 3.0, 5.0, 0.5]]
    assert (fig.render()["tooltip"] or {}).get("custom_tooltip") is None


def test_quote_clean_up_only_with_show_label():
    label = ['a"b', "c`d", 'a"b']
    x = [0.0, 10.0, 1.0]
    assert _names(scatter3Dplot(x, x, x, label=label)) == ['a"b', "c`d"]
    fig = scatter3Dplot(x, x, x, label=label, show_label=True)
    assert _names(fig) == ["a'b"] * 3 + ["c'd"] * 3
    assert fig.series[1].label == {"show": True, "formatter": "a'b", "fontSize": 12, "width": 200,
                                   "overflow": "break"}
    with pytest.raises(ValueError, match="value of label_order"):
        scatter3Dplot(x, x, x, label=label, show_label=True, label_order=['a"b', "c`d"])


def test_group_labels_and_leader_lines():
    x = np.array([0.0, 1.0, 10.0, 11.0])
    y = np.array([0.0, 0.0, 0.0, 0.0])
    z = np.array([0.0, 0.0, 0.0, 0.0])
    fig = scatter3Dplot(x, y, z, label=["a", "a", "b", "b"], show_label=True, label_distance_ratio=1)
    types = [s.type for s in fig.series]
    assert types == ["scatter3D", "scatter3D", "line3D"] * 2
    meta = fig.meta_info
    assert list(meta) == ["lim_x", "lim_y", "lim_z", "mean_x", "mean_y", "mean_z", "mean_dist"]
    assert (meta["mean_x"], meta["mean_dist"]) == (5.5, 5.0)
    # One "mean_dist" away from each group centroid, on the far side of the overall centroid.
    assert fig.series[1].data == [{"value": [-4.5, 0.0, 0.0]}]
    assert fig.series[2].data == [{"value": [-4.5, 0.0, 0.0]}, {"value": [0.5, 0.0, 0.0]}]
    assert fig.series[5].data[1] == {"value": [10.5, 0.0, 0.0]}
    assert fig.series[1].symbolSize == 1 and fig.series[1].silent is None
    json.dumps(fig.render())


def test_label_position_search():
    meta = {"mean_x": 0.0, "mean_y": 0.0, "mean_z": 0.0, "mean_dist": 0.5,
            "lim_x": (-1, 1.2), "lim_y": (-1, 1), "lim_z": (-1, 1)}
    one = [np.array([1.0]), np.array([0.0]), np.array([0.0])]
    # x leaves the box first at r = 0.45 (r = 0.4 lands on the limit, which is inside).
    assert _get_label_pos(*one, meta, None) == (1.225, 0.0, 0.0)
    assert _get_label_pos(*one, meta, 2) == (2.0, 0.0, 0.0)
    diag = [np.array([1.0]), np.array([1.0]), np.array([1.0])]
    meta_diag = dict(meta, mean_dist=3 ** 0.5, lim_x=(-1, 1))
    # All three leave together: the search runs to its last step.
    assert _get_label_pos(*diag, meta_diag, None) == pytest.approx((2.95, 2.95, 2.95))
    centred = [np.array([0.0]), np.array([0.0]), np.array([0.0])]
    assert _get_label_pos(*centred, dict(meta, mean_dist=0.0), None) == (0.0, 0.0, 0.0)
    single = scatter3Dplot([1.0, 2.0], [1.0, 2.0], [1.0, 2.0], show_label=True)
    assert single.series[1].data == [{"value": [1.5, 1.5, 1.5]}]
    json.dumps(single.render(), allow_nan=False)


def test_jitter_before_sampling():
    x = np.array([1.0, 2.0, 0.0])
    fig = scatter3Dplot(x, x, x, jitter_x=Jitter(width=0.5, seed=1))
    u = np.random.default_rng(1).uniform(-0.5, 0.5, 3)
    assert sorted(i["value"][0] for i in fig.series[0].data) == sorted((x + u * x * 0.5).tolist())
    assert 0.0 in [i["value"][0] for i in fig.series[0].data]


def test_exported():
    assert mc.scatter3Dplot is scatter3Dplot
