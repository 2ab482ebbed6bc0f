"""Every public name of the API reference (docs/public_api.py) has a docstring, and the docstring
of a callable lists each of its parameters (numpydoc's checks GL08 and PR01, which the site's
build runs too)."""
import importlib.util
import inspect
from pathlib import Path

import numpydoc.validate

_SPEC = importlib.util.spec_from_file_location(
    "public_api", Path(__file__).resolve().parents[1] / "docs" / "public_api.py")
public_api = importlib.util.module_from_spec(_SPEC)
_SPEC.loader.exec_module(public_api)

CHECKS = {"GL08", "PR01"}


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
        if inspect.isclass(value) and value.__doc__ is None:
            # A class without a text of its own (the public data set) is shown with its base's,
            # as the reference's autodoc shows it; the base's must list the same parameters.
            shown = next((klass for klass in value.__mro__[1:] if klass.__doc__), None)
            if shown is None or list(inspect.signature(shown).parameters) != list(inspect.signature(value).parameters):
                faults.append(f"{dotted}: no docstring, and no base whose docstring takes its parameters")
                continue
            value = shown
        found = numpydoc.validate.validate(numpydoc.validate.get_doc_object(value))
        faults += [f"{dotted}: {message}" for code, message in found["errors"] if code in CHECKS]
    assert not faults, f"{len(faults)} docstrings to mend:\n" + "\n".join(faults)
