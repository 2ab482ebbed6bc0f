"""The one helper that reports operations this build does not offer."""
import sys
import types

import pytest

from quorlin.testsuite._pending import (
    aggregator,
    doc_of,
    find_class,
    is_available,
    method_of,
    not_available,
    require_class,
)


def _module(name, **members):
    module = types.ModuleType(name)
    for key, value in members.items():
        setattr(module, key, value)
    return module


class _Runs:
    def __init__(self, *args, **kwargs):
        self.args, self.kwargs = args, kwargs

    def run(self):
        """Runs."""
        return "ran"


@pytest.fixture
def family(monkeypatch):
    module = _module("quorlin_family_for_tests", Runs=_Runs, NoRun=type("NoRun", (), {}), value=3)
    monkeypatch.setitem(sys.modules, module.__name__, module)
    return module


def test_message_names_the_operation_and_what_it_needs():
    error = not_available("explain_pfi", needs="quorlin.testsuite.explain.base.Explainer")
    assert isinstance(error, NotImplementedError)
    assert str(error) == ("explain_pfi is not available in this build: it needs "
                          "quorlin.testsuite.explain.base.Explainer.")
    assert str(not_available("ReportTemplate")) == "ReportTemplate is not available in this build."


def test_lookup_by_module_and_class_name(family):
    assert find_class(family.__name__, "Runs") is _Runs
    assert find_class(family.__name__, "Missing") is None
    assert find_class(family.__name__, "value") is None  # not a class
    assert find_class("quorlin.no_such_package.module", "Runs") is None
    assert require_class(family.__name__, "Runs", method="run") is _Runs
    with pytest.raises(NotImplementedError, match="^op is not available in this build: it needs "
                       "quorlin_family_for_tests.NoRun.run.$"):
        require_class(family.__name__, "NoRun", operation="op", method="run")
    with pytest.raises(NotImplementedError, match="^Missing is not available.*quorlin_family_for_tests.Missing.$"):
        require_class(family.__name__, "Missing")
    assert doc_of(family.__name__, "Runs") == "Runs."
    assert doc_of(family.__name__, "Missing") == "" and doc_of(family.__name__, "NoRun") == ""


def test_a_dependency_missing_inside_an_existing_module_surfaces(monkeypatch):
    class Broken:
        def find_spec(self, name, path, target=None):
            if name == "quorlin_broken_family":
                raise ModuleNotFoundError("No module named 'a_dependency'", name="a_dependency")

    monkeypatch.setattr(sys, "meta_path", [Broken()] + sys.meta_path)
    with pytest.raises(ModuleNotFoundError, match="a_dependency"):
        find_class("quorlin_broken_family", "Anything")
    with pytest.raises(ModuleNotFoundError, match="a_dependency"):
        aggregator("quorlin_broken_family", "Anything")


def test_aggregator_or_its_stand_in(family):
    built = aggregator(family.__name__, "Runs", 1, dataset="d")
    assert isinstance(built, _Runs) and built.args == (1,) and built.kwargs == {"dataset": "d"}
    assert is_available(built) and method_of(built, "run")() == "ran"
    with pytest.raises(NotImplementedError, match="^walk is not available.*_Runs.walk.$"):
        method_of(built, "walk")

    stand_in = aggregator("quorlin.no_such_package.base", "Explainer", "dataset", "model")
    assert not is_available(stand_in)
    with pytest.raises(NotImplementedError, match="^explain_pfi is not available in this build: it needs "
                       "quorlin.no_such_package.base.Explainer.$"):
        stand_in.explain_pfi(dataset="test")
    with pytest.raises(NotImplementedError, match="^explain_shap"):
        method_of(stand_in, "explain_shap")()
    with pytest.raises(AttributeError):
        stand_in._private


def test_test_suite_operations_of_a_missing_family(classification_case, monkeypatch):
    from quorlin import TestSuite

    ds, model = classification_case
    monkeypatch.setitem(sys.modules, "quorlin.testsuite.explain.base", None)
    monkeypatch.setitem(sys.modules, "quorlin.dashboard.report_template", None)
    ts = TestSuite(ds, model, models=[model], name="unavailable")
    with pytest.raises(NotImplementedError, match="^explain_pfi is not available.*Explainer.$"):
        ts.explain_pfi()
    with pytest.raises(NotImplementedError, match="^display_test_results is not available.*ReportTemplate.$"):
        ts.display_test_results("unavailable")
