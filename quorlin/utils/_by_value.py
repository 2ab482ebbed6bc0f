"""Objects written so that another process can read them back: one dill stream, in which the
user's own functions and classes (those of the running script or notebook, ``__main__``, and of
the user's own modules: any module outside the standard library, the installed packages and the
toolkit) go by value with the globals they use, locks go free, and what no other process could
use (an open file, a generator, a socket, a thread) is refused, naming where the object holds it.

A saved model (``quorlin.models._model_file``) and a result's held state (``quorlin.utils.results``)
are both written so. Reading unpickles, which can run arbitrary code: read only what a trusted
source wrote. Reading opens no file: a stream holding a file handle is refused.
"""
import collections
import functools
import gc
import importlib
import io
import os
import pickle
import socket
import sys
import sysconfig
import site
import threading
import types
import _thread

import dill

# The file objects that dill writes as a handle by name and mode, reopened at every load.
_FILE_TYPES = (io.FileIO, io.BufferedReader, io.BufferedWriter, io.BufferedRandom, io.TextIOWrapper)
_STANDARD_STREAMS = (sys.__stdin__, sys.__stdout__, sys.__stderr__)
# What only the writing process can use, with the way out that the refusal gives.
_UNSTORABLE = (
    ((types.GeneratorType, types.AsyncGeneratorType), "a generator",
     "keep the values it gives (a list) or what makes it (a function) instead"),
    ((types.CoroutineType, types.FrameType), "a running coroutine or frame",
     "keep what makes it (a function) instead"),
    ((socket.socket,), "a socket", "open it where it is used instead"),
    ((threading.Thread,), "a thread", "start it where it is used instead"),
)
_UNSTORABLE_TYPES = tuple(kind for kinds, _, _ in _UNSTORABLE for kind in kinds)
# A lock is written as a fresh one: free, owned by no thread.
_FRESH_LOCKS = {type(_thread.allocate_lock()): (_thread.allocate_lock, ()), _thread.RLock: (_thread.RLock, ())}
_TOOLKIT_PACKAGES = ("quorlin", "lumaplot")


@functools.lru_cache(maxsize=1)
def _installed_roots():
    """The folders of the standard library and of the installed packages, as real paths."""
    roots = set()
    for variables in (None, {"base": sys.base_prefix, "platbase": sys.base_exec_prefix}):
        paths = sysconfig.get_paths(vars=variables) if variables else sysconfig.get_paths()
        roots.update(paths[key] for key in ("stdlib", "platstdlib", "purelib", "platlib") if key in paths)
    try:
        roots.update(site.getsitepackages())
        roots.add(site.getusersitepackages())
    except AttributeError:  # a virtual environment's old ``site``
        pass
    return tuple(os.path.join(os.path.realpath(root), "") for root in roots if root)


def _module_file(module):
    file = getattr(module, "__file__", None)
    if file is None:
        found = getattr(module, "__spec__", None)
        locations = getattr(found, "submodule_search_locations", None) if found is not None else None
        file = next(iter(locations), None) if locations else None
    return file


def is_users_module(name):
    """Whether the module ``name`` is the user's own, which another process may not import: one
    made at run time (no file), or one whose file lies outside the standard library, the installed
    packages (site-packages, dist-packages) and the toolkit."""
    top = name.partition(".")[0]
    if top in sys.stdlib_module_names or top in _TOOLKIT_PACKAGES or name == "__main__":
        return False
    module = sys.modules.get(name)
    if module is None:
        # Not imported: nothing of it can be found by that name, and dill writes it by value.
        return False
    file = _module_file(module)
    if file is None:
        found = getattr(module, "__spec__", None)
        return found is None or getattr(found, "origin", None) not in ("built-in", "frozen")
    real = os.path.realpath(file)
    parts = real.split(os.sep)
    if "site-packages" in parts or "dist-packages" in parts:
        return False
    return not real.startswith(_installed_roots())


class _UsersModules(str):
    """Equal to the name of each of the user's own modules: dill writes by value the functions and
    classes of the module that its pickler takes for the session's own, whose name it compares
    with this one."""

    def __new__(cls):
        self = super().__new__(cls, "__main__")
        self._known = {}
        return self

    def __eq__(self, other):
        if not isinstance(other, str):
            return NotImplemented
        known = self._known.get(other)
        if known is None:
            known = self._known[other] = is_users_module(other)
        return known

    def __ne__(self, other):
        equal = self.__eq__(other)
        return equal if equal is NotImplemented else not equal

    __hash__ = str.__hash__


class _SessionMain:
    """What the pickler takes for the session's ``__main__``: the running one's namespace, under a
    name equal to that of every module of the user's own."""
    __slots__ = ("_name",)

    def __init__(self):
        self._name = _UsersModules()

    __name__ = property(lambda self: self._name)
    __dict__ = property(lambda self: sys.modules["__main__"].__dict__)


class Unstorable(pickle.PicklingError):
    """An object of the model that no other process could use (``obj``), and why (``what``)."""

    def __init__(self, obj, what, advice=None, cause=None):
        super().__init__(what)
        self.obj, self.what, self.advice, self.cause = obj, what, advice, cause


def _file_text(obj):
    mode = getattr(obj, "mode", "?")
    state = "closed" if obj.closed else "open"
    return ("a file handle (%r, %s, mode %r), which loading would open again in that mode%s"
            % (getattr(obj, "name", "?"), state, mode,
               ", emptying the file" if any(letter in str(mode) for letter in "wx") else ""))


class ByValuePickler(dill.Pickler):
    """dill's pickler with the user's own modules written by value, locks written free, and what
    no other process could use refused with the object that holds it."""

    def __init__(self, file):
        super().__init__(file, byref=False, recurse=True)
        # dill writes by value what belongs to the module its session pickling saves; that module's
        # name is one equal to every module of the user's own. Its main namespace stays the running
        # one's (referred to by name, which the read-back refuses).
        self._session = True
        # dill takes a pickler for its own (and acts on these settings) by the module it names.
        self.__module__ = dill.Pickler.__module__
        self._first_pass = False
        self._main = _SessionMain()

    def reducer_override(self, obj):
        kind = type(obj)
        fresh = _FRESH_LOCKS.get(kind)
        if fresh is not None:
            return fresh
        if kind is types.ModuleType and obj.__name__ != "__main__" and not is_users_module(obj.__name__):
            # An installed module (the toolkit's too, even from a source checkout) by its name:
            # dill would write its whole namespace and lay it over the loading process's module.
            return importlib.import_module, (obj.__name__,)
        if isinstance(obj, _FILE_TYPES) and not any(obj is stream for stream in _STANDARD_STREAMS):
            raise Unstorable(obj, _file_text(obj), "close it and keep its path instead (a str)")
        if isinstance(obj, _UNSTORABLE_TYPES):
            for kinds, what, advice in _UNSTORABLE:
                if isinstance(obj, kinds):
                    raise Unstorable(obj, what + ", which another process cannot have", advice)
        return NotImplemented

    def save(self, obj, save_persistent_id=True):
        try:
            super().save(obj, save_persistent_id)
        except Unstorable:
            raise
        except RecursionError:
            raise
        except OSError as error:
            if error.errno is not None:  # the file's own write failed (a full disk): not the object
                raise
            raise self._unstorable(obj, error) from error
        except Exception as error:
            raise self._unstorable(obj, error) from error

    @staticmethod
    def _unstorable(obj, error):
        # The innermost object being written is the one that cannot be.
        message = str(error)
        return Unstorable(obj, "a " + type(obj).__name__ + " that cannot be stored ("
                          + type(error).__name__ + (": " + message if message else "") + ")",
                          cause=error)

@functools.lru_cache(maxsize=1)
def ndarray_type():
    import numpy

    return numpy.ndarray


def held_bytes(obj, what):
    """``obj`` written as a model is (functions made inside other functions and the user's own by
    value, locks free) to bytes, for ``read_held`` in any process; ``what`` names it in the
    ``pickle.PicklingError`` of what no other process could use."""
    buffer = io.BytesIO()
    try:
        ByValuePickler(buffer).dump(obj)
    except Unstorable as error:
        raise pickle.PicklingError("%s cannot be pickled: %s." % (what, refusal_text(obj, error))) from error.cause
    return buffer.getvalue()


def read_held(data):
    """The object that ``held_bytes`` wrote."""
    return NoFileUnpickler(io.BytesIO(data)).load()


def refusal_text(model, error):
    path = _path_to(model, error.obj)
    where = ("its attribute " + path) if path not in (None, "model") else "it"
    return where + " holds " + error.what + ("; " + error.advice if error.advice else "")


# ------------------------------------------------------------------ where in the model


def _children(obj):
    """(label, child) of what ``obj`` holds, as a path reads: attributes, items, closure cells,
    the globals a function uses, bound objects."""
    if isinstance(obj, (str, bytes, bytearray, int, float, complex, type(None), types.ModuleType)):
        return
    if isinstance(obj, dict):
        for key, value in list(obj.items()):
            yield "[" + repr(key) + "]", value
        return
    if isinstance(obj, (list, tuple, collections.deque)):
        for position, value in enumerate(list(obj)):
            yield "[" + str(position) + "]", value
        return
    if isinstance(obj, (set, frozenset)):
        for value in list(obj):
            yield " (an element)", value
        return
    if isinstance(obj, ndarray_type()):
        if obj.dtype.hasobject:
            for position, value in enumerate(obj.flat):
                yield (("[" + str(position) + "]") if obj.ndim == 1 else ".flat[" + str(position) + "]"), value
        return
    if isinstance(obj, types.FunctionType):
        code = obj.__code__
        for name, cell in zip(code.co_freevars, obj.__closure__ or ()):
            try:
                yield ".__closure__[" + str(code.co_freevars.index(name)) + "].cell_contents", cell.cell_contents
            except ValueError:  # an empty cell
                pass
        for name in _global_names(code):
            if name in obj.__globals__:
                yield ".__globals__[" + repr(name) + "]", obj.__globals__[name]
        for position, value in enumerate(obj.__defaults__ or ()):
            yield ".__defaults__[" + str(position) + "]", value
        for key, value in (obj.__kwdefaults__ or {}).items():
            yield ".__kwdefaults__[" + repr(key) + "]", value
        for key, value in vars(obj).items():
            yield "." + key, value
        return
    if isinstance(obj, types.MethodType):
        yield ".__self__", obj.__self__
        yield ".__func__", obj.__func__
        return
    if isinstance(obj, functools.partial):
        yield ".func", obj.func
        yield ".args", obj.args
        yield ".keywords", obj.keywords
        return
    if isinstance(obj, type):
        if obj.__module__ == "__main__" or is_users_module(obj.__module__):
            for key, value in list(vars(obj).items()):
                yield "." + key, value
        return
    state = getattr(obj, "__dict__", None)
    if isinstance(state, dict):
        for key, value in list(state.items()):
            yield "." + str(key), value
    for kind in type(obj).__mro__:
        for slot in kind.__dict__.get("__slots__", ()):
            if isinstance(slot, str) and hasattr(obj, slot) and slot not in ("__dict__", "__weakref__"):
                yield "." + slot, getattr(obj, slot)
    if state is None:
        for child in gc.get_referents(obj):
            if not isinstance(child, type):
                yield " (its " + type(child).__name__ + ")", child


def _global_names(code):
    names = list(code.co_names)
    for constant in code.co_consts:
        if isinstance(constant, types.CodeType):
            names.extend(_global_names(constant))
    return names


def _path_to(root, target, limit=200_000):
    """A path from ``root`` (read "model") to ``target``, the shortest by the edges of
    ``_children``, or None when none is found among the first ``limit`` objects."""
    if root is target:
        return "model"
    seen = {id(root)}
    queue = collections.deque([(root, "model")])
    while queue and len(seen) < limit:
        obj, path = queue.popleft()
        try:
            children = list(_children(obj))
        except Exception:
            continue
        for label, child in children:
            if child is target:
                return path + label
            if id(child) not in seen:
                seen.add(id(child))
                queue.append((child, path + label))
    return None


# ------------------------------------------------------------------ reading


_STREAM_NAMES = ("<stdin>", "<stdout>", "<stderr>")


def _no_file_handle(name, mode, *arguments):
    if name in _STREAM_NAMES:
        # The process's own standard streams, taken as they are: nothing is opened.
        return dill._dill._create_filehandle(name, mode, *arguments)
    raise pickle.UnpicklingError(
        "The stored model holds a file handle (%r, mode %r), which loading would open again; a load opens "
        "no file: register the model again without the open file (keep its path instead)" % (name, mode))


class NoFileUnpickler(dill.Unpickler):
    """dill's unpickler, except that it opens no file: a stored file handle is refused."""

    def find_class(self, module, name):
        if (module, name) in (("dill._dill", "_create_filehandle"), ("dill.dill", "_create_filehandle")):
            return _no_file_handle
        return super().find_class(module, name)
