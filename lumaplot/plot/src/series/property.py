"""The component suggestions that a series hands to its figure."""

__all__ = ["Property"]

_FIELDS = (
    "title", "grid", "legend", "yAxis", "xAxis", "visualmap", "toolbox", "tooltip",
    "brush", "dataZoom", "event", "graphic", "radar", "animation", "figsize",
)


class Property:
    """Record of component suggestions; the figure reads ``grid``, ``tooltip`` and ``visualmap``.

    Each field is None or a dictionary of keyword arguments of the figure's
    setter for that component.
    """

    def __init__(self, title=None, grid=None, legend=None, yAxis=None, xAxis=None,
                 visualmap=None, toolbox=None, tooltip=None, brush=None, dataZoom=None,
                 event=None, graphic=None, radar=None, animation=None, figsize=None):
        self.title = title
        self.grid = grid
        self.legend = legend
        self.yAxis = yAxis
        self.xAxis = xAxis
        self.visualmap = visualmap
        self.toolbox = toolbox
        self.tooltip = tooltip
        self.brush = brush
        self.dataZoom = dataZoom
        self.event = event
        self.graphic = graphic
        self.radar = radar
        self.animation = animation
        self.figsize = figsize

    def __repr__(self):
        inner = ", ".join(f"{k}={getattr(self, k)!r}" for k in _FIELDS if getattr(self, k) is not None)
        return f"Property({inner})"
