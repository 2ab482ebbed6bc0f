"""Animation options merged into the top level of a chart option."""
from ._option import OptionBase

__all__ = ["Animation"]


class Animation(OptionBase):
    """Animation settings of a chart; ``duration`` and ``easing`` form ``stateAnimation``."""

    _params = (
        ("animation", True),
        ("animationThreshold", 2000),
        ("animationDuration", 1000),
        ("animationEasing", "cubicOut"),
        ("animationDelay", 0),
        ("animationDurationUpdate", 300),
        ("animationEasingUpdate", "cubicOut"),
        ("animationDelayUpdate", 0),
        ("duration", 300),
        ("easing", "cubicOut"),
    )

    def _store(self, values):
        for name, _ in self._params[:8]:
            setattr(self, name, values[name])
        self.stateAnimation = {"duration": values["duration"], "easing": values["easing"]}
