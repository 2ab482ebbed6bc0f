"""The one place that says an operation is not available in this build.

Operations look the class that does their work up by module and class name when they run,
so a module is found as soon as it is part of the tree.  While the module or the class is
missing, or the class lacks the method the operation calls, the operation raises
``NotImplementedError`` naming itself; every other import error propagates.
"""
import importlib


def not_available(operation, needs=None):
    """The error of an operation that this build does not offer.

    Parameters
    ----------
    operation : str
        The name of the operation, as the caller knows it.
    needs : str, optional
        The dotted name of what the operation would call.
    """
    message = str(operation) + " is not available in this build"
    if needs is not None:
        message += ": it needs " + str(needs)
    return NotImplementedError(message + ".")


def _is_missing_module(error, module_name):
    missing = error.name
    return missing is not None and (module_name == missing or module_name.startswith(missing + "."))


def find_class(module_name, class_name):
    """The class ``class_name`` of ``module_name``, or None while either is missing.

    Only the module itself (or one of its parent packages) missing counts as missing: a
    dependency missing inside an existing module surfaces as its import error.
    """
    try:
        module = importlib.import_module(module_name)
    except ModuleNotFoundError as error:
        if _is_missing_module(error, module_name):
            return None
        raise
    found = getattr(module, class_name, None)
    return found if isinstance(found, type) else None


def require_class(module_name, class_name, operation=None, method=None):
    """The class ``class_name`` of ``module_name`` for ``operation``.

    Parameters
    ----------
    module_name, class_name : str
        Where the class lives.
    operation : str, optional
        The name the error carries; the class name when None.
    method : str, optional
        A method the operation calls: a class without it is not available either.

    Raises
    ------
    NotImplementedError
        When the module, the class or the method is missing.
    """
    found = find_class(module_name, class_name)
    if found is None or (method is not None and not callable(getattr(found, method, None))):
        needed = module_name + "." + class_name + ("" if found is None or method is None else "." + method)
        raise not_available(class_name if operation is None else operation, needs=needed)
    return found


def test_class(module_name, class_name, operation=None):
    """The validation test class ``class_name``: a class that can ``run``, else the error."""
    return require_class(module_name, class_name, operation=operation, method="run")


# pytest would otherwise collect the function above from test modules that import it.
test_class.__test__ = False


def doc_of(module_name, class_name, attribute="run"):
    """Documentation of ``class_name.attribute``, or an empty text while it is missing."""
    found = find_class(module_name, class_name)
    if found is None:
        return ""
    return getattr(getattr(found, attribute, None), "__doc__", None) or ""


def method_of(instance, name):
    """The bound method ``name`` of ``instance``, or the error naming it while it is missing."""
    found = getattr(instance, name, None)
    if not callable(found):
        owner = type(instance)
        raise not_available(name, needs=owner.__module__ + "." + owner.__qualname__ + "." + name)
    return found


class PendingAggregator:
    """Stands in for a missing class of operations: every public method raises the error."""

    def __init__(self, needs):
        self._needs = needs

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)

        def pending(*args, **kwargs):
            raise not_available(name, needs=self._needs)

        return pending


def aggregator(module_name, class_name, *args, **kwargs):
    """An instance of ``class_name`` built with the arguments, or its stand-in while it is missing."""
    found = find_class(module_name, class_name)
    if found is None:
        return PendingAggregator(module_name + "." + class_name)
    return found(*args, **kwargs)


def is_available(instance):
    """False for the stand-in of a missing class, True for anything else."""
    return not isinstance(instance, PendingAggregator)
