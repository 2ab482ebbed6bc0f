"""3-D scatter series."""
from .base import (
    SeriesBase,
    auto_lim,
    column,
    is_numeric,
    series_params,
    sorted_distinct,
    object_table,
)

__all__ = ["Scatter3DSeries"]


class Scatter3DSeries(SeriesBase):
    """Points of a 3-D figure; the coordinates are the "value" entries of the data points."""

    _params = series_params(
        "type_ id_ name_ colorBy coordinateSystem xAxisIndex yAxisIndex polarIndex "
        "legendHoverLink stack stackStrategy cursor clip label labelLine labelLayout itemStyle "
        "lineStyle areaStyle emphasis blur select selectedMode sampling dimensions encode "
        "seriesLayoutBy datasetIndex dataGroupId data markPoint markLine markArea zlevel z "
        "silent animation animationThreshold animationDuration animationEasing animationDelay "
        "animationDurationUpdate animationEasingUpdate animationDelayUpdate universalTransition "
        "tooltip grid3DIndex geo3DIndex globeIndex blendMode symbol symbolSize symbolRotate "
        "symbolKeepAspect symbolOffset large largeThreshold progressive progressiveThreshold "
        "color",
        {
            "type_": "scatter3D",
            "animationEasing": "cubicOut",
            "coordinateSystem": None,
            "grid3DIndex": None,
            "geo3DIndex": None,
            "globeIndex": None,
            "blendMode": "source-over",
            "symbol": "circle",
            "symbolSize": 10,
            "symbolRotate": None,
            "symbolKeepAspect": None,
            "symbolOffset": [0, 0],
            "large": None,
            "largeThreshold": 2000,
            "progressive": 400,
            "progressiveThreshold": 3000,
        },
    )
    _own = tuple(
        "grid3DIndex geo3DIndex globeIndex blendMode coordinateSystem symbol symbolSize "
        "symbolRotate symbolKeepAspect symbolOffset large largeThreshold progressive "
        "progressiveThreshold".split()
    )

    @staticmethod
    def _suggest(col) -> dict:
        if is_numeric(col):
            return {"axis_type": "value", "lim": auto_lim(col, round_num=4)}
        return {"axis_type": "category", "data": sorted_distinct(col)}

    def get_axis(self) -> dict:
        """"x", "y" and, for points with more than two coordinates, "z"."""
        rows = object_table([point["value"] for point in self.data])
        out = {"x": self._suggest(column(rows, 0)), "y": self._suggest(column(rows, 1))}
        if rows.shape[1] > 2:
            out["z"] = self._suggest(column(rows, 2))
        return out
