"""The toolkit's own warning categories, the filters its import sets, and the way it hides the
warnings of its own inner calls.

Importing quorlin hides the warnings of the libraries it calls (``QUIET_LIBRARIES``), behind the
filters the user has set (and not at all when the command line or PYTHONWARNINGS gave any); every
other module's warnings (a script's, a notebook's, the user's helper modules', other libraries')
are left to Python's defaults. A warning the toolkit itself gives (a figure computed on too few
rows, rows left out for missing values, a count lowered) says that a result may read sounder than
it is, so it is shown, once per place, as Python's default action. One line turns them off::

    warnings.filterwarnings("ignore", category=quorlin.QuorlinWarning)
"""
import contextlib
import io
import re
import sys
import threading
import warnings

from sklearn.exceptions import DataConversionWarning, FitFailedWarning

from lumaplot._streams import flush_quietly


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


# The filters Python starts with when no -W option or PYTHONWARNINGS gives any (a release
# build): (action, category, module). What stands in front of them was set by the user, or by a
# library imported before the toolkit, and stays in front.
_PYTHON_DEFAULTS = (
    ("default", DeprecationWarning, "__main__"),
    ("ignore", DeprecationWarning, None),
    ("ignore", PendingDeprecationWarning, None),
    ("ignore", ImportWarning, None),
    ("ignore", ResourceWarning, None),
)


def _is_python_default(entry):
    action, message, category, module, lineno = entry
    module = getattr(module, "pattern", module)
    return message is None and lineno == 0 and (action, category, module) in _PYTHON_DEFAULTS


# The libraries whose warnings the import hides, by top-level module (a module whose name starts
# with one of these, then a dot or nothing): the toolkit's packages, the libraries it requires,
# its optional ones and those they call in its work. The user guide (docs/guide/settings.md) names
# the same list.
QUIET_LIBRARIES = (
    "quorlin", "lumaplot",
    "numpy", "pandas", "scipy", "sklearn", "torch", "xgboost", "lightgbm", "catboost", "mlflow", "optuna",
    "cmaes", "pyswarms", "shap", "lime", "PyALE", "interpret", "seaborn", "arfpy", "momentchi2", "umap",
    "numba", "llvmlite", "networkx", "matplotlib", "fastapi", "uvicorn", "requests", "selenium",
    "webdriver_manager", "IPython", "ipywidgets", "ipyvuetify", "ipyvue", "traitlets", "nest_asyncio", "dill",
    "joblib", "threadpoolctl", "tqdm", "packaging", "sqlalchemy", "orjson",
    "sklearn_extra", "pyspark",
    "pynndescent", "statsmodels", "skimage", "pyparsing", "PIL", "alembic", "pydantic", "google.protobuf",
    "pyarrow", "starlette", "urllib3", "graphviz",
)
_QUIET_MODULES = "(?:" + "|".join(re.escape(name) for name in QUIET_LIBRARIES) + r")(?:\.|$)"


def install_filters():
    """Set the import's filters, as a library should.

    With any filter given on the command line or in ``PYTHONWARNINGS`` (``sys.warnoptions``)
    nothing is changed. Otherwise the toolkit's filters go behind those already set (by the
    user, before the import) and in front of Python's defaults: the toolkit's own warnings are
    shown once per place, those of the ``QUIET_LIBRARIES`` are hidden, and every other module's
    meet Python's defaults as they would without the import. Filters set after the import come
    in front of all of them.
    """
    if sys.warnoptions:
        return
    filters = warnings.filters
    start = len(filters)
    while start and _is_python_default(filters[start - 1]):
        start -= 1
    theirs = filters[:start]
    del filters[:start]
    # Each call puts its filter in front and tells the warnings machinery that the filters
    # changed; the last one comes first.
    warnings.filterwarnings("ignore", module=_QUIET_MODULES)
    warnings.filterwarnings("default", category=QuorlinWarning)
    warnings.filters[:0] = theirs


@contextlib.contextmanager
def ignoring(category=Warning, message=None):
    """Hide the warnings of ``category`` (whose text starts with the regular expression
    ``message``, if given) that the block's calls give, whatever the filters say.

    Unlike ``warnings.catch_warnings``, this leaves the record of what was shown alone: that
    one forgets it on entry and exit, so a warning given "once per place" beside a block run
    in a loop would be shown at every pass. Only the block's own filter is added and taken
    away; filters that the block sets stay.
    """
    entry = ("ignore", None if message is None else re.compile(message, re.I), category, None, 0)
    # An "ignore" filter adds nothing to what was shown, so the record stays valid without
    # being forgotten.
    warnings.filters.insert(0, entry)
    try:
        yield
    finally:
        filters = warnings.filters
        for position, held in enumerate(filters):
            if held is entry:
                del filters[position]
                break


# Where the toolkit's warnings were shown under a "default" filter: (text, category, file, line).
# Python keeps that record per module and forgets it whenever any filter changes, which pandas
# does inside many of its calls (``warnings.catch_warnings``): a warning given in a loop over
# such calls would be shown at every pass.
_shown = set()


def _matches(pattern, text):
    if pattern is None:
        return True
    if isinstance(pattern, str):  # Python's own default filters hold plain text
        return pattern == text
    return bool(pattern.match(text))


def _action(text, category, module, lineno):
    """The action of the first filter that takes the warning, as Python picks it."""
    for action, message, kind, where, line in warnings.filters:
        if (_matches(message, text) and issubclass(category, kind) and _matches(where, module)
                and (line == 0 or line == lineno)):
            return action
    return warnings.defaultaction


_quiet = threading.local()


@contextlib.contextmanager
def quiet_thread():
    """The toolkit's own warnings that this thread gives during the block are neither shown nor
    counted as shown. For work the toolkit does in the background: its warnings would land in
    whatever cell runs then, and would take the place of the one the user's own call gives
    later. (Python's filters are the process's, so they are not touched.)"""
    before = getattr(_quiet, "on", False)
    _quiet.on = True
    try:
        yield
    finally:
        _quiet.on = before


@contextlib.contextmanager
def heard_warnings():
    """The toolkit's own warnings that this thread gives during the block, kept (their texts, in
    order, each once) instead of shown, for a dashboard panel to show as its notices: printed
    inside the panel's output they would show the toolkit's file and line. A warning the filters
    ignore is not kept; one they make an error is raised as ever."""
    before = getattr(_quiet, "heard", None)
    heard = []
    _quiet.heard = heard
    try:
        yield heard
    finally:
        _quiet.heard = before


# Code of the toolkit's own decorators' wrappers: a ``stacklevel`` given to ``warn`` counts past
# their frames, so that decorating a function moves none of the warnings it gives.
_transparent = set()


def transparent_wrapper(function):
    """Let ``warn``'s stack levels count past the frames of ``function`` (a decorator's wrapper)."""
    _transparent.add(function.__code__)
    return function


def _counted_past_wrappers(stacklevel):
    """The level, as ``warn``'s own, of its caller's ``stacklevel``-th frame, not counting wrappers."""
    frame, level, counted = sys._getframe(2), 1, 1
    while counted < stacklevel and frame is not None:
        frame, level = frame.f_back, level + 1
        if frame is not None and frame.f_code not in _transparent:
            counted += 1
    return level


def warn(message, category=QuorlinWarning, stacklevel=1):
    """``warnings.warn`` for the toolkit's own warnings: the same filters decide, and a warning
    that a "default" filter shows once per place is shown once per place however often other
    code has made Python forget what it showed."""
    if getattr(_quiet, "on", False):
        return
    if isinstance(message, Warning):
        category = type(message)
    if _transparent:
        stacklevel = _counted_past_wrappers(stacklevel)
    try:
        frame = sys._getframe(stacklevel)
    except ValueError:  # fewer frames than the level: Python blames "sys"
        frame = None
    heard = getattr(_quiet, "heard", None)
    if frame is not None:
        place = (str(message), category, frame.f_code.co_filename, frame.f_lineno)
        action = _action(place[0], category, frame.f_globals.get("__name__", "<string>"), frame.f_lineno)
        if heard is not None and action not in ("error", "ignore"):
            if place[0] not in heard:
                heard.append(place[0])
            return
        if action == "default":
            if place in _shown:
                return
            _shown.add(place)
    warnings.warn(message, category, stacklevel=stacklevel + 1)
    # Python drops a warning that it could not write to a gone stream but keeps its bytes
    # buffered, for its own flush at exit to fail on (status 120): such a stream goes quiet here.
    if isinstance(sys.stderr, io.TextIOWrapper):
        flush_quietly(sys.stderr)
