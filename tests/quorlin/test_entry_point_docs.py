"""help() of the calls a newcomer meets first says what each returns and what it refuses: a Returns
and a Raises section (numpydoc), whose entries are exceptions the toolkit really has."""
import builtins
import inspect
import re

import pytest
import sklearn.exceptions

import quorlin.exceptions
import quorlin.testsuite.base
import quorlin.testsuite.interpret.base
from quorlin import DataSet, ModelZoo, TestSuite
from quorlin.dashboard.experiment import Experiment

# The Quick start's road first, then what the README's next paragraphs name.
ENTRY_POINTS = [
    (DataSet, "load"), (DataSet, "load_csv"), (DataSet, "load_dataframe"), (DataSet, "load_dataframe_train_test"),
    (DataSet, "set_target"), (DataSet, "set_random_split"), (DataSet, "set_active_samples"),
    (DataSet, "set_inactive_samples"), (DataSet, "register"), (DataSet, "load_registered_data"),
    (TestSuite, "diagnose_accuracy_table"), (TestSuite, "diagnose_residual_analysis"), (TestSuite, "interpret_fi"),
    (TestSuite, "register"), (TestSuite, "load_registered_test"), (TestSuite, "export_report"),
    (ModelZoo, "add_model"), (ModelZoo, "get_model"), (ModelZoo, "train"), (ModelZoo, "train_all"),
    (ModelZoo, "leaderboard"), (ModelZoo, "register"), (ModelZoo, "load_registered_model"),
    (Experiment, "data_load"), (Experiment, "register_model"), (Experiment, "get_dataset"),
]

# Where the exceptions named in a Raises section live.
EXCEPTION_HOMES = (builtins, quorlin.exceptions, quorlin.testsuite.base, quorlin.testsuite.interpret.base,
                   sklearn.exceptions)


def section(doc, title):
    """The body of the numpydoc section ``title`` of ``doc`` (None when there is none)."""
    found = re.search(r"^" + title + r"\n-+\n(.*?)(?=^\w[\w ]*\n-+\n|\Z)", doc, flags=re.MULTILINE | re.DOTALL)
    return None if found is None else found.group(1)


def exception_named(name):
    for home in EXCEPTION_HOMES:
        found = getattr(home, name, None)
        if isinstance(found, type) and issubclass(found, BaseException):
            return found
    return None


@pytest.mark.parametrize("owner, name", ENTRY_POINTS, ids=[f"{owner.__name__}.{name}" for owner, name in ENTRY_POINTS])
def test_an_entry_point_says_what_it_returns_and_refuses(owner, name):
    doc = inspect.getdoc(getattr(owner, name))
    returns, raises = section(doc, "Returns"), section(doc, "Raises")
    assert returns and returns.strip(), "no Returns section"
    assert raises and raises.strip(), "no Raises section"
    # Each entry (an unindented line) names exceptions that exist, and says when they are raised.
    entries = re.findall(r"^(\S.*)\n((?:[ ]+\S.*\n?)+)", raises, flags=re.MULTILINE)
    assert entries
    for names, why in entries:
        assert all(exception_named(text.strip()) for text in names.split(",")), names
        assert len(why.split()) >= 3
    assert not re.search(r"\bspec(ification)?\b|\bPart \d|\bissues? \d|\bpiece\b", doc, flags=re.IGNORECASE)


def test_what_a_newcomer_asked_of_the_docs_is_said():
    def doc(owner, name):
        return " ".join(inspect.getdoc(getattr(owner, name)).split())

    assert "last column is the target, unless set otherwise with ``set_target``" in doc(DataSet, "load_dataframe")
    inactive = doc(DataSet, "set_inactive_samples")
    assert "dataset : {\"main\", \"train\", \"test\"}" in inactive and "positions in that split's list of rows" in inactive
    assert "``raw_train_idx``" in inactive
    assert "Does not support max_depth > 2." in doc(TestSuite, "interpret_fi")
    assert "at most 2 deep" in doc(TestSuite, "interpret_fi")
    assert "before any model is trained" in doc(ModelZoo, "train_all")
