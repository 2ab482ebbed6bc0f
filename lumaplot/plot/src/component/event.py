"""The chart event record read by the page's event plug-ins."""
from ._option import OptionBase

__all__ = ["Event"]


class Event(OptionBase):
    """Event record; ``type_`` keeps its underscore, as the page scripts read it so."""

    _params = (
        ("type_", None),
        ("task", None),
        ("plot_type", None),
        ("event_id", None),
        ("link_id", None),
    )
    _order = tuple(name for name, _ in _params)
