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


def caller_stacklevel():
    """The ``stacklevel`` that points a warning at the first caller outside the toolkit, for
    ``warnings.warn`` called by the function that calls this one (reached from the user's code
    through a path of any depth)."""
    import os
    import sys

    package = os.path.dirname(os.path.dirname(os.path.abspath(__file__))) + os.sep
    frame, level = sys._getframe(2), 2
    while frame is not None and os.path.abspath(frame.f_code.co_filename).startswith(package):
        frame, level = frame.f_back, level + 1
    return level


def show_toolkit_warnings():
    """Put the filter that shows the toolkit's warnings in front of every other filter."""
    import warnings

    warnings.filterwarnings("default", category=QuorlinWarning)
