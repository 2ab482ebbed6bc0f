"""The public names of quorlin and lumaplot, by section of the API reference.

One list for the reference pages (conf.py writes a page for each name) and for the docstring
check of the suite (tests/test_docstrings.py): a name is public here or nowhere.
"""
import importlib
import inspect


def _models():
    import quorlin.models

    return [name for name in quorlin.models.__all__ if name.startswith("Qo") or name.startswith("ModelBase")]


def _tuners():
    import quorlin.models

    return [name for name in quorlin.models.__all__ if name.startswith("ModelTune")]


# The exception classes are plain classes of the built-in kind, without docstrings of their own
# (their text is the message they are raised with): the reference says when each is raised.
EXCEPTION_TEXTS = {
    'QuorlinError': "The base of the toolkit's exceptions: ``except QuorlinError`` catches them all.",
    'InvalidArgument': 'An argument outside what the call takes; the message names it and what is allowed.',
    'FunctionNotSupported': 'A function that the model or the data set at hand does not offer.',
    'EmptyRunIDError': 'A tracking-store operation that needs a run identifier was given none.',
    'FeatureNotFoundError': 'A feature name that the data set does not hold.',
    'EffectNotFoundError': 'An effect (a feature or a pair) that the interpreted model does not hold.',
    'ModelNotFoundError': 'A model name that the tracking store or the model zoo does not hold.',
    'ModelNotSupported': 'The test or interpretation called does not take this kind of model.',
    'EmptyResource': 'A resource of the local chart server that was never stored.',
    'ComparisonNotEnable': 'A ``compare_*`` test on a suite made without ``models``.',
    'DatasetNotSplitted': 'A call that needs the train and test splits on a data set not split yet.',
    'DatasetNotExist': 'A data-set name that the tracking store does not hold.',
    'EmptyDataset': 'A call that needs a data set on a suite or zoo given none.',
    'EmptyModel': 'A call that needs a model on a suite given none.',
    'EmptyModels': 'A call that needs several models on a suite given none.',
    'ResilienceNotInit': 'A resilience result read before the resilience test ran.',
}


def _exceptions():
    import quorlin.exceptions

    return [name for name, value in vars(quorlin.exceptions).items()
            if inspect.isclass(value) and issubclass(value, Exception) and value.__module__ == quorlin.exceptions.__name__]


def _charts():
    import lumaplot

    return list(lumaplot.__all__)


def sections():
    """(title, intro, [dotted names]) for each section of the reference."""
    return [
        ("Data", "A data set: loading, roles, splits, preprocessing, exploration and registering.",
         ["quorlin.DataSet"]),
        ("Tests", "The test suite: every ``diagnose_*``, ``explain_*``, ``interpret_*`` and ``compare_*`` "
                  "test, and the registry of results.", ["quorlin.TestSuite"]),
        ("Results", "What every test answers with.", ["quorlin.utils.results.ValidationResult"]),
        ("Models", "Wrappers of outside estimators and prediction functions, the toolkit's own model "
                   "families, and the base classes.", ["quorlin.models." + name for name in _models()]),
        ("Model zoo and tuners", "Training, scoring and registering several models; hyper-parameter search.",
         ["quorlin.ModelZoo"] + ["quorlin.models." + name for name in _tuners()]),
        ("Dashboard", "Interactive panels in a notebook.",
         ["quorlin.dashboard.experiment.Experiment", "quorlin.dashboard.api.registry_hub"]),
        ("Warnings and errors", "The toolkit's own warning category and exception classes.",
         ["quorlin.QuorlinWarning"] + ["quorlin.exceptions." + name for name in _exceptions()]),
        ("Charts (lumaplot)", "The chart library: chart functions, figures and the page renderer.",
         ["lumaplot." + name for name in _charts()]),
    ]


def resolve(dotted):
    """The object a dotted public name stands for."""
    module, _, name = dotted.rpartition(".")
    return getattr(importlib.import_module(module), name)


def _own(value):
    module = getattr(value, "__module__", None) or ""
    return module.split(".")[0] in ("quorlin", "lumaplot")


def members(cls):
    """(name, kind, function) of the public methods and properties of ``cls`` written in this
    project (those inherited from outside libraries, such as scikit-learn's ``get_params``, are
    documented there), in the order of ``dir``."""
    found = []
    for name in dir(cls):
        if name.startswith("_"):
            continue
        owner = next((klass for klass in cls.__mro__ if name in vars(klass)), None)
        if owner is None or not _own(owner):
            continue
        raw = vars(owner)[name]
        if isinstance(raw, (staticmethod, classmethod)):
            raw = raw.__func__
        if isinstance(raw, property):
            found.append((name, "property", raw.fget))
        elif inspect.isfunction(raw) and _own(raw):  # not a library's function set on the class
            found.append((name, "method", raw))
    return found


def documented():
    """Every (dotted name, object) the reference documents: each public name and, for a class,
    each of its members as ``Class.member``."""
    seen = []
    for _title, _intro, names in sections():
        for dotted in names:
            value = resolve(dotted)
            seen.append((dotted, value))
            if inspect.isclass(value) and not issubclass(value, BaseException):
                seen += [(dotted + "." + name, function) for name, _kind, function in members(value)]
    return seen
