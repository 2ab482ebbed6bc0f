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

The writing and reading by value are ``quorlin.utils._by_value``'s, which a result's held state
shares; this module holds what is a model file's own (its check, its write, its read back as a
fresh process reads it).
"""
import io
import os
import sys
import types

import dill

from lumaplot._whole_files import whole_file
from quorlin.utils._by_value import (ByValuePickler, NoFileUnpickler, Unstorable, is_users_module, ndarray_type,
                                     refusal_text)


class _CheckingPickler(ByValuePickler):
    """The model pickler writing to nowhere: an array of numbers holds nothing that could be
    refused, so that its bytes (64 MB of a big model) are not copied for the check."""

    def persistent_id(self, obj):
        if type(obj) is ndarray_type() and not obj.dtype.hasobject:
            return id(obj)
        return None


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
            ByValuePickler(file).dump(model)
        except Unstorable as error:
            raise ValueError("The model (a " + type(model).__name__ + ") cannot be saved: "
                             + refusal_text(model, error) + ".") from error.cause


def storage_refusal(model):
    """Why ``model`` cannot be written as another process could load it, or None: it is written
    to nowhere, so that a refusal comes before anything is."""
    try:
        _CheckingPickler(_Discard()).dump(model)
    except Unstorable as error:
        return refusal_text(model, error)
    return None


def read_model(file_name, described=None):
    """The object that the file ``file_name`` holds (a dill or pickle stream).

    A module that the stream imports and this process cannot import is named with the model
    (``described``, as "the model 'x' (version 2)"; else the file) and the way out, as a
    ``ModuleNotFoundError`` of that module."""
    try:
        with open(file_name, "rb") as file:
            return NoFileUnpickler(file).load()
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


class _FreshUnpickler(NoFileUnpickler):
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
