"""3-D line series."""
from .base import SeriesBase, column, is_numeric, is_text, series_params, object_table

__all__ = ["Line3DSeries"]


def _labels(col) -> list:
    # Category labels for the figure's merge, which needs a list there;
    # cells that cannot be ordered keep their order of first appearance.
    cells = col.tolist()
    try:
        return sorted(set(cells))
    except TypeError:
        return list(dict.fromkeys(cells))


class Line3DSeries(SeriesBase):
    """Line of a 3-D figure; its axis suggestions carry axis types only."""

    _params = series_params(
        "type_ id_ name_ coordinateSystem grid3DIndex lineStyle data zlevel silent animation "
        "animationDurationUpdate animationEasingUpdate color",
        {
            "type_": "line3D",
            "coordinateSystem": "cartesian3D",
            "grid3DIndex": None,
            "zlevel": -10,
            "animationDurationUpdate": 500,
        },
    )
    _own = ("grid3DIndex", "coordinateSystem")

    @staticmethod
    def _suggest(col, axis_type) -> dict:
        if axis_type == "category":
            return {"axis_type": "category", "data": _labels(col)}
        return {"axis_type": "value", "data": None}

    def get_axis(self) -> dict:
        """"x", "y" and, for points of exactly three coordinates, "z".

        A value suggestion carries no limits (the line adds nothing to the
        merged range); a category suggestion carries its labels.
        """
        rows = object_table([point["value"] for point in self.data])
        out = {}
        for dim, k in (("x", 0), ("y", 1)):
            col = column(rows, k)
            out[dim] = self._suggest(col, "value" if is_numeric(col) else "category")
        if rows.shape[1] == 3:
            col = column(rows, 2)
            out["z"] = self._suggest(col, "category" if is_text(col) else "value")
        return out
