"""Surface series of a 3-D figure."""
from .base import (
    SeriesBase,
    auto_lim,
    column,
    is_numeric,
    is_text,
    series_params,
    sorted_distinct,
    object_table,
)

__all__ = ["Surface3DSeries"]


class Surface3DSeries(SeriesBase):
    """A surface given as coordinate rows [x, y, z]."""

    _params = series_params(
        "type_ id_ name_ coordinateSystem grid3DIndex parametric wireframe equation "
        "parametricEquation itemStyle data shading realisticMaterial lambertMaterial "
        "colorMaterial zlevel silent animation animationDurationUpdate animationEasingUpdate",
        {
            "type_": "surface",
            "coordinateSystem": "cartesian3D",
            "grid3DIndex": None,
            "parametric": None,
            "wireframe": None,
            "equation": None,
            "parametricEquation": None,
            "shading": None,
            "realisticMaterial": None,
            "lambertMaterial": None,
            "colorMaterial": None,
            "zlevel": -10,
            "animationDurationUpdate": 500,
        },
    )
    # itemStyle, data and the two update settings are common keys: writing
    # them again keeps the places the base gave them.
    _own = tuple(
        "grid3DIndex coordinateSystem parametric wireframe equation parametricEquation "
        "itemStyle data shading realisticMaterial lambertMaterial colorMaterial "
        "animationDurationUpdate animationEasingUpdate".split()
    )

    @staticmethod
    def _suggest(col, axis_type) -> dict:
        if axis_type == "category":
            return {"axis_type": "category", "data": sorted_distinct(col)}
        return {"axis_type": "value", "lim": auto_lim(col)}

    def get_axis(self) -> dict:
        """"x", "y" and, for rows of more than two coordinates, "z"; limits at their own precision."""
        rows = object_table(self.data)
        out = {}
        for dim, k in (("x", 0), ("y", 1)):
            col = column(rows, k)
            out[dim] = self._suggest(col, "value" if is_numeric(col) else "category")
        if rows.shape[1] > 2:
            col = column(rows, 2)
            out["z"] = self._suggest(col, "category" if is_text(col) else "value")
        return out
