"""Helper decorators, hashable argument wrappers and JSON encoding."""
import copy
import datetime
import json
import os
from functools import lru_cache, wraps

import numpy as np


def make_hash(param):
    """Hash a possibly nested list, tuple or dictionary.

    Lists and tuples give a tuple of the element hashes (so equal sequences give
    equal results whatever their kind); dictionaries give an integer that does
    not depend on insertion order; NumPy arrays (such as bin edges) give an integer
    computed from their type, shape and values; anything else gives ``hash(param)``.
    """
    if isinstance(param, (tuple, list)):
        return tuple(make_hash(element) for element in param)
    if isinstance(param, dict):
        hashed = copy.deepcopy(param)
        for key, value in hashed.items():
            hashed[key] = make_hash(value)
        return hash(tuple(frozenset(sorted(hashed.items()))))
    if isinstance(param, np.ndarray):
        if param.dtype.hasobject:
            return hash(("ndarray", param.shape, make_hash(param.ravel().tolist())))
        return hash(("ndarray", param.dtype.str, param.shape, np.ascontiguousarray(param).tobytes()))
    return hash(param)


def _same_value(first, second):
    """Equality of nested containers that compares NumPy arrays by type, shape and values."""
    if isinstance(first, np.ndarray) or isinstance(second, np.ndarray):
        return (isinstance(first, np.ndarray) and isinstance(second, np.ndarray)
                and first.dtype == second.dtype and first.shape == second.shape
                and bool(np.array_equal(first, second)))
    if isinstance(first, dict) and isinstance(second, dict):
        return first.keys() == second.keys() and all(_same_value(first[key], second[key]) for key in first)
    if ((isinstance(first, list) and isinstance(second, list))
            or (isinstance(first, tuple) and isinstance(second, tuple))):
        return len(first) == len(second) and all(_same_value(a, b) for a, b in zip(first, second))
    return bool(first == second)


class List(list):
    """A list that can serve as a memo key; its hash is recomputed on demand."""

    def __hash__(self):
        return hash(make_hash(self))

    # Plain list equality cannot compare array items (their == is elementwise).
    def __eq__(self, other):
        if not isinstance(other, list):
            return NotImplemented
        return _same_value(self, other)

    def __ne__(self, other):
        equal = self.__eq__(other)
        return equal if equal is NotImplemented else not equal


class Dict(dict):
    """A dictionary that can serve as a memo key; its hash is recomputed on demand."""

    def __hash__(self):
        return make_hash(self)

    # Plain dict equality cannot compare array values (their == is elementwise).
    def __eq__(self, other):
        if not isinstance(other, dict):
            return NotImplemented
        return _same_value(self, other)

    def __ne__(self, other):
        equal = self.__eq__(other)
        return equal if equal is NotImplemented else not equal


def hash_list_dict(param):
    """Return a hashable shallow copy of a list or dictionary, any other value as it is."""
    if isinstance(param, list):
        return List(param)
    if isinstance(param, dict):
        return Dict(param)
    return param


def qo_lru_cache(*cargs, **ckwargs):
    """Memoise a method per object.

    The first call on an object installs a ``functools.lru_cache`` memo, bound to
    that object, under the method's own name; later calls reach it directly.
    The arguments are those of ``functools.lru_cache``.
    """

    def decorator(func):
        @wraps(func)
        def cache_factory(self, *args, **kwargs):
            instance_cache = lru_cache(*cargs, **ckwargs)(func)
            instance_cache = instance_cache.__get__(self, self.__class__)
            setattr(self, func.__name__, instance_cache)
            return instance_cache(*args, **kwargs)

        return cache_factory

    return decorator


def add_docs(docs, without=(), defaults=None):
    """Put ``docs`` in front of the decorated function's own documentation.

    ``docs`` is often the text of the function that the decorated one calls, which may take
    more parameters or other defaults: the entries named in ``without`` are left out of its
    Parameters list, and ``defaults`` maps a parameter to the default written in its entry.
    """
    if without or defaults:
        docs = _fitted_parameters(docs, without, defaults or {})

    def wrapper(func):
        if func.__doc__ is not None:
            func.__doc__ = docs + func.__doc__
        else:
            func.__doc__ = docs
        return func

    return wrapper


def _fitted_parameters(docs, without, defaults):
    """``docs`` without the Parameters entries of ``without``, and with ``defaults`` written into
    the type line of their entries; an entry that is not there is a mistake of the caller."""
    import re

    lines = docs.splitlines(keepends=True)

    def entry(name):
        for at, line in enumerate(lines):
            if re.match(rf"[ \t]*{re.escape(name)} :", line):
                return at
        raise ValueError(f"The documentation lists no parameter {name!r}.")

    for name, value in defaults.items():
        at = entry(name)
        shown = f'"{value}"' if isinstance(value, str) else repr(value)
        lines[at], found = re.subn(r"default=.*$", lambda _found: "default=" + shown, lines[at].rstrip("\n"))
        lines[at] += "\n"
        if not found:
            raise ValueError(f"The documentation gives no default of {name!r}.")
    for name in without:
        # The entry's type line, and its description: the lines indented deeper than it.
        at = entry(name)
        depth = len(lines[at]) - len(lines[at].lstrip())
        end = at + 1
        while end < len(lines) and (not lines[end].strip() or len(lines[end]) - len(lines[end].lstrip()) > depth):
            end += 1
        while end > at + 1 and not lines[end - 1].strip():
            end -= 1
        del lines[at:end]
    return "".join(lines)


def safe_execute(value):
    """Return ``value`` instead of raising when the decorated function fails."""

    def decorate(func):
        def applicator(*args, **kwargs):
            try:
                return func(*args, **kwargs)
            except Exception:
                return value

        return applicator

    return decorate


def convert_timestamp_to_datetime(timestamp):
    """Milliseconds since the epoch as local time text "%Y-%m-%d %H:%M:%S"."""
    seconds = timestamp / 1000.0
    return datetime.datetime.fromtimestamp(seconds).strftime("%Y-%m-%d %H:%M:%S")


def clear_mlflow_run_system_tag(run):
    """Drop the run-name system tag from a run's tags (in place) and return the tags."""
    tags = run.data.tags
    del tags["mlflow.runName"]
    return tags


# Keys of several levels (tuples, such as the chart names ("roc_auc", "train")) are written
# joined by this separator; the test registry splits table columns on it again when loading.
LEVEL_SEPARATOR = "_-_-_"


def join_tuple_keys(value):
    """Dictionary keys that are tuples as their parts' texts joined by ``LEVEL_SEPARATOR``,
    at every depth of dictionaries, lists and tuples."""
    if isinstance(value, dict):
        return {(LEVEL_SEPARATOR.join(str(part) for part in key) if isinstance(key, tuple) else key):
                join_tuple_keys(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        # Long lists of plain values (the row lists of a data set's metadata) need no walk: told
        # by the set of their items' types, without a Python step per item.
        if not any(issubclass(kind, (dict, list, tuple)) for kind in set(map(type, value))):
            return list(value)
        return [join_tuple_keys(item) for item in value]
    return value


def _distribution_text(distribution):
    """A SciPy distribution as its name and arguments, such as "randint(1, 6)"."""
    frozen = getattr(distribution, "dist", None)
    name = getattr(frozen if frozen is not None else distribution, "name", type(distribution).__name__)
    if frozen is None:
        return str(name)
    arguments = [repr(_plain_number(a)) for a in getattr(distribution, "args", ())]
    arguments += [k + "=" + repr(_plain_number(v)) for k, v in getattr(distribution, "kwds", {}).items()]
    return str(name) + "(" + ", ".join(arguments) + ")"


def _plain_number(value):
    return value.item() if isinstance(value, np.generic) else value


class NumpyEncoder(json.JSONEncoder):
    """JSON encoder for NumPy scalars and arrays, callables (written by name), and the search
    spaces and splitters of tuning runs (written as text); tuple keys are joined."""

    def iterencode(self, o, _one_shot=False):
        # JSON keys are texts: tuple keys (per parameter and metric, per chart and split)
        # are joined the one way the test registry reads them.
        return super().iterencode(join_tuple_keys(o), _one_shot)

    def default(self, obj):
        # NumPy counts a duration among its integers: it is written as a duration, as arrays of it are.
        if isinstance(obj, np.integer) and not isinstance(obj, np.timedelta64):
            return int(obj)
        if isinstance(obj, np.floating):
            return float(obj)
        # Weak-segment flags and similar results hold NumPy booleans.
        if isinstance(obj, np.bool_):
            return bool(obj)
        if isinstance(obj, np.ndarray) and obj.dtype.kind not in "Mm":
            return obj.tolist()
        # A search space that a tuner draws from (a SciPy distribution, itself callable).
        if hasattr(obj, "rvs") and hasattr(obj, "ppf"):
            return "<distribution " + _distribution_text(obj) + ">"
        # A cross-validation splitter given to a tuner.
        if hasattr(obj, "split") and hasattr(obj, "get_n_splits"):
            return repr(obj)
        if callable(obj):
            return "<function " + obj.__name__ + ">"
        # A fitted step a data step's result holds (an encoder, a scaler): written by its class,
        # as a function is by its name; the result itself keeps the object.
        if hasattr(obj, "get_params") and hasattr(obj, "fit"):
            return "<estimator " + type(obj).__name__ + ">"
        from quorlin.utils._record_values import NumberList, RowList, TableColumn, json_value

        # A result's per-row figures held as one array: the list they stand for.
        if isinstance(obj, RowList):
            return obj.array.tolist()

        # A registered table's column of numbers: the dictionary of its rows it stands for.
        if isinstance(obj, TableColumn):
            return obj.as_dict()
        # A registered record's long list of numbers: the list itself.
        if isinstance(obj, NumberList):
            return obj.items
        # Dates, durations, Decimal and the other values of a column's kinds.
        return json_value(obj)


# Longest file name (one path component) that the common file systems hold, in bytes of
# UTF-8: ext4, XFS, Btrfs and tmpfs allow 255, as do APFS and NTFS in characters.
MAX_FILE_NAME_BYTES = 255


def file_name_problem(name, ending="", new=True):
    """Why ``name`` followed by ``ending`` cannot be one file name in a folder, or None.

    Registered data sets, models and tests become files named after them, so a name that is
    empty or ".", holds a path separator or "..", holds a character UTF-8 cannot encode (a
    lone surrogate), holds NUL or another control character, or
    is longer than ``MAX_FILE_NAME_BYTES`` bytes together with its file ending is refused by
    their callers before anything is written.  With ``new`` false (a name that names files
    already stored, to be read or deleted) only the names that could leave the folder are
    refused, so that entries stored under other names stay reachable.
    """
    text = str(name)
    separators = {"/", "\\", os.sep} | ({os.altsep} if os.altsep else set())
    if text in ("", ".") or ".." in text or any(sep in text for sep in separators):
        return "it must not be empty or '.' and must not contain a path separator or '..'"
    try:
        text.encode("utf-8")
    except UnicodeEncodeError as error:
        # A lone surrogate names no file and no store entry: neither can encode it.
        return (
            "it must be text that UTF-8 can encode, but it holds the lone surrogate "
            + repr(text[error.start]) + " at position " + str(error.start)
        )
    if not new:
        return None
    if any(ord(char) < 32 or ord(char) == 127 for char in text):
        return "it must not contain NUL or other control characters"
    size = len((text + ending).encode("utf-8", "surrogatepass"))
    if size > MAX_FILE_NAME_BYTES:
        return (
            "it is too long for a file name: " + str(size) + " bytes of UTF-8 with the ending "
            + repr(ending) + ", and a file name holds at most " + str(MAX_FILE_NAME_BYTES)
        )
    return None


def is_unsafe_file_name(name, ending=""):
    """True when ``name``, used as a file name, could leave its folder or name no valid file."""
    return file_name_problem(name, ending) is not None


def with_columns(frame, columns):
    """``frame`` with the columns at the positions of ``columns`` ({position: values}) replaced, as a
    new frame that shares the others; ``frame`` itself when there is none to replace."""
    if not columns:
        return frame
    frame = frame.copy(deep=False)
    for position, values in columns.items():
        frame.isetitem(position, values)
    return frame
