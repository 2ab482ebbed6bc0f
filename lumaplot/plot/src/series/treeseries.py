"""Tree series."""
from .base import SeriesBase, base_names, hidden_axes, series_params
from .property import Property

__all__ = ["TreeSeries"]

_OWN_DEFAULTS = {
    "coordinateSystem": "cartesian2d",
    "left": "12%",
    "top": "12%",
    "right": "12%",
    "bottom": "12%",
    "width": None,
    "height": None,
    "center": None,
    "zoom": 1,
    "layout": "orthogonal",
    "orient": "LR",
    "symbol": "emptyCircle",
    "symbolSize": 7,
    "symbolRotate": None,
    "symbolKeepAspect": None,
    "symbolOffset": [0, 0],
    "edgeShape": "curve",
    "edgeForkPosition": "50%",
    "roam": None,
    "expandAndCollapse": True,
    "initialTreeDepth": 2,
    "leaves": None,
}


class TreeSeries(SeriesBase):
    """One hierarchy drawn as a tree; hides axes and grid, tooltip on mouse movement."""

    _params = series_params(
        base_names(exclude=("color",)) + " " + " ".join(_OWN_DEFAULTS),
        {"type_": "tree", "animationEasing": "cubicOut", **_OWN_DEFAULTS},
    )
    _own = tuple(_OWN_DEFAULTS)

    def get_axis(self) -> dict:
        return hidden_axes()

    def get_property(self) -> Property:
        return Property(grid={"show": False}, tooltip={"trigger_on": "mousemove"})
