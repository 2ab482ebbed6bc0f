"""Line series."""
import weakref

from .base import (
    SeriesBase,
    auto_lim,
    column,
    first_appearance,
    is_numeric,
    series_params,
    sorted_distinct,
    object_table,
)
from .property import Property

__all__ = ["LineSeries"]

# Typed x and y columns of a series' rows, handed over by the chart function that has just made
# the rows from those arrays; read once, by the first axis suggestion, while the rows are still
# the ones made (reading them back cell by cell costs more than the rest of a small chart).
_made_from = weakref.WeakKeyDictionary()


def hand_over_columns(serie, xs, ys):
    """Let the first axis suggestion of ``serie`` read its rows' columns from ``xs`` and ``ys``."""
    _made_from[serie] = (serie.data, xs, ys)


def drop_columns(serie):
    _made_from.pop(serie, None)


class LineSeries(SeriesBase):
    """Points joined by a line on a 2-D cartesian grid.

    ``xlim``/``ylim`` fix value-axis limits, ``sorted_axis`` sorts category
    values (otherwise they keep their order of first appearance) and
    ``tooltip_trigger`` is the trigger of the suggested tooltip. ``endlabel``
    is spelled as the chart pages expect it.
    """

    _params = series_params(
        "type_ id_ name_ colorBy coordinateSystem xAxisIndex yAxisIndex polarIndex "
        "legendHoverLink stack stackStrategy cursor clip label labelLine labelLayout itemStyle "
        "lineStyle areaStyle emphasis blur select selectedMode sampling dimensions encode "
        "seriesLayoutBy datasetIndex dataGroupId data markPoint markLine markArea zlevel z "
        "silent animation animationThreshold animationDuration animationEasing animationDelay "
        "animationDurationUpdate animationEasingUpdate animationDelayUpdate universalTransition "
        "tooltip symbol symbolSize symbolRotate symbolKeepAspect symbolOffset showSymbol "
        "showAllSymbol connectNulls triggerLineEvent step endlabel smooth smoothMonotone color "
        "xlim ylim sorted_axis tooltip_trigger",
        {
            "coordinateSystem": "cartesian2d",
            "symbol": "emptyCircle",
            "symbolSize": 4,
            "symbolRotate": None,
            "symbolKeepAspect": None,
            "symbolOffset": [0, 0],
            "showSymbol": True,
            "showAllSymbol": "auto",
            "connectNulls": None,
            "triggerLineEvent": None,
            "step": None,
            "endlabel": None,
            "smooth": None,
            "smoothMonotone": None,
            "xlim": None,
            "ylim": None,
            "sorted_axis": None,
            "tooltip_trigger": "axis",
        },
    )
    _own = tuple(
        "symbol coordinateSystem symbolSize symbolRotate symbolKeepAspect symbolOffset "
        "showSymbol showAllSymbol connectNulls triggerLineEvent step endlabel smooth "
        "smoothMonotone xlim ylim sorted_axis tooltip_trigger".split()
    )

    def _suggest(self, col, lim) -> dict:
        if len(col) == 0 and lim is None:
            # A line without rows has no values to take limits from.
            return {"axis_type": "value", "data": [], "lim": (None, None)}
        if not is_numeric(col):
            order = sorted_distinct if self.sorted_axis else first_appearance
            return {"axis_type": "category", "data": order(col)}
        if lim is not None:
            low, high = lim
            bounds = (low, high)
        else:
            bounds = auto_lim(col)
        return {"axis_type": "value", "data": col.tolist(), "lim": bounds}

    def get_axis(self) -> dict:
        made = _made_from.pop(self, None)
        if made is not None and made[0] is self.data:
            xs, ys = made[1], made[2]
        else:
            rows = object_table(self.data)
            xs, ys = column(rows, 0), column(rows, 1)
        return {
            "x": self._suggest(xs, self.xlim),
            "y": self._suggest(ys, self.ylim),
        }

    def get_property(self) -> Property:
        return Property(tooltip={"trigger": self.tooltip_trigger, "type": "line"})
