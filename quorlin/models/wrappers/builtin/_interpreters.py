"""Access to the interpreter classes of the test package, looked up at call time.

The interpreters live in subsystems that may not be installed in this build
yet; an operation that needs a missing one raises NotImplementedError naming
the operation, instead of failing with an unrelated import error.
"""
import importlib


def load_interpreter(module_name, class_name, operation):
    """Return the class ``class_name`` of ``module_name``.

    Raises
    ------
    NotImplementedError
        When the module (or one of its parent packages) or the class does not
        exist. Import errors raised inside an existing module propagate.
    """
    try:
        module = importlib.import_module(module_name)
    except ModuleNotFoundError as error:
        missing = error.name or ""
        if not (module_name == missing or module_name.startswith(missing + ".")):
            raise
        raise NotImplementedError(
            "%s is not available: it needs %s.%s, which is not part of this build."
            % (operation, module_name, class_name)
        ) from error
    try:
        return getattr(module, class_name)
    except AttributeError:
        raise NotImplementedError(
            "%s is not available: it needs %s.%s, which is not part of this build."
            % (operation, module_name, class_name)
        ) from None
