"""Network-graph series."""
from .base import ALL_BASE_NAMES, SeriesBase, hidden_axes, series_params
from .property import Property

__all__ = ["GraphSeries"]

_OWN_DEFAULTS = {
    "geoIndex": None,
    "coordinateSystem": None,
    "calendarIndex": None,
    "symbol": "circle",
    "symbolSize": 10,
    "symbolRotate": None,
    "symbolKeepAspect": None,
    "symbolOffset": [0, 0],
    "center": None,
    "zoom": 1,
    "layout": "none",
    "circular": None,
    "force": None,
    "roam": None,
    "scaleLimit": None,
    "nodeScaleRatio": 0.6,
    "draggable": None,
    "edgeLabel": None,
    "categories": None,
    "autoCurveness": None,
    "nodes": None,
    "links": None,
    "edges": None,
    "left": "center",
    "top": "middle",
    "right": "auto",
    "bottom": "auto",
    "width": "auto",
    "height": "auto",
}


class GraphSeries(SeriesBase):
    """Nodes and links; hides the cartesian axes and the grid."""

    _params = series_params(
        ALL_BASE_NAMES + " " + " ".join(_OWN_DEFAULTS),
        {"type_": "graph", "animationEasing": "cubicOut", **_OWN_DEFAULTS},
    )
    _own = tuple(_OWN_DEFAULTS)

    def get_axis(self) -> dict:
        return hidden_axes()

    def get_property(self) -> Property:
        return Property(grid={"show": False})
