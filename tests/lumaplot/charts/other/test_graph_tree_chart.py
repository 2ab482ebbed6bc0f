import json

import networkx as nx
import pytest

import lumaplot as mc
from lumaplot.plot.charts import graphplot, treeplot


# -- network graph --------------------------------------------------------------

def test_graph_defaults_without_weights():
    G = nx.Graph()
    G.add_edges_from([(1, 2), (2, 3)])
    opts = graphplot(G).render()
    s = opts["series"][0]
    assert s["links"] == [{"source": 1, "target": 2, "lineStyle": {"width": 8}},
                          {"source": 2, "target": 3, "lineStyle": {"width": 8}}]
    first = s["data"][0]
    assert list(first) == ["id", "name", "label", "x", "y", "symbolSize"]
    assert (first["id"], first["name"], first["label"], first["symbolSize"]) == ("1", "1", {"show": "true"}, 50)
    assert first["x"] == pytest.approx(1.0) and first["y"] == pytest.approx(0.0, abs=1e-6)
    assert s["layout"] == "none" and s["roam"] is True and s["name"] == "graph"
    assert s["label"] == {"position": "right", "formatter": "{b}"}
    assert s["lineStyle"] == {"color": "source", "curveness": 0.001}
    assert s["emphasis"] == {"focus": "adjacency", "lineStyle": {"width": 10}}
    assert opts["grid"]["show"] is False
    json.dumps(opts)


def test_graph_weights_and_layout():
    G = nx.Graph()
    G.add_node("a", weight=2, color="red")
    G.add_node("b")
    G.add_edge("a", "b", weight=0.5, kind="x")
    s = graphplot(G, layout={"a": (0, 1), "b": (2, 3)}, node_size=10).series[0]
    assert s.links == [{"source": "a", "target": "b", "value": 0.5, "lineStyle": {"width": 4.0}}]
    assert s.data[0] == {"id": "a", "name": "a", "label": {"show": "true"}, "x": 0, "y": 1,
                         "value": 2, "symbolSize": 20}
    assert s.data[1]["symbolSize"] == 10 and "value" not in s.data[1]
    with pytest.raises(KeyError):
        graphplot(G, layout={"a": (0, 1)})


# -- tree diagram ---------------------------------------------------------------

def _layout(fig):
    return [(s.top, s.bottom, s.initialTreeDepth) for s in fig.series]


@pytest.mark.parametrize("n, layout", [
    (1, [("15%", "10%", 2)]),
    (2, [("15%", "48%", 2), ("62%", "1%", 2)]),
    (3, [("15%", "60%", 1), ("45%", "30%", 1), ("75%", "0%", 1)]),
    (4, [("15%", "67%", 1), ("36%", "46%", 1), ("57%", "25%", 1), ("78%", "4%", 1)]),
])
def test_tree_layouts(n, layout):
    fig = treeplot([{"name": str(k)} for k in range(n)])
    assert _layout(fig) == layout
    assert [s.name for s in fig.series] == [f"tree: {k}" for k in range(n)]
    assert (fig.legend is None) == (n == 1)


def test_tree_many_single_and_styles():
    fig = treeplot([{"name": "r"}] * 8, orient="vertical", edge_shape="polyline")
    assert _layout(fig)[-1] == ("85%", "6%", 0)
    legend = fig.render()["legend"]
    legend = legend[0] if isinstance(legend, list) else legend
    assert legend["orient"] == "horizontal"
    one = treeplot({"name": "r", "children": [{"name": "c"}]}).render()
    assert one["legend"] is None and len(one["series"]) == 1
    s = one["series"][0]
    assert s["data"] == [{"name": "r", "children": [{"name": "c"}]}] and s["name"] == "tree: 0"
    assert (s["left"], s["right"], s["symbolSize"], s["edgeShape"]) == ("15%", "15%", 7, "curve")
    assert s["label"]["fontSize"] == 9 and s["leaves"]["label"]["position"] == "right"
    assert s["emphasis"] == {"focus": "descendant"} and s["expandAndCollapse"] is True
    assert (s["animationDuration"], s["animationDurationUpdate"]) == (550, 750)
    assert one["grid"]["show"] is False
    json.dumps(one)
    s0, s1 = fig.series[:2]
    s0.label["fontSize"] = 20
    assert s1.label["fontSize"] == 9 and s0.leaves is not s1.leaves
    assert len(treeplot(({"name": "a"}, {"name": "b"})).series) == 1
    with pytest.raises(ZeroDivisionError):
        treeplot([])


def test_exported():
    assert mc.graphplot is graphplot and mc.treeplot is treeplot
