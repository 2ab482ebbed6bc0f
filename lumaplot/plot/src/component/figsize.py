"""Size of the drawing area of a chart."""
from ._option import OptionBase

__all__ = ["Figsize"]


def _pixels(value):
    # Numbers are in units of 100 pixels; texts (percentages, "px") pass through.
    return value if isinstance(value, str) else value * 100


class Figsize(OptionBase):
    """Figure size; numbers are kept in pixels, texts unchanged."""

    _params = (("width", 8), ("height", 6))

    def _store(self, values):
        self.height = _pixels(values["height"])
        self.width = _pixels(values["width"])
