"""Every public name of the API reference (docs/public_api.py) has a docstring, and the Parameters
list of a callable's docstring equals its signature both ways, with the same defaults: each
parameter is listed (numpydoc's check PR01), each name listed is a parameter (PR02, which also
catches prose indented as if it were an entry), and a default the list gives is the signature's.
The site's build runs numpydoc's two checks too."""
import ast
import importlib.util
import inspect
import math
import re
from pathlib import Path

import numpy as np
import numpydoc.validate
import pytest

_SPEC = importlib.util.spec_from_file_location(
    "public_api", Path(__file__).resolve().parents[1] / "docs" / "public_api.py")
public_api = importlib.util.module_from_spec(_SPEC)
_SPEC.loader.exec_module(public_api)

CHECKS = {"GL08", "PR01", "PR02"}
# "int, default=30", 'str, default="main"', "bool, default True"
_DEFAULT = re.compile(r"(?:^|[\s,])default(?:\s*=\s*|:\s*|\s+)(.+)$")
_NOT_A_NUMBER = {"np.nan", "numpy.nan", "NaN", "nan"}


def _documented_value(text):
    """The Python value a docstring writes as a default, or raises ValueError."""
    text = text.strip()
    if text in _NOT_A_NUMBER:
        return math.nan
    return ast.literal_eval(text)


def _same_value(documented, actual):
    if isinstance(documented, (bool, np.bool_)) or isinstance(actual, (bool, np.bool_)):
        return type(documented) is type(actual) and documented == actual
    if isinstance(documented, float) and isinstance(actual, float) and math.isnan(documented):
        return math.isnan(actual)
    if isinstance(documented, (tuple, list)) and isinstance(actual, (tuple, list)):
        return len(documented) == len(actual) and all(map(_same_value, documented, actual))
    if isinstance(documented, (tuple, list, dict, str)) != isinstance(actual, (tuple, list, dict, str)):
        return False
    try:
        return bool(documented == actual)
    except (TypeError, ValueError):
        return False


def default_faults(value, signature):
    """The entries of ``value``'s Parameters list whose default differs from ``signature``'s."""
    faults = []
    for entry in numpydoc.validate.get_doc_object(value)["Parameters"]:
        found = _DEFAULT.search(entry.type)
        if found is None:
            continue
        names = [name.strip() for name in entry.name.split(",")]
        try:
            documented = _documented_value(found.group(1))
        except (ValueError, SyntaxError):
            faults.append(f"the default of {entry.name} is not a Python value: {found.group(1)}")
            continue
        # "a, b : int, default=300, 2" gives each its own.
        shared = len(names) == 1 or not (isinstance(documented, tuple) and len(documented) == len(names))
        for at, name in enumerate(names):
            parameter = signature.parameters.get(name.lstrip("*"))
            if parameter is None:
                continue  # an entry of no parameter: PR02 names it
            said = documented if shared else documented[at]
            if parameter.default is inspect.Parameter.empty:
                faults.append(f"{name} is documented with the default {said!r} but has none")
            elif not _same_value(said, parameter.default):
                faults.append(f"{name} is documented with the default {said!r}, "
                              f"its signature's is {parameter.default!r}")
    return faults


def docstring_faults(value, signature_of=None):
    """What ``value``'s docstring says wrong about it: numpydoc's checks of ``CHECKS`` and the
    defaults, against the signature of ``signature_of`` (``value`` itself by default)."""
    found = numpydoc.validate.validate(numpydoc.validate.get_doc_object(value))
    faults = [f"{code} {message}" for code, message in found["errors"] if code in CHECKS]
    try:
        signature = inspect.signature(value if signature_of is None else signature_of)
    except (TypeError, ValueError):
        return faults
    return faults + default_faults(value, signature)


def test_every_public_name_says_what_it_is_and_what_it_takes():
    faults, seen = [], set()
    for dotted, value in public_api.documented():
        if id(value) in seen:  # a base class's method, met again on each subclass
            continue
        if dotted.startswith("quorlin.exceptions."):
            # Plain classes of the built-in kind, without docstrings: the reference's own text.
            if value.__doc__ is not None or not public_api.EXCEPTION_TEXTS.get(value.__name__):
                faults.append(f"{dotted}: no text in the reference, or a docstring of its own")
            continue
        seen.add(id(value))
        shown = value
        if inspect.isclass(value) and value.__doc__ is None:
            # A class without a text of its own (the public data set) is shown with its base's,
            # as the reference's autodoc shows it; the base's must list the same parameters.
            shown = next((klass for klass in value.__mro__[1:] if klass.__doc__), None)
            if shown is None or list(inspect.signature(shown).parameters) != list(inspect.signature(value).parameters):
                faults.append(f"{dotted}: no docstring, and no base whose docstring takes its parameters")
                continue
        faults += [f"{dotted}: {fault}" for fault in docstring_faults(shown, signature_of=value)]
    assert not faults, f"{len(faults)} docstrings to mend:\n" + "\n".join(faults)


# ------------------------------------------------------------- the check, on planted functions

def _as_documented(a, b="main", c=(1, 2), d=None, e=True, f=np.nan, *args, g=0.5, **kwargs):
    """Take what the list says.

    Parameters
    ----------
    a : int
        No default.
    b : str, default="main"
        A text.
    c : tuple of int, default=(1, 2)
        A tuple.
    d : object, default=None
        Anything.
    e : bool, default True
        A switch.
    f : float, default=np.nan
        Not a number.
    *args : int
        More.
    g : float, default=0.5
        Keyword only.
    **kwargs : dict
        The rest.
    """


def _listed_but_absent(a, b=1):
    """Take what the list says.

    Parameters
    ----------
    a : int
        A number.
    b : int, default=1
        Another.
    nllms : int, default=30
        Not a parameter of this function.
    """


def _absent_from_the_list(a, b=1):
    """Take what the list says.

    Parameters
    ----------
    a : int
        A number.
    """


def _default_wrong(a, n_components=2):
    """Take what the list says.

    Parameters
    ----------
    a : int
        A number.
    n_components : int, default=3
        The documented default is not the signature's.
    """


def _text_for_a_default(a, method="main"):
    """Take what the list says.

    Parameters
    ----------
    a : int
        A number.
    method : str, default=main2
        Neither the signature's default nor a Python value.
    """


def _default_without_one(a, b):
    """Take what the list says.

    Parameters
    ----------
    a : int
        A number.
    b : bool, default=False
        The signature gives no default.
    """


def _a_one_for_a_true(a, b=True):
    """Take what the list says.

    Parameters
    ----------
    a : int
        A number.
    b : bool, default=1
        One is not True.
    """


def _two_names_one_entry(a, depth=300, width=2):
    """Take what the list says.

    Parameters
    ----------
    a : int
        A number.
    depth, width : int, default=300, 3
        Each name its own default.
    """


def _prose_as_an_entry(a, b=1):
    """Take what the list says.

    Parameters
    ----------
    a : int
        A number.
    b : int, default=1
        Another.

    The chart is a horizontal bar chart.
    """


def _no_docstring(a):
    pass


@pytest.mark.parametrize("function, fault", [
    (_as_documented, None),
    (_listed_but_absent, "PR02 Unknown parameters {'nllms'}"),
    (_absent_from_the_list, "PR01 Parameters {'b'} not documented"),
    (_default_wrong, "n_components is documented with the default 3, its signature's is 2"),
    (_text_for_a_default, "the default of method is not a Python value: main2"),
    (_default_without_one, "b is documented with the default False but has none"),
    (_a_one_for_a_true, "b is documented with the default 1, its signature's is True"),
    (_two_names_one_entry, "width is documented with the default 3, its signature's is 2"),
    (_prose_as_an_entry, "PR02 Unknown parameters {'The chart is a horizontal bar chart.'}"),
    (_no_docstring, "GL08"),
])
def test_the_check_finds_each_kind_of_mismatch(function, fault):
    faults = docstring_faults(function)
    if fault is None:
        assert faults == []
    else:
        assert len(faults) == 1 and faults[0].startswith(fault), faults


def test_a_forwarded_text_is_fitted_to_the_forwarding_signature():
    # A facade that takes fewer parameters than the function it calls, or other defaults.
    from quorlin.utils.helper import add_docs

    @add_docs(_listed_but_absent.__doc__, without=("nllms",))
    def fewer(a, b=1):
        pass

    @add_docs(_default_wrong.__doc__, defaults={"n_components": 3})
    def other_default(a, n_components=3):
        pass

    assert docstring_faults(fewer) == [] and docstring_faults(other_default) == []
    assert "nllms" not in fewer.__doc__ and "Another." in fewer.__doc__
    with pytest.raises(ValueError, match="The documentation lists no parameter 'sample_method'."):
        add_docs(_listed_but_absent.__doc__, without=("sample_method",))
