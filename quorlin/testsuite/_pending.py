"""Lookup of test and aggregator classes whose subsystems land one by one.

A class that is not in the tree yet resolves to a stand-in that raises
``NotImplementedError`` naming the test, so the facades import and their other
methods work meanwhile.
"""
import importlib


def find_class(module_name, class_name):
    """The class ``class_name`` of ``module_name``, or None while either is missing."""
    try:
        module = importlib.import_module(module_name)
    except ModuleNotFoundError as error:
        # Only the module itself (or a parent package) missing means "not there
        # yet"; a missing dependency inside an existing module must surface.
        if error.name is not None and module_name.startswith(error.name):
            return None
        raise
    return getattr(module, class_name, None)


def not_available(test_name):
    return NotImplementedError(test_name + " is not available yet: its test has not been built.")


def test_class(module_name, class_name):
    """The test class, raising ``NotImplementedError`` naming it while it is missing."""
    found = find_class(module_name, class_name)
    if found is None:
        raise not_available(class_name)
    return found


def doc_of(module_name, class_name, attribute="run"):
    """Documentation of ``class_name.attribute``, or an empty text while it is missing."""
    found = find_class(module_name, class_name)
    if found is None:
        return ""
    return getattr(getattr(found, attribute, None), "__doc__", None) or ""


class PendingAggregator:
    """Stands in for an aggregator whose subsystem is not built yet: every test method raises."""

    def __init__(self, family, dataset, model):
        self._family = family

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)

        def pending(*args, **kwargs):
            raise not_available(name)

        return pending


def aggregator(module_name, class_name, dataset, model):
    """Build the aggregator ``class_name`` on the data set and model, or its stand-in."""
    found = find_class(module_name, class_name)
    if found is None:
        return PendingAggregator(class_name, dataset, model)
    return found(dataset, model)
