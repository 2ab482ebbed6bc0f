"""One chart axis: x or y of a 2-D figure, or x, y or z of a 3-D figure."""
from .._option import OptionBase

__all__ = ["Axis"]


class Axis(OptionBase):
    """Options of one axis.

    ``type_``, ``name_``, ``min_`` and ``max_`` are kept under their parameter
    names (``set_params`` writes them that way too) and renamed through
    ``changed_name_key`` only when emitted, so that a limit reset to None
    drops out of the emission.
    """

    _params = (
        ("show", True),
        ("data", None),
        ("type_", "category"),
        ("position", "bottom"),
        ("name_", ""),
        ("gridIndex", None),
        ("nameLocation", "center"),
        ("nameTextStyle", None),
        ("nameGap", 30),
        ("nameRotate", None),
        ("inverse", None),
        ("boundaryGap", None),
        ("min_", None),
        ("max_", None),
        ("scale", None),
        ("splitNumber", 5),
        ("minInterval", None),
        ("maxInterval", None),
        ("interval", None),
        ("logBase", 10),
        ("silent", None),
        ("triggerEvent", None),
        ("zlevel", None),
        ("z", None),
        ("axisLine", None),
        ("axisTick", None),
        ("minorTick", None),
        ("axisLabel", None),
        ("splitLine", None),
        ("minorSplitLine", None),
        ("splitArea", None),
        ("textStyle", None),
        ("axisPointer", None),
        ("dimension", "2d"),
        ("ignored", False),
    )
    _rename = {"min_": "min", "max_": "max", "type_": "type", "name_": "name"}
    _GRID_KEYS = {"2d": "gridIndex", "3d": "grid3DIndex"}

    def _store(self, values):
        store = self.__dict__
        for name, _ in self._params:
            if name not in ("gridIndex", "ignored"):
                store[name] = values[name]
        # The grid index follows ``dimension`` so its key can depend on it;
        # an unknown dimension keeps no grid index at all.
        dimension = values["dimension"]
        key = self._GRID_KEYS.get(dimension) if isinstance(dimension, str) else None
        if key is not None:
            setattr(self, key, values["gridIndex"])
        self.ignored = values["ignored"]

    def _emit_key(self, name):
        if name == "changed_name_key":
            return name
        table = getattr(self, "changed_name_key", None)
        return table.get(name, name) if isinstance(table, dict) else name

    def set_params(self, **kwargs) -> None:
        """Update options in place, under the names given."""
        for name, value in kwargs.items():
            setattr(self, name, value)
