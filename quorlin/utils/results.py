"""The result record returned by every test, exploration and data step."""
import copy
import datetime
import decimal
import hashlib
import html
import itertools
import os
import pickle
import sys
import threading
import time

from tqdm import tqdm

from quorlin.utils._progress import progress_bar
from quorlin.utils._record_values import RowList, json_value  # noqa: F401  (their names here too)
from quorlin.utils._warning import QuorlinWarning, warn
from lumaplot._streams import say, write_text

_FRAME_TEMPLATE = (
    '<iframe srcdoc="{doc}" style="width:100%;max-width:{w}px;height:{h}px;'
    'border:none;overflow:hidden;margin:0.5em 0;" loading="lazy">{fallback}</iframe>'
)
# Shown where a front end drops the frame: an untrusted notebook strips frames and keeps their text.
# The first frame of an output carries it, so that an output says it once however many charts it
# holds; it speaks of the output's one chart or of its charts.
_FRAME_FALLBACK = (
    "{subject} only in a trusted notebook: trust it (jupyter trust NOTEBOOK in a terminal, "
    "or Trust Notebook in JupyterLab's command palette) and open it again."
)
# A framed chart takes at most its frame's width: it follows a frame narrower than the chart
# (a small window, a side bar opened).
_FRAMED_CHART_STYLE = "<style>body > div { max-width: 100%; }</style>"
# Holds the frames of one output beside the chart libraries they share.
_OUTPUT_TEMPLATE = '<div class="lumaplot-output">{libraries}{pages}</div>'

_SKIP = object()

# The figure-name part of a saved chart's file name holds at most this many bytes of UTF-8,
# so that with the base name and the file ending it stays within the 255 bytes that a file
# name can hold.
_MAX_FIGURE_PART_BYTES = 160
_HASH_DIGITS = 8
_UNSAFE_CHARACTERS = frozenset('/\\<>:"|?*')


def _unsafe_character(char):
    code = ord(char)
    # Lone surrogates have no UTF-8 form, so no file name can hold them either.
    return char in _UNSAFE_CHARACTERS or code < 32 or code == 127 or 0xD800 <= code <= 0xDFFF


def _safe_figure_part(text):
    """Reduce the figure-name part of a file name to text that is safe inside one file name.

    The rule: each path separator ("/", "\\"), control character (NUL included), lone
    surrogate and character that common file systems refuse in names (<, >, :, ", |, ?, *)
    becomes "_", and the result is cut to ``_MAX_FIGURE_PART_BYTES`` bytes of UTF-8.  When
    that changes the text, "-" and the first 8 hexadecimal digits of the SHA-256 digest of
    the original text are appended (within the limit), so that distinct names stay distinct.
    Without a separator the part cannot lead out of its folder ("x/../y" becomes "x_.._y"
    and a hash).
    """
    kept = "".join("_" if _unsafe_character(char) else char for char in text)
    if kept == text and len(kept.encode("utf-8")) <= _MAX_FIGURE_PART_BYTES:
        return text
    digest = hashlib.sha256(text.encode("utf-8", "surrogatepass")).hexdigest()[:_HASH_DIGITS]
    budget = _MAX_FIGURE_PART_BYTES - _HASH_DIGITS - 1
    kept = kept.encode("utf-8")[:budget].decode("utf-8", "ignore")
    return kept + "-" + digest


def _wrap_in_iframe(htmlstr, width_px, height_px, with_note=True, charts=1):
    """Embed one standalone chart page in its own frame document.

    Several pages shown in one notebook output then neither share element ids
    nor fail to run their scripts. With ``with_note`` the frame holds the note
    shown where the frame is dropped, speaking of the ``charts`` charts of its
    output. Text without markup and pages that already are a frame are returned
    unchanged.
    """
    if not isinstance(htmlstr, str) or "<" not in htmlstr:
        return htmlstr
    if htmlstr.lstrip()[:7].lower() == "<iframe":
        return htmlstr
    doc = html.escape(htmlstr + _FRAMED_CHART_STYLE, quote=True)
    return _FRAME_TEMPLATE.format(doc=doc, w=width_px + 40, h=height_px + 60,
                                  fallback=html.escape(_trust_note(charts), quote=False) if with_note else "")


def _trust_note(charts):
    return _FRAME_FALLBACK.format(subject="This chart draws" if charts == 1 else "These charts draw")


def _unknown_name(name, depth, figure_names):
    """The KeyError of a list or tuple ``name`` that leads to no key (a plain one, as the look-up's
    own is), whose text says which key is missing and where the names are listed."""
    named = [each for each in name if each in figure_names]
    if isinstance(name, list) and named:  # meant as a list of figure names
        others = [each for each in name if each not in figure_names]
        why = ", ".join(map(repr, others)) + (" is not a figure name" if len(others) == 1
                                              else " are not figure names")
    else:
        where = "the options" if depth == 0 else "the group " + repr(tuple(name[:depth]))
        why = f"{name[depth]!r} is not a key of {where}"
    neither = "a path of keys nor a list of figure names" if isinstance(name, list) else \
        "a figure name nor a path of keys"
    return KeyError(f"name {name!r} is neither {neither}: {why}. The figure names are {_listed(figure_names)} "
                    f"(result.get_figure_names()).")


def _child_name(parent_key, key):
    if parent_key is None:
        return key
    if isinstance(parent_key, tuple):
        return parent_key + (key,)
    if isinstance(parent_key, (str, int, float)):
        return (parent_key, key)
    return _SKIP


def _follow_images(paths, workers, label):
    """Show, from a daemon thread, how many of the images ``paths`` the export threads
    ``workers`` have written; the caller does not wait for them."""

    def follow():
        with progress_bar(total=len(paths), desc=label, unit="chart", leave=True) as bar:
            waiting = list(paths)
            while waiting:
                running = any(worker.is_alive() for worker in workers)
                arrived = [path for path in waiting if os.path.exists(path)]
                bar.update(len(arrived))
                waiting = [path for path in waiting if path not in arrived]
                if not running:
                    break  # an image that failed is reported by its export
                time.sleep(0.25)

    threading.Thread(target=follow, name="quorlin-export-progress", daemon=True).start()


# File names listed in the line that says where charts were saved; the rest are counted.
_LISTED_FILES = 3


def _saved_line(folder, files, format):
    """The line that tells where ``plot_save`` put its files (PNG images arrive later)."""
    where = os.path.abspath(folder or ".")
    charts = "1 chart" if len(files) == 1 else str(len(files)) + " charts"
    names = ", ".join(files[:_LISTED_FILES])
    if len(files) > _LISTED_FILES:
        names += " and " + str(len(files) - _LISTED_FILES) + " more"
    if format == "png":
        return "Saving " + charts + " as PNG in " + where + " (written in the background): " + names
    return "Saved " + charts + " in " + where + ": " + names


def _chart_stem(base, fig_name):
    """The file stem of the chart ``fig_name`` saved under the base name ``base``."""
    if fig_name is None:
        return base
    if isinstance(fig_name, str):
        return base + "-" + _safe_figure_part(fig_name)
    if isinstance(fig_name, tuple):
        return base + "-" + _safe_figure_part("-".join(fig_name))
    raise ValueError("Invalid key type")


def _figsize_pixels(figsize):
    return {"width": figsize[0] * 100, "height": figsize[1] * 100}


def _listed(names, most=6):
    """Up to ``most`` names, then how many more."""
    shown = ", ".join(str(name) for name in names[:most])
    return shown + (", ... %d more" % (len(names) - most) if len(names) > most else "")


def _toolkit_roots():
    import lumaplot

    return (os.path.dirname(os.path.abspath(lumaplot.__file__)) + os.sep,
            os.path.dirname(os.path.dirname(os.path.abspath(__file__))) + os.sep)


def _first_outside(frame):
    """(the first frame from ``frame`` outwards that is neither the toolkit's nor its chart
    package's nor the threading module's, or None; how many frames out it is)."""
    skipped = _toolkit_roots()
    level = 0
    while frame is not None and (os.path.abspath(frame.f_code.co_filename).startswith(skipped)
                                 or frame.f_code.co_filename == threading.__file__):
        frame, level = frame.f_back, level + 1
    return frame, level


# Where the user's code asked for each PNG image still under way: save path -> (file, line,
# module globals). An image lost after its ``plot_save`` returned is told from that line when
# no line of the user's is on the stack (as the interpreter exits, from the exit hook). Only the
# most recent are kept.
_ORIGINS_KEPT = 4096
_origins = {}


def _remember_origin(paths, frame):
    outside, _level = _first_outside(frame)
    if outside is None:
        return
    for path in paths:
        _origins.pop(path, None)
        _origins[path] = (outside.f_code.co_filename, outside.f_lineno, outside.f_globals)
    while len(_origins) > _ORIGINS_KEPT:
        del _origins[next(iter(_origins))]


def _warn_at_origin(text, paths):
    """The warning ``text`` from the line that asked for the first of ``paths``; False when
    that line is not known."""
    import warnings

    origin = next((_origins[path] for path in paths if path in _origins), None)
    if origin is None:
        return False
    filename, lineno, module_globals = origin
    warnings.warn_explicit(text, QuorlinWarning, filename, lineno, module=module_globals.get("__name__", "<string>"),
                           registry=module_globals.setdefault("__warningregistry__", {}),
                           module_globals=_globals_with_source(module_globals))
    return True


def _globals_with_source(module_globals):
    """What ``warnings.warn_explicit`` needs of ``module_globals`` to read the warned line: the
    module's name and loader, with a spec that names the loader, which a script's ``__main__``
    lacks (Python 3.12 and later would first warn "Module globals is missing a __spec__.loader",
    an error of its own under ``-W error``). None when the loader gives no source: Python asks
    it for the line and lets its error through, and the ``__main__`` of ``python -c`` or of a
    script read from standard input has the built-in importer as loader, which refuses
    ("'__main__' is not a built-in module")."""
    from importlib.machinery import ModuleSpec

    name, loader = module_globals.get("__name__"), module_globals.get("__loader__")
    get_source = getattr(loader, "get_source", None)
    if get_source is None:
        return None
    try:
        get_source(name)
    except Exception:
        return None
    return {"__name__": name, "__loader__": loader, "__spec__": ModuleSpec(str(name), loader)}


def _warn_lost_images(lost):
    """Tell the images that PNG exports ended without writing: a ``QuorlinWarning`` per folder,
    naming each image and why. Called on the caller's thread by the next PNG export, or as the
    interpreter exits; under ``-W error`` the first is raised once all have been given."""
    import sys

    # Pointed at the first caller outside the toolkit and its chart package; where there is
    # none (at exit), at the line that asked for the image.
    frame, level = _first_outside(sys._getframe())
    level += 1
    folders = {}
    for save_path, why in lost:
        folder, name = os.path.split(save_path)
        folders.setdefault(os.path.abspath(folder or "."), []).append((save_path, name, why))
    raised = None
    for folder, images in folders.items():
        # Named in the order of their names, not of the exports' ends, which load decides.
        images = sorted(images, key=lambda image: image[1])
        causes = "; ".join(f"PNG export to {path!r} failed: {why}" for path, _name, why in images)
        text = f"{_listed([name for _path, name, _why in images])} not written in {folder}: {causes}"
        paths = [path for path, _name, _why in images]
        try:
            if frame is not None or not _warn_at_origin(text, paths):
                warn(text, QuorlinWarning, stacklevel=level)
        except Warning as error:
            raised = raised or error
    for save_path, _why in lost:
        _origins.pop(save_path, None)
    if raised is not None:
        raise raised


# Where a result's pickled state is: pickle's own bytes, or those of the model pickler.
_PICKLED, _HELD = "__pickled_state__", "__held_state__"


def _holds_rows(value):
    # Row lists stand in dictionaries only: lists and tuples are not walked (they may be long).
    return isinstance(value, dict) and any(isinstance(item, RowList) or _holds_rows(item)
                                           for item in value.values())


# Levels of dictionaries, lists and tuples that a result's value may nest: the record writer and
# the readers of results walk them by recursion, within Python's limit of it.
MAX_VALUE_DEPTH = 200

_CONTAINERS = (dict, list, tuple)


def _inner_containers(container):
    """(key or position, item) of the dictionaries, lists and tuples that ``container`` holds. A
    list of numbers or texts, or of rows of them (a chart's points), is passed by the sets of its
    items' types, without a step per item: it holds no cycle, and its rows one level more."""
    if isinstance(container, dict):
        return ((key, item) for key, item in container.items() if isinstance(item, _CONTAINERS))
    kinds = set(map(type, container))
    inner = [kind for kind in kinds if issubclass(kind, _CONTAINERS)]
    if not inner:
        return iter(())
    if set(inner) <= {list, tuple}:
        rows = [item for item in container if type(item) in (list, tuple)]
        if not any(issubclass(kind, _CONTAINERS) for kind in set(map(type, itertools.chain.from_iterable(rows)))):
            return iter(())
    return ((position, item) for position, item in enumerate(container) if isinstance(item, _CONTAINERS))


def _path_text(path):
    parts = ["[" + repr(part) + "]" for part in path]
    if len(parts) > 8:
        parts = parts[:4] + ["... (%d levels) ..." % (len(parts) - 6)] + parts[-2:]
    return "".join(parts)


def value_fault(name, value, owner):
    """A ``ValueError`` naming ``owner`` (the result, "The result 'key'") and the place in its
    ``name`` part ("value") where ``value`` holds itself (a dictionary or list that contains
    itself, through any number of levels) or nests deeper than ``MAX_VALUE_DEPTH`` levels; None
    when it does neither. Walked level by level without recursion, so a value of any depth is
    told."""
    if not isinstance(value, _CONTAINERS):
        return None
    on_path, walked = {id(value)}, set()
    stack = [(id(value), _inner_containers(value), ())]
    while stack:
        ident, inner, path = stack[-1]
        step = next(inner, None)
        if step is None:
            on_path.discard(ident)
            walked.add(ident)
            stack.pop()
            continue
        key, item = step
        here = path + (key,)
        if id(item) in on_path:
            kind = "dictionary" if isinstance(item, dict) else "list" if isinstance(item, list) else "tuple"
            held = next(level[2] for level in stack if level[0] == id(item))
            return ValueError(
                "%s cannot hold its %s: %s%s is the %s %s%s itself, so it contains itself without end (a cycle), "
                "and no record can be written of it. Give a %s without the cycle, for example a copy of the %s in "
                "that place." % (owner, name, name, _path_text(here), kind, name, _path_text(held), name, kind))
        if len(stack) >= MAX_VALUE_DEPTH:
            return ValueError(
                "%s cannot hold its %s: %s%s lies deeper than %d levels of dictionaries, lists and tuples, more "
                "than a record of it can be written with. Give a flatter %s, for example keys that join the levels "
                "(\"a/b/c\")." % (owner, name, name, _path_text(here), MAX_VALUE_DEPTH, name))
        if id(item) not in walked:
            on_path.add(id(item))
            stack.append((id(item), _inner_containers(item), here))
    return None


# The leaf types a record writes without asking (numbers, texts, arrays, tables, dates).
_WRITTEN = frozenset((int, float, str, bool, type(None), RowList, datetime.datetime, datetime.date, datetime.time,
                      datetime.timedelta, decimal.Decimal))


def _leaf_types():
    import numpy as np
    import pandas as pd

    return (np.integer, np.floating, np.bool_, np.str_, np.datetime64, np.timedelta64, np.ndarray, pd.DataFrame, pd.Series, pd.Index, pd.Interval, pd.Period,
            type(pd.NaT), type(pd.NA))


def _writable_kind(kind, item, known):
    """Whether an item of type ``kind`` (``item`` one of them) can be written in a record: a
    number, a text, an array, a table, a date, or what the record's encoder writes (a function by
    its name, a search space as text), or an object of the toolkit's own, which the registry
    names."""
    # A subclass of a number or a text (an IntEnum, a float of a user's own) is written as one.
    if kind in _WRITTEN or issubclass(kind, known) or issubclass(kind, (int, float, str)):
        import numpy as np

        # An array of Python objects is written as its items.
        return not (isinstance(item, np.ndarray) and item.dtype.kind == "O") or None
    if any(base.__module__.split(".")[0] == "quorlin" for base in kind.__mro__):
        return True
    from quorlin.utils.helper import NumpyEncoder

    try:
        NumpyEncoder().default(item)
    except Exception:
        return False
    return True


def unwritable_fault(name, value, owner):
    """A ``TypeError`` naming ``owner`` (the result, "The result 'key'"), the place in its ``name``
    part ("value") and the type of an item no record can be written of (an ``object()``, a set, a
    complex number); None when every item can be written. Each dictionary, list and tuple is
    looked at by the set of its items' types (a list of numbers takes no step per item); call it
    on a value without a cycle (``value_fault``)."""
    known = _leaf_types()
    judged = {}
    stack = [((), value)]
    seen = set()
    while stack:
        path, item = stack.pop()
        if isinstance(item, _CONTAINERS):
            if id(item) in seen:
                continue
            seen.add(id(item))
            pairs = item.items() if isinstance(item, dict) else enumerate(item)
            kinds = set(map(type, item.values() if isinstance(item, dict) else item))
            if kinds <= _WRITTEN:
                continue
            for key, inner in pairs:
                kind = type(inner)
                if kind in _WRITTEN:
                    continue
                if isinstance(inner, _CONTAINERS):
                    stack.append((path + (key,), inner))
                    continue
                verdict = judged.get(kind)
                if verdict is None:
                    verdict = _writable_kind(kind, inner, known)
                    if not hasattr(inner, "dtype"):
                        # An array's verdict is its dtype's, not its type's.
                        judged[kind] = verdict
                if verdict is None:
                    # An array of objects: its items, as a list.
                    stack.append((path + (key,), inner.tolist()))
                elif not verdict:
                    return _unwritable(name, path + (key,), inner, owner)
        elif path == ():
            verdict = _writable_kind(type(item), item, known)
            if verdict is None:
                stack.append(((), item.tolist()))
            elif not verdict:
                return _unwritable(name, (), item, owner)
    return None


def _unwritable(name, path, item, owner):
    kind = type(item)
    text = kind.__name__ if kind.__module__ == "builtins" else kind.__module__ + "." + kind.__qualname__
    return TypeError(
        "%s cannot hold its %s: %s%s is of type %s, which no record can be written of (a registered result is "
        "written as numbers, texts, lists, dictionaries, arrays, tables and dates). Give that item as one of "
        "them, such as its text (str(...))." % (owner, name, name, _path_text(path), text))


def handed_out(value):
    """``value`` as callers see it: each ``RowList`` in its dictionaries made the list it holds."""
    if isinstance(value, RowList):
        return value.array.tolist()
    if isinstance(value, dict) and _holds_rows(value):
        return {key: handed_out(item) for key, item in value.items()}
    return value


def _checked_file_name(file_name, key):
    """``file_name`` of ``plot_save`` as text; an empty one, which would name the files "-" and
    the figure name (or ".png") in the working folder, is refused naming the argument."""
    if isinstance(file_name, os.PathLike):
        file_name = os.fspath(file_name)
    if not isinstance(file_name, str):
        raise TypeError("file_name must be text, a path prefix such as 'images/" + str(key) + "', or None for that "
                        "default; got " + repr(file_name) + ".")
    if not file_name:
        raise ValueError("file_name is empty: give a path prefix such as 'images/" + str(key) + "' (its folder "
                         "part and the files' base name), or None for that default.")
    return file_name


class ValidationResult:
    """Outcome of one operation: details, tables, charts and the call that made them.

    Parameters
    ----------
    key : str
        The operation's result name, also the default file name of saved charts.
    data : str, optional
        Name of the data set the operation ran on.
    model : str or list of str, optional
        The model's name, or the names of the compared models.
    inputs : dict, optional
        The call's arguments by name, or a data step's configuration.
    value : object, optional
        Detailed results, usually a nested dictionary.
    table : pandas.DataFrame or dict of DataFrame, optional
    func : callable, optional
        A callable the operation produced, such as a scoring function.
    options : dict, optional
        One chart option dictionary (it holds "chart_id"), or a nested
        dictionary of them whose key paths name the figures.
    """

    def __init__(self, key, data=None, model=None, inputs=None, value=None, table=None, func=None,
                 options=None):
        self.key = key
        self.data = data
        self.model = model
        self.inputs = inputs
        self.value = value
        self.table = table
        self.func = func
        self.options = options

    def __getstate__(self):
        # Pickled whole in one go, so that what pickle cannot write (a live suite's lock, a
        # function a test made inside another) goes as a saved model goes, and loads anywhere.
        state = dict(self.__dict__)
        try:
            return {_PICKLED: pickle.dumps(state, protocol=pickle.HIGHEST_PROTOCOL)}
        except Exception:
            from quorlin.utils._by_value import held_bytes

            return {_HELD: held_bytes(state, "The result %r" % (self.key,))}

    def __setstate__(self, state):
        if _PICKLED in state:
            state = pickle.loads(state[_PICKLED])
        elif _HELD in state:
            from quorlin.utils._by_value import read_held

            state = read_held(state[_HELD])
        self.__dict__.update(state)

    def __copy__(self):
        # A shallow copy shares what the result holds (a panel keeps one beside the suite's own
        # answer, its per-row figures held once), not through its pickled form.
        copied = object.__new__(type(self))
        copied.__dict__.update(self.__dict__)
        return copied

    def __deepcopy__(self, memo):
        # A copy of what it holds, as ever (not through its pickled form).
        copied = object.__new__(type(self))
        memo[id(self)] = copied
        copied.__dict__.update(copy.deepcopy(self.__dict__, memo))
        return copied

    @property
    def value(self):
        """Detailed results; per-row figures the test held as arrays are lists from the first read on."""
        if self._rows_held:
            self._value = handed_out(self._value)
            self._rows_held = False
        return self._value

    @value.setter
    def value(self, value):
        owner = "The result " + repr(self.key)
        fault = value_fault("value", value, owner) or unwritable_fault("value", value, owner)
        if fault is not None:
            raise fault
        self._value = value
        self._rows_held = _holds_rows(value)

    def _held_value(self):
        """The value as held, its per-row figures not made lists (for the toolkit's own reading)."""
        return self._value

    def __repr__(self):
        # What a prompt shows: the result's key and what it holds, not an address.
        parts = ["key=" + repr(self.key)]
        if self.data is not None:
            parts.append("data=" + repr(self.data))
        if self.model is not None:
            parts.append("model=" + repr(self.model))
        lines = ["ValidationResult(" + ", ".join(parts) + ")"]
        table = self.table
        if isinstance(table, dict):
            lines.append("  table: a dict of %d tables (%s)" % (len(table), _listed(list(table))))
        elif table is not None and hasattr(table, "shape"):
            lines.append("  table: %d rows x %d columns (%s)" % (table.shape[0], table.shape[1],
                                                                _listed(list(getattr(table, "columns", [])))))
        held = self._value  # its keys and type alone: per-row figures stay as they are held
        if isinstance(held, dict):
            lines.append("  value: a dict of %d entries (%s)" % (len(held), _listed(list(held))))
        elif held is not None:
            lines.append("  value: " + type(held).__name__)
        figures = self.get_figure_names()
        if figures:
            names = [name for name in figures if name is not None]
            them = "them" if len(figures) > 1 else "it"
            lines.append("  figures: %d%s; plot() shows %s, plot_save() writes %s"
                         % (len(figures), " (" + _listed(names) + ")" if names else "", them, them))
        return "\n".join(lines)

    @staticmethod
    def _flatten_options(options, parent_key=None):
        """Yield (figure name, chart) pairs depth-first, in insertion order."""
        if options is None:
            yield None, None
            return
        if "chart_id" in options:
            yield None, options
            return
        for key, value in options.items():
            if value is None:
                continue
            name = _child_name(parent_key, key)
            if name is _SKIP:
                continue
            if "chart_id" in value:
                yield name, value
            else:
                yield from ValidationResult._flatten_options(value, name)

    def get_figure_names(self):
        """Return the names of the charts, in display order."""
        if self.options is None:
            return []
        return [name for name, chart in self._flatten_options(self.options) if chart is not None]

    def _choose_charts(self, name):
        """The (name, chart) pairs chosen by ``name``, from a deep copy of the options."""
        options = copy.deepcopy(self.options)
        if name is None:
            chosen = options
        elif self._is_key(name, options):
            chosen = options[name]
        elif isinstance(name, (list, tuple)):
            charts = [(fig_name, chart) for fig_name, chart in self._flatten_options(options) if chart is not None]
            names = [fig_name for fig_name, _chart in charts]
            if isinstance(name, list) and name and all(each in names for each in name):
                # A list of figure names: each chart keeps its name, and so its own file.
                return [charts[names.index(each)] for position, each in enumerate(name) if each not in name[:position]]
            chosen = options
            for depth, key in enumerate(name):
                try:
                    chosen = chosen[key]
                except (KeyError, TypeError):
                    raise _unknown_name(name, depth, names) from None
        else:
            raise ValueError("Invalid name; call result.get_figure_names() to get the feasible names.")
        return [(fig_name, chart) for fig_name, chart in self._flatten_options(chosen) if chart is not None]

    @staticmethod
    def _is_key(name, options):
        try:
            return name in options
        except TypeError:  # a list or other unhashable name is a key path, not a key
            return False

    @staticmethod
    def _bar_plot_setting(options, n_bars):
        """Keep the last ``n_bars`` categories of every category y axis (the top bars)."""
        for axis in options.get("yAxis") or []:
            if axis.get("type") == "category":
                data = axis["data"]
                keep = min(n_bars, len(data))
                axis["data"] = data[len(data) - keep:] if keep > 0 else []
        return options

    def plot(self, name=None, figsize=(6, 6), display=False, n_bars=None, popup=True):
        """Render the chosen charts into one notebook HTML object.

        The charts of one object carry each chart library once. An object shown in a notebook
        draws its charts once the notebook is trusted; its plain-text form says so.

        Parameters
        ----------
        name : str, tuple or list, optional
            A figure name from ``get_figure_names``, a key of the options, a list
            or tuple of keys leading down the nested options, or a list of figure
            names (each chart then keeps its name); None for all. A list or tuple
            that leads to no key raises a ``KeyError`` that names the missing key
            and lists the figure names.
        figsize : tuple of float
            Width and height in inches (100 pixels each).
        display : bool
            Show the object in the notebook at once, and return None (so that a cell
            whose last line is ``result.plot(display=True)`` shows the charts once).
            Outside a notebook front end (a plain script, a terminal prompt) nothing
            would draw them: a line says that ``plot_save`` writes them to files.
        n_bars : int, optional
            Keep only the top ``n_bars`` bars of horizontal bar charts.
        popup : bool
            Leave the pages' pop-up function on.

        Returns
        -------
        IPython.display.HTML or None
            None when the result holds no charts, or when ``display`` showed them. Echoed at
            a terminal prompt (no notebook front end), it says that ``plot_save`` writes them.
        """
        if self.options is None:
            return None
        charts = self._choose_charts(name)
        import lumaplot as mc
        from lumaplot.render.frontend.html_template import pack_chart_script, share_inline_libraries
        from lumaplot.render.renderer import chart_html, in_front_end

        many = len(charts) > 1
        # What to do outside a notebook front end, where nothing would draw the charts.
        elsewhere = ("The %s of %r %s in a notebook; here, plot_save(format=\"html\") (or \"png\") writes %s "
                     "to files under images/." % ("charts" if many else "chart", self.key, "draw" if many else "draws",
                                                  "them" if many else "it"))
        if display and not in_front_end():
            say(elsewhere)
            return None

        pages = []  # (page, whether it is shown in a frame of its own)
        for _, chart in charts:
            if n_bars is not None:
                for series in chart["series"]:
                    if series.get("type") == "bar":
                        self._bar_plot_setting(chart, n_bars)
                        break
            chart["figsize"] = _figsize_pixels(figsize)
            if not popup:
                chart["toolbox"]["popup"] = False
            pages.append((mc.lumaplot_plot(chart, return_html=True, silent=True), chart.get("link_id") is None))
        # The framed pages leave their libraries to the output, which carries each one once.
        libraries, lean = share_inline_libraries([pack_chart_script(page) for page, in_frame in pages if in_frame])
        lean = enumerate(lean)

        def framed():
            position, page = next(lean)
            return _wrap_in_iframe(page, figsize[0] * 100, figsize[1] * 100, with_note=position == 0,
                                   charts=len(pages))

        text = "".join(framed() if in_frame else page for page, in_frame in pages)
        if text:
            # One element around the pages, also without shared libraries: IPython takes an output
            # of frames alone for a page that should have been an IFrame object, and warns.
            text = _OUTPUT_TEMPLATE.format(libraries=libraries, pages=text)
        # A terminal prompt that echoes the object gets the same line as a display there.
        result = chart_html(text, elsewhere=elsewhere)
        if display:
            # IPython is loaded by the first plot, not by importing the package.
            from IPython.display import display as show

            show(result)
            return None
        return result

    def plot_save(self, name=None, figsize=(6, 6), file_name=None, format="png"):
        """Save each chosen chart to its own file.

        A result holding a single chart (figure name None) saves it as ``file_name``
        with the format's ending: by default "images/" + key, so that
        ``residual.plot_save(format="html")`` writes images/diagnose_residual.html.
        A result holding several charts names each file ``file_name`` (default
        "images/" + key), "-" and the figure name (tuple elements joined by "-"),
        with the format's ending; ``get_figure_names`` lists the figure names.
        Figure names hold feature names, so the figure-name part is made safe
        for one file name: each path separator, control character and character
        that common file systems refuse (``<``, ``>``, ``:``, ``"``, ``|``, ``?``, ``*``) becomes "_", the
        part is cut to 160 bytes of UTF-8, and when either changes it, "-" and
        8 hexadecimal digits of the SHA-256 digest of the original name are
        appended, so that distinct names give distinct files.  Every file lands
        in the folder of ``file_name``.

        Parameters
        ----------
        name : str, tuple or list, optional
            As in ``plot``.
        figsize : tuple of float, default=(6, 6)
            Width and height in inches.
        file_name : str, optional
            Path prefix: folder part (up to the last "/"; that folder is created when
            missing, its parent must exist) and base name; None means "images/" and
            the result's key. An empty text is refused.
        format : {"png", "html"}, default="png"
            The file format: a PNG image drawn by a headless browser, or an HTML page.

        Notes
        -----
        Each file appears whole or not at all: a write that fails (a full disk) leaves the
        file that was there as it was, and its error names the file.
        A line names the folder and the files written (PNG images are written in the
        background after the call returns, each once its browser is open). When no
        browser can be started, a ``QuorlinWarning`` names the images not written and
        says why, and no further chart is tried. An image whose page still sent none
        (each export waits as long as its page shows progress, and loads a silent page
        once more) is named, with why, by a ``QuorlinWarning`` at the next PNG export
        or, at the latest, when the interpreter exits, after it has waited for every image.
        """
        if file_name is not None:
            file_name = _checked_file_name(file_name, self.key)
        if self.options is None:
            return None
        charts = self._choose_charts(name)
        import lumaplot as mc
        from lumaplot.render.utils import EXPORT_THREAD_NAME, PngExportError, tell_lost_images_with

        # An image that an export loses after this call has returned is told in the toolkit's
        # words: at the next PNG export, or as the interpreter exits once every export ended.
        tell_lost_images_with(_warn_lost_images)

        if file_name is None:
            folder, base = "images/", self.key
        else:
            cut = file_name.rfind("/") + 1
            folder, base = file_name[:cut], file_name[cut:]
        # Several charts show their progress: HTML pages as they are written, PNG images
        # as their export threads deliver them.
        several = len(charts) > 1
        pages = progress_bar(charts, desc=self.key, unit="chart", leave=True,
                     disable=not several or format == "png")
        before = set(threading.enumerate())
        images, saved, failed = [], [], None
        try:
            for position, (fig_name, chart) in enumerate(pages):
                chart["figsize"] = _figsize_pixels(figsize)
                stem = _chart_stem(base, fig_name)
                try:
                    mc.lumaplot_save(chart, file_name=folder + stem, format=format)
                except PngExportError as error:
                    # The others would fail alike, each after its own wait for a browser.
                    failed = (error, [stem + ".png"] + [_chart_stem(base, later) + ".png" for later, _ in charts[position + 1:]])
                    break
                images.append(folder + stem + ".png")
                saved.append(stem + "." + str(format))
        finally:
            if saved:  # also the files written before a chart that failed
                with tqdm.external_write_mode(file=sys.stdout):
                    write_text(_saved_line(folder, saved, format) + "\n", sys.stdout)
        if failed is not None:
            error, names = failed
            warn(f"{_listed(names)} not written in {os.path.abspath(folder or '.')}: {error}",
                 QuorlinWarning, stacklevel=2)
        if format == "png" and images:
            _remember_origin(images, sys._getframe(1))
        if several and format == "png" and images:
            # The export threads are the new ones of the chart package's export (the chart
            # server's thread, started by a first render, is another).
            workers = [t for t in set(threading.enumerate()) - before if t.name == EXPORT_THREAD_NAME]
            _follow_images(images, workers, self.key)
        return None
