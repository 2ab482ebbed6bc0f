"""The file of a saved model: one dill stream, written and read back with dill.

The user's own functions and classes (those of the running script or notebook, ``__main__``)
are written by value, with the globals they use, so that a fresh process or kernel, whose
``__main__`` holds none of them, loads and runs them. Reading a file unpickles it, which can run
arbitrary code: read only files from a trusted source. dill reads plain pickle streams too, so
files written with the standard ``pickle`` module load as well.
"""
import types

import dill

from lumaplot._whole_files import whole_file


def write_model(model, file_name):
    """Write ``model`` whole to ``file_name`` (replaced when it exists)."""
    with whole_file(file_name, "wb") as file:
        # ``recurse``: a function of __main__ takes the globals it uses with it, not the name of
        # the writing process's namespace, which a fresh process does not have; ``byref``: its
        # classes by value too, whatever dill's settings say.
        dill.dump(model, file, byref=False, recurse=True)


def read_model(file_name):
    """The object that the file ``file_name`` holds (a dill or pickle stream)."""
    with open(file_name, "rb") as file:
        return dill.load(file)


class _ByNameInMain(Exception):
    """The stream names something of the writing process's ``__main__``."""


class _FreshUnpickler(dill.Unpickler):
    """Reads as a fresh process does: its ``__main__`` holds nothing of the process reading."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._main = types.ModuleType("__main__")

    def find_class(self, module, name):
        if module == "__main__" or (module, name) == ("__builtin__", "__main__"):
            raise _ByNameInMain(name if module == "__main__" else "the namespace of the script or notebook")
        return super().find_class(module, name)


def read_back_refusal(file_name):
    """Why the model file ``file_name`` cannot be loaded by another process, or None.

    The file is read as a fresh process reads it: a stream that names an object of the running
    script or notebook (which only this process has), or that fails to read, is refused."""
    try:
        with open(file_name, "rb") as file:
            _FreshUnpickler(file).load()
    except _ByNameInMain as error:
        return ("it refers by name to " + (repr(error.args[0]) if error.args[0].isidentifier() else error.args[0])
                + " of the running script or notebook (__main__), which another process does not have; "
                "define it in a module that the loading process imports")
    except Exception as error:
        message = str(error)
        return "reading it back fails with " + type(error).__name__ + (": " + message if message else "")
    return None
