"""The series base: common series options, axis and component suggestions."""
from __future__ import annotations

import numpy as np

from ..component._option import OptionBase
from .property import Property

__all__ = ["SeriesBase"]

# The 46 common series options in signature order, with the base defaults.
BASE_PARAMS = (
    ("type_", "line"),
    ("id_", None),
    ("name_", None),
    ("colorBy", "series"),
    ("xAxisIndex", None),
    ("yAxisIndex", None),
    ("polarIndex", None),
    ("legendHoverLink", True),
    ("stack", None),
    ("stackStrategy", "samesign"),
    ("cursor", "pointer"),
    ("clip", True),
    ("label", None),
    ("labelLine", None),
    ("labelLayout", None),
    ("itemStyle", None),
    ("lineStyle", None),
    ("areaStyle", None),
    ("emphasis", None),
    ("blur", None),
    ("select", None),
    ("selectedMode", None),
    ("sampling", None),
    ("dimensions", None),
    ("encode", None),
    ("seriesLayoutBy", "column"),
    ("datasetIndex", None),
    ("dataGroupId", None),
    ("data", None),
    ("markPoint", None),
    ("markLine", None),
    ("markArea", None),
    ("zlevel", None),
    ("z", 2),
    ("silent", None),
    ("animation", True),
    ("animationThreshold", 2000),
    ("animationDuration", 1000),
    ("animationEasing", "linear"),
    ("animationDelay", None),
    ("animationDurationUpdate", 300),
    ("animationEasingUpdate", "cubicOut"),
    ("animationDelayUpdate", None),
    ("universalTransition", None),
    ("tooltip", None),
    ("color", None),
)
BASE_DEFAULTS = dict(BASE_PARAMS)

# Store order of the common attributes: (attribute, parameter).
BASE_ORDER = tuple(
    (name[:-1] if name.endswith("_") else name, name)
    for name in (
        "id_ type_ name_ colorBy zlevel z xAxisIndex yAxisIndex polarIndex legendHoverLink "
        "stack stackStrategy cursor clip label labelLine labelLayout itemStyle lineStyle "
        "areaStyle emphasis blur select selectedMode sampling dimensions encode "
        "seriesLayoutBy datasetIndex dataGroupId data markPoint markLine markArea silent "
        "animation animationThreshold animationDuration animationEasing animationDelay "
        "animationDurationUpdate animationEasingUpdate animationDelayUpdate "
        "universalTransition tooltip color"
    ).split()
)


def series_params(names: str, defaults: dict | None = None) -> tuple:
    """Parameter table of a series class.

    ``names`` lists the parameters in signature order; a parameter takes its
    default from ``defaults`` and otherwise from the series base.
    """
    defaults = defaults or {}
    table = []
    for name in names.split():
        if name in defaults:
            table.append((name, defaults[name]))
        else:
            table.append((name, BASE_DEFAULTS[name]))  # KeyError: own option without a default
    return tuple(table)


def base_names(exclude=()) -> str:
    """The common parameter names in signature order, as ``series_params`` reads them."""
    return " ".join(name for name, _ in BASE_PARAMS if name not in exclude)


ALL_BASE_NAMES = base_names()
HIDDEN_AXES = {"split_line_show": False, "show": False}


def hidden_axes() -> dict:
    """Suggestion that hides both cartesian axes and their split lines (new on every call)."""
    return {"x": dict(HIDDEN_AXES), "y": dict(HIDDEN_AXES)}


# -- reading the data table -----------------------------------------------------

def object_table(data, flat_as_row=False) -> np.ndarray:
    """The data table as a 2-D array of its cells, each kept as given.

    Fails with an ``IndexError`` for an empty table or one with ragged rows,
    and with a ``TypeError`` when ``data`` is None. With ``flat_as_row``, a
    list of single entries is read as one row.
    """
    if data is None:
        raise TypeError("the series holds no data")
    table = np.array(data, dtype=object)
    if table.ndim == 1 and table.size:
        if not (flat_as_row and all(np.ndim(cell) == 0 for cell in table)):
            raise IndexError("the rows of the data table have unequal lengths")
        table = table.reshape(1, -1)
    elif table.ndim > 2:
        # Cells that are sequences of equal length themselves: keep them whole.
        cells = table
        table = np.empty(cells.shape[:2], dtype=object)
        for index in np.ndindex(*table.shape):
            table[index] = cells[index].tolist()
    if table.ndim != 2 or table.shape[0] == 0:
        raise IndexError("the data table holds no rows")
    return table


def whole_table(data) -> np.ndarray:
    """The data table as one typed 2-D array: a fraction anywhere makes every
    cell floating point, a text anywhere makes every cell text."""
    if data is None:
        raise TypeError("the series holds no data")
    if isinstance(data, np.ndarray):
        table = data
    else:
        try:
            table = np.array(data)
        except ValueError as exc:
            raise IndexError("the rows of the data table have unequal lengths") from exc
    if table.ndim != 2 or table.shape[0] == 0:
        raise IndexError("the data table is not a table of rows")
    return table


def typed(cells) -> np.ndarray:
    """Give a list of cells one element type, as NumPy's promotion does.

    Numbers stay numbers (integers become floating point beside a fraction),
    any text makes every cell text, anything else stays generic.
    """
    cells = list(cells)
    try:
        arr = np.array(cells)
    except ValueError:
        arr = None
    if arr is None or arr.ndim != 1:
        arr = np.empty(len(cells), dtype=object)
        arr[:] = cells
    return arr


def column(table: np.ndarray, k: int) -> np.ndarray:
    """Column ``k`` of an object table, typed on its own."""
    if table.shape[1] <= k:
        raise IndexError(f"the data table has no column {k}")
    return typed(table[:, k].tolist())


def is_text(col: np.ndarray) -> bool:
    return col.dtype.kind in "US"


def is_numeric(col: np.ndarray) -> bool:
    """Whether every cell converts to a number (numeric texts count, None is a missing number)."""
    try:
        col.astype(float)
    except (TypeError, ValueError):
        return False
    return True


def sorted_distinct(col: np.ndarray) -> list:
    return np.unique(col).tolist()


def first_appearance(col: np.ndarray) -> list:
    values, first = np.unique(col, return_index=True)
    return values[np.argsort(first, kind="stable")].tolist()


def auto_lim(col, round_num=None, from_zero=False):
    from lumaplot.plot.utils import auto_lim as _auto_lim  # layout helpers load after the series

    return _auto_lim(col, round_num=round_num, from_zero=from_zero)


def _column_suggestion(col: np.ndarray, axis_type: str) -> dict:
    if axis_type == "category":
        return {"axis_type": "category", "data": sorted_distinct(col)}
    return {"axis_type": "value", "data": col.tolist(), "lim": auto_lim(col, round_num=4)}


class SeriesBase(OptionBase):
    """Base of every series option class.

    A subclass lists its full signature in ``_params`` (with its own defaults)
    and the store order of its own attributes in ``_own``; the common
    attributes always come first, in the base's order, and a common option
    that the subclass does not offer keeps the base default.
    """

    _params = BASE_PARAMS
    _keyword_only = True
    _own: tuple = ()

    def _store(self, values):
        store = self.__dict__
        for attr, param in BASE_ORDER:
            store[attr] = values[param] if param in values else BASE_DEFAULTS[param]
        self._store_entries(values, self._own)

    def get_axis(self) -> dict:
        """Axis suggestions from the rows of ``data``: "x", "y" and, for three columns, "z"."""
        table = object_table(self.data)
        out = {}
        for dim, k in (("x", 0), ("y", 1)):
            col = column(table, k)
            out[dim] = _column_suggestion(col, "value" if is_numeric(col) else "category")
        if table.shape[1] == 3:
            col = column(table, 2)
            out["z"] = _column_suggestion(col, "category" if is_text(col) else "value")
        return out

    def get_property(self) -> Property:
        """Component suggestions: none for the base."""
        return Property()
