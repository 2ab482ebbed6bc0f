"""Collapsible tree diagrams, one band per hierarchy."""
from ..container import Figure
from ..src.series import TreeSeries

__all__ = ["treeplot"]


def _label_style():
    return {"position": "left", "verticalAlign": "middle", "align": "right", "fontSize": 9,
            "color": "black", "backgroundColor": "transparent", "borderWidth": 0.3,
            "borderColor": "black", "padding": 2}


def _leaves_style():
    return {"label": {"position": "right", "verticalAlign": "middle", "align": "left"}}


def treeplot(tree_diagram, orient="horizontal", edge_shape="curve"):
    """Draw one or several hierarchies stacked in one figure.

    Parameters
    ----------
    tree_diagram : dict or list of dict
        Root node records ("name", "value", "children", ...); anything that
        is not a list is one tree.
    orient : str
        Layout direction of every tree.
    edge_shape : {"curve", "polyline"}
        Shape of the edges.

    Returns
    -------
    Figure
    """
    if not isinstance(tree_diagram, list):
        tree_diagram = [tree_diagram]
    n = len(tree_diagram)
    left = right = "15%"
    interval = int(10 / (n - 1)) if n > 1 else 0
    arange = int(75 / n)
    if n < 3:
        depth = 2
    elif n < 5:
        depth = 1
    else:
        depth = 0

    series = []
    for idx, tree in enumerate(tree_diagram):
        top = 15 + (arange + interval) * idx
        bottom = 85 - (arange + (arange + interval) * idx)
        series.append(TreeSeries(
            data=[tree],
            top=f"{top}%",
            left=left,
            right=right,
            bottom=f"{bottom}%",
            symbolSize=7,
            name_=f"tree: {idx}",
            initialTreeDepth=depth,
            label=_label_style(),
            edgeShape=edge_shape,
            orient=orient,
            leaves=_leaves_style(),
            emphasis={"focus": "descendant"},
            expandAndCollapse=True,
            animationDuration=550,
            animationDurationUpdate=750,
        ))

    fig = Figure(series=series)
    if len(series) > 1:
        fig.set_legend(orient="horizontal")
    return fig
