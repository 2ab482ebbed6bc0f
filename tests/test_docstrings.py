"""Every public name of the API reference (docs/public_api.py) has a docstring, and the docstring
of a callable lists each of its parameters (numpydoc's checks GL08 and PR01, which the site's
build runs too)."""
import importlib.util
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
        seen.add(id(value))
        found = numpydoc.validate.validate(numpydoc.validate.get_doc_object(value))
        faults += [f"{dotted}: {message}" for code, message in found["errors"] if code in CHECKS]
    assert not faults, f"{len(faults)} docstrings to mend:\n" + "\n".join(faults)
