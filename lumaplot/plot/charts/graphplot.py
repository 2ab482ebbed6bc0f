"""Network graph chart of a NetworkX graph."""
from ..container import Figure
from ..src.series import GraphSeries
from .utils import plain_number

__all__ = ["graphplot"]


def graphplot(G, layout=None, edge_size=8, node_size=50):
    """Draw a graph with fixed node positions; "weight" attributes scale sizes.

    Parameters
    ----------
    G : networkx.Graph
        Nodes, edges and their attributes.
    layout : dict, optional
        Node to (x, y) position; by default the circular layout with scale 1.
    edge_size : int
        Edge width, multiplied by the edge's "weight" when it has one.
    node_size : int
        Node symbol size, multiplied by the node's "weight" when it has one.

    Returns
    -------
    Figure
    """
    if layout is None:
        import networkx as nx  # only the default layout needs it

        pos = nx.circular_layout(G, scale=1)
    else:
        pos = layout

    links = []
    for source, target, attrs in G.edges(data=True):
        link = {"source": source, "target": target}
        if "weight" in attrs:
            link["value"] = attrs["weight"]
            link["lineStyle"] = {"width": attrs["weight"] * edge_size}
        else:
            link["lineStyle"] = {"width": edge_size}
        links.append(link)

    nodes = []
    for node, attrs in G.nodes(data=True):
        xy = pos[node]
        item = {"id": str(node), "name": str(node), "label": {"show": "true"},
                "x": plain_number(xy[0]), "y": plain_number(xy[1])}
        if "weight" in attrs:
            item["value"] = attrs["weight"]
            item["symbolSize"] = attrs["weight"] * node_size
        else:
            item["symbolSize"] = node_size
        nodes.append(item)

    series = GraphSeries(
        name_="graph",
        layout="none",
        data=nodes,
        links=links,
        label={"position": "right", "formatter": "{b}"},
        roam=True,
        lineStyle={"color": "source", "curveness": 0.001},
        emphasis={"focus": "adjacency", "lineStyle": {"width": 10}},
    )
    return Figure(series=[series])
