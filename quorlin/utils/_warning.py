"""The toolkit's own warning categories.

Importing quorlin silences other libraries' warnings, but a warning the toolkit itself gives
(a figure computed on too few rows, rows left out for missing values, a count lowered) says that a
result may read sounder than it is, so it is always shown, once per place, as Python's default
action. One line turns them off::

    warnings.filterwarnings("ignore", category=quorlin.QuorlinWarning)
"""
from sklearn.exceptions import DataConversionWarning, FitFailedWarning


class QuorlinWarning(UserWarning):
    """A warning the toolkit gives about its own results or inputs."""


class QuorlinRuntimeWarning(QuorlinWarning, RuntimeWarning):
    """A numerical warning of the toolkit's (a value rounded, a fallback taken)."""


class QuorlinDeprecationWarning(QuorlinWarning, DeprecationWarning):
    """A toolkit function that is kept for callers but has a better replacement."""


class QuorlinFitFailedWarning(QuorlinWarning, FitFailedWarning):
    """Fits of a tuning search failed; scikit-learn's category, so its filters still apply."""


class QuorlinDataConversionWarning(QuorlinWarning, DataConversionWarning):
    """Input reshaped as scikit-learn would, with scikit-learn's category."""


def show_toolkit_warnings():
    """Put the filter that shows the toolkit's warnings in front of every other filter."""
    import warnings

    warnings.filterwarnings("default", category=QuorlinWarning)
