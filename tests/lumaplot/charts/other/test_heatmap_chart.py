import json
import math

import numpy as np
import pytest

import lumaplot as mc
from lumaplot.plot.charts import heatmap
from lumaplot.calculation.utils import hierarchical_heatmap


def _serie(fig):
    return fig.series[0]


def test_items_row_major_bounds_and_axes():
    fig = heatmap([[1, 2, 3], [4, 5, 6]], row_names=["a", "b"], col_names=["x", "y", "z"])
    s = _serie(fig)
    assert s.data == [[0, 0, 1], [0, 1, 2], [0, 2, 3], [1, 0, 4], [1, 1, 5], [1, 2, 6]]
    assert all(type(v) is int for item in s.data for v in item)
    assert (s.name, s.colsize, s.map_range) == ("heatmap", 1, (1, 6))
    assert s.label == {"show": False, "fontSize": 12} and list(s.label) == ["show", "fontSize"]
    assert s.hierarchical_sorted_idx is None and s.extent is None
    opts = fig.render()
    assert opts["xAxis"][0]["data"] == ["a", "b"] and opts["yAxis"][0]["data"] == ["x", "y", "z"]
    assert opts["yAxis"][0]["inverse"] is True and opts["xAxis"][0]["type"] == "category"
    assert opts["xAxis"][0]["splitArea"]["show"] is False
    vm = opts["visualMap"]
    assert (vm["min"], vm["max"], vm["calculable"], vm["orient"]) == (1, 6, True, "vertical")
    assert (vm["type"], vm["top"], vm["left"]) == ("continuous", "10%", "auto")
    json.dumps(opts)


def test_given_bound_kept_and_nan_cells():
    s = _serie(heatmap(np.array([[np.nan, 0.5], [2.0, -1.0]]), map_min=0))
    assert s.map_range == (0, 2.0)
    assert math.isnan(s.data[0][2]) and s.data[1:] == [[0, 1, 0.5], [1, 0, 2.0], [1, 1, -1.0]]
    s = _serie(heatmap([[1.0, 2.0]], map_max=1.5, show_label=True, visualmap_type="piecewise"))
    assert s.map_range == (1.0, 1.5) and s.label["show"] is True
    assert s.visualmap_type == "piecewise"


def test_clustermap_reorders_rows_and_columns_and_names_follow():
    data = np.array([[1.0, 0.1, 0.9, 0.2],
                     [0.1, 1.0, 0.2, 0.8],
                     [0.9, 0.2, 1.0, 0.1],
                     [0.2, 0.8, 0.1, 1.0]])
    names = ["a", "b", "c", "d"]
    fig = heatmap(data, clustermap=True, row_names=names, col_names=names)
    s = _serie(fig)
    idx = hierarchical_heatmap(data).tolist()
    assert s.hierarchical_sorted_idx == idx and sorted(idx) == [0, 1, 2, 3]
    assert s.row_names == names and s.col_names == names
    drawn = data[idx][:, idx]
    assert [item[2] for item in s.data] == drawn.ravel().tolist()
    opts = fig.render()
    assert opts["xAxis"][0]["data"] == [names[k] for k in idx]
    assert opts["yAxis"][0]["data"] == [names[k] for k in idx]


def test_extent_labels_with_clustering():
    data = np.arange(36, dtype=float).reshape(6, 6)
    data[0, 0] = 50.0
    fig = heatmap(data, extent=[0, 1, -1, 0], clustermap=True, row_names=list("abcdef"))
    assert _serie(fig).hierarchical_sorted_idx is not None
    x, y = fig.render()["xAxis"][0], fig.render()["yAxis"][0]
    assert x["data"] == [0.0, 0.2, 0.4, 0.6, 0.8, 1.0]
    assert y["data"] == [-1.0, -0.8, -0.6, -0.4, -0.2, 0.0] and y["inverse"] is True
    assert x["axisLabel"]["interval"] == 1


@pytest.mark.parametrize("data, error", [
    (np.array([1.0, 2.0]), ValueError),
    (np.zeros((2, 2, 2)), ValueError),
    (np.zeros((0, 3)), ValueError),
])
def test_unsuitable_matrices_fail(data, error):
    with pytest.raises(error):
        heatmap(data)


def test_exported_by_package():
    assert mc.heatmap is heatmap
