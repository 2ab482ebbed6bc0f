"""The file of a saved model: one dill stream, written and read back with dill.

The user's own functions and classes, those of the running script or notebook (``__main__``)
and those of the user's own modules (any module outside the standard library, the installed
packages and the toolkit: a helper module beside the script, one made at run time), are written
by value, with the globals they use, so that a fresh process or kernel, which has none of them,
loads and runs them. What no other process could use is refused before anything is written: an
open file (which loading would open again, in its mode, emptying a file open for writing), a
generator, a socket, a thread. A lock is written free, as a fresh process makes it: one that a
thread held while the model was written would hang whatever used it after loading.

Reading a file unpickles it, which can run arbitrary code: read only files from a trusted
source. dill reads plain pickle streams too, so files written with the standard ``pickle``
module load as well. A file handle held in a stream is never opened again: such a stream is
refused when it is read.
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

from lumaplot._whole_files import whole_file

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


class _ModelPickler(dill.Pickler):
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


class _CheckingPickler(_ModelPickler):
    """The model pickler writing to nowhere: an array of numbers holds nothing that could be
    refused, so that its bytes (64 MB of a big model) are not copied for the check."""

    def persistent_id(self, obj):
        if type(obj) is _ndarray() and not obj.dtype.hasobject:
            return id(obj)
        return None


@functools.lru_cache(maxsize=1)
def _ndarray():
    import numpy

    return numpy.ndarray


class _Discard(io.RawIOBase):
    def writable(self):
        return True

    def write(self, data):
        return len(data)


def write_model(model, file_name):
    """Write ``model`` whole to ``file_name`` (replaced when it exists).

    Raises ``ValueError`` for a model holding what no other process could use, naming where in
    the model it is."""
    with whole_file(file_name, "wb") as file:
        try:
            _ModelPickler(file).dump(model)
        except Unstorable as error:
            raise ValueError("The model (a " + type(model).__name__ + ") cannot be saved: "
                             + _refusal_text(model, error) + ".") from error.cause


def held_bytes(obj, what):
    """``obj`` written as a model is (functions made inside other functions and the user's own by
    value, locks free) to bytes, for ``read_held`` in any process; ``what`` names it in the
    ``pickle.PicklingError`` of what no other process could use."""
    buffer = io.BytesIO()
    try:
        _ModelPickler(buffer).dump(obj)
    except Unstorable as error:
        raise pickle.PicklingError("%s cannot be pickled: %s." % (what, _refusal_text(obj, error))) from error.cause
    return buffer.getvalue()


def read_held(data):
    """The object that ``held_bytes`` wrote."""
    return _ModelUnpickler(io.BytesIO(data)).load()


def storage_refusal(model):
    """Why ``model`` cannot be written as another process could load it, or None: it is written
    to nowhere, so that a refusal comes before anything is."""
    try:
        _CheckingPickler(_Discard()).dump(model)
    except Unstorable as error:
        return _refusal_text(model, error)
    return None


def _refusal_text(model, error):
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
    if isinstance(obj, _ndarray()):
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


class _ModelUnpickler(dill.Unpickler):
    """dill's unpickler, except that it opens no file: a stored file handle is refused."""

    def find_class(self, module, name):
        if (module, name) in (("dill._dill", "_create_filehandle"), ("dill.dill", "_create_filehandle")):
            return _no_file_handle
        return super().find_class(module, name)


def read_model(file_name, described=None):
    """The object that the file ``file_name`` holds (a dill or pickle stream).

    A module that the stream imports and this process cannot import is named with the model
    (``described``, as "the model 'x' (version 2)"; else the file) and the way out, as a
    ``ModuleNotFoundError`` of that module."""
    try:
        with open(file_name, "rb") as file:
            return _ModelUnpickler(file).load()
    except ModuleNotFoundError as error:
        module = error.name or str(error)
        what = described if described is not None else "The model in %r" % os.fspath(file_name)
        raise ModuleNotFoundError(
            "%s cannot be loaded in this process: it needs the module %r, which this process cannot import; "
            "install it (pip install, or the package that provides it) where the model is loaded, and load "
            "the model again." % (what[:1].upper() + what[1:], module), name=error.name) from error


class _ByNameInMain(Exception):
    """The stream names something of the writing process's ``__main__``."""


class _ByNameInUsersModule(Exception):
    """The stream names something of a module of the user's own, which another process may lack."""


def _import_not_users(name, safe=False):
    if is_users_module(name):
        raise _ByNameInUsersModule(name)
    return dill._dill._import_module(name, safe)


class _FreshUnpickler(_ModelUnpickler):
    """Reads as a fresh process does: its ``__main__`` holds nothing of the process reading, nor
    does it have the user's own modules. ``modules`` gathers the top-level names of the modules
    that the stream imports."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._main = types.ModuleType("__main__")
        self.modules = set()

    def find_class(self, module, name):
        if module == "__main__" or (module, name) == ("__builtin__", "__main__"):
            raise _ByNameInMain(name if module == "__main__" else "the namespace of the script or notebook")
        if is_users_module(module):
            raise _ByNameInUsersModule(module)
        self.modules.add(module.partition(".")[0])
        if (module, name) in (("dill._dill", "_import_module"), ("dill.dill", "_import_module")):
            return self._import_module
        return super().find_class(module, name)

    def _import_module(self, name, safe=False):
        self.modules.add(name.partition(".")[0])
        return _import_not_users(name, safe)


def read_back_refusal(file_name):
    """Why the model file ``file_name`` cannot be loaded by another process, or None."""
    return read_back(file_name)[0]


def missing_modules(names):
    """Those of the module ``names`` (top-level) that this process cannot import, found without
    importing any."""
    import importlib.util

    missing = []
    for name in names:
        if name in sys.modules:
            continue
        try:
            if importlib.util.find_spec(name) is None:
                missing.append(name)
        except (ImportError, ValueError):
            missing.append(name)
    return missing


def read_back(file_name):
    """(why the model file ``file_name`` cannot be loaded by another process or None, the sorted
    top-level names of the modules outside the standard library that it imports).

    The file is read as a fresh process reads it: a stream that names an object of the running
    script or notebook or of a module of the user's own (which only this process has), or that
    fails to read, is refused."""
    try:
        with open(file_name, "rb") as file:
            unpickler = _FreshUnpickler(file)
            unpickler.load()
        return None, sorted(name for name in unpickler.modules
                            if name not in sys.stdlib_module_names and name != "__builtin__")
    except _ByNameInMain as error:
        return ("it refers by name to " + (repr(error.args[0]) if error.args[0].isidentifier() else error.args[0])
                + " of the running script or notebook (__main__), which another process does not have; "
                "define it in a module that the loading process imports"), []
    except _ByNameInUsersModule as error:
        return ("it refers by name to the module " + repr(error.args[0]) + ", which another process may not "
                "import; install it as a package (pip install), or define what the model uses in the script or "
                "notebook"), []
    except Exception as error:
        message = str(error)
        return "reading it back fails with " + type(error).__name__ + (": " + message if message else ""), []
