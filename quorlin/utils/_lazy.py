"""Names of a module that are imported from where they are defined when first asked for.

Some modules load a heavy outside library (XGBoost, LightGBM, CatBoost, PyTorch) as they
import.  A module that publishes their classes lists them here instead of importing them,
so that importing it stays fast: ``module.Name``, ``from module import Name`` and a star
import all import the defining module at that moment, and the name is then kept in the
module like a plain import.
"""
import importlib
import sys


def lazy_names(module_name, names):
    """The module-level ``__getattr__`` and ``__dir__`` of ``module_name`` for ``names``.

    Parameters
    ----------
    module_name : str
        The ``__name__`` of the module that publishes the names.
    names : dict
        Public name -> the module that defines it: absolute, or relative (a leading ".")
        to the publishing module's package, as in its own import statements; or a pair
        (module, name there) for an object published under another name.  The defining
        module is imported at the first access of one of its names; an error of that import
        propagates unchanged.

    Returns
    -------
    tuple
        ``(__getattr__, __dir__)``, to be bound under these names in the publishing module.
    """
    names = dict(names)

    def __getattr__(name):
        source = names.get(name)
        if source is None:
            raise AttributeError("module %r has no attribute %r" % (module_name, name))
        source, defined_as = source if isinstance(source, tuple) else (source, name)
        module = sys.modules[module_name]
        value = getattr(importlib.import_module(source, module.__package__), defined_as)
        # Later look-ups find the name itself, as after a plain import.
        setattr(module, name, value)
        return value

    def __dir__():
        return sorted(set(vars(sys.modules[module_name])) | set(names))

    return __getattr__, __dir__
