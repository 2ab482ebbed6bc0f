"""The explanation aggregator: every argument forwarded by name, results kept per argument set."""
import numpy as np
import pytest

from quorlin.testsuite.explain import pfi
from quorlin.testsuite.explain.base import Explainer


@pytest.fixture
def runs(monkeypatch):
    """Records the arguments of every permutation-importance run."""
    seen = []
    original = pfi.PFIExplainer.run

    def run(self, **kwargs):
        seen.append(kwargs)
        return original(self, **kwargs)

    monkeypatch.setattr(pfi.PFIExplainer, "run", run)
    return seen


def test_results_are_kept_per_argument_set(clf_case, runs):
    ds, model = clf_case
    explainer = Explainer(ds, model)
    first = explainer.explain_pfi(n_repeats=2)
    assert explainer.explain_pfi(n_repeats=2) is first
    assert runs == [{"dataset": "test", "sample_size": 5000, "n_repeats": 2, "random_state": 0}]
    explainer.explain_pfi(dataset="test", n_repeats=2)
    explainer.explain_pfi("test", n_repeats=2)
    assert len(runs) == 3
    Explainer(ds, model).explain_pfi(n_repeats=2)
    assert len(runs) == 4


def test_facade_defaults_reach_the_tests(clf_case):
    ds, model = clf_case
    explainer = Explainer(ds, model)
    assert explainer.explain_pdp().inputs["response_method"] == "auto"
    ale = explainer.explain_ale(grid_resolution=4)
    assert ale.inputs["features"] is None and list(ale.options) == ds.feature_names


def test_list_arguments_are_kept_by_their_items_and_failures_are_not_kept(clf_case, runs):
    ds, model = clf_case
    explainer = Explainer(ds, model)
    listed = explainer.explain_hstatistic(features=["x1", "x2"], grid_resolution=3)
    assert explainer.explain_hstatistic(features=["x1", "x2"], grid_resolution=3) is listed
    assert explainer.explain_hstatistic(features=("x1", "x2"), grid_resolution=3).key == "explain_hstatistic"
    with pytest.raises(TypeError):
        explainer.explain_pfi(dataset="nowhere")
    with pytest.raises(TypeError):
        explainer.explain_pfi(dataset="nowhere")
    # Refused at the door each time, before the test runs: nothing kept.
    assert len(runs) == 0

    empty = Explainer(None, None)
    with pytest.raises(AttributeError):
        empty.explain_pfi()


def test_a_change_of_the_data_set_forgets_the_kept_result(clf_case, new_dataset):
    ds, model = clf_case
    data = new_dataset(ds.raw_data.copy())
    explainer = Explainer(data, model)
    before = explainer.explain_pfi(n_repeats=1)
    assert explainer.explain_pfi(n_repeats=1) is before
    data.set_random_split(test_ratio=0.5, random_state=1)
    after = explainer.explain_pfi(n_repeats=1)
    assert after is not before and after.table.equals(Explainer(data, model).explain_pfi(n_repeats=1).table)


def test_test_suite_forwards_and_documents(clf_case):
    from quorlin import TestSuite
    from quorlin.exceptions import EmptyModel
    from quorlin.testsuite.explain.ale import ALEExplainer
    from quorlin.testsuite.explain.hstatistic import HStatistics
    from quorlin.testsuite.explain.lime import LIMEExplainer
    from quorlin.testsuite.explain.pdp import PDPExplainer
    from quorlin.testsuite.explain.shap import SHAPExplainer

    ds, model = clf_case
    ts = TestSuite(ds, model)
    first = ts.explain_pfi(n_repeats=2)
    assert ts.explain_pfi("test", 5000, 2) is first
    assert ts.explain_pfi(n_repeats=3) is not first
    ts.set_model(model)
    assert ts.explain_pfi(n_repeats=2) is not first
    # The suite takes a list (or an array) of names as the tuple of them, kept per argument set.
    listed = ts.explain_hstatistic(features=["x1", "x2"], grid_resolution=3)
    assert ts.explain_hstatistic(features=np.array(["x1", "x2"]), grid_resolution=3) is listed
    assert list(listed.table.index) == ["x1", "x2"]
    with pytest.raises(EmptyModel, match=r"^Model cannot be empty\. Set the model using set_model or load "
                                         r"registered model using load_model\.$"):
        TestSuite(ds).explain_shap()
    for method, test_class in [("explain_pfi", pfi.PFIExplainer), ("explain_hstatistic", HStatistics),
                               ("explain_pdp", PDPExplainer), ("explain_ale", ALEExplainer),
                               ("explain_lime", LIMEExplainer), ("explain_shap", SHAPExplainer)]:
        assert _own_docs_first(getattr(TestSuite, method).__doc__, test_class.run.__doc__)


def test_explanation_libraries_load_only_when_used(module_level_imports):
    import importlib

    for name in ("ale", "base", "hstatistic", "lime", "pdp", "pfi", "shap", "_grid"):
        module = importlib.import_module("quorlin.testsuite.explain." + name)
        imports = module_level_imports(module.__file__)
        assert not {"shap", "lime", "lime.lime_tabular", "PyALE"} & imports, name


def _own_docs_first(suite_doc, run_doc):
    """The suite's documentation of a test is the test's own, every line of it, with the suite's
    refusals among its Raises entries."""
    opening = run_doc.split("Examples\n")[0].split("Raises\n")[0].rstrip()
    return (suite_doc.startswith(opening) and all(line in suite_doc.splitlines() for line in run_doc.splitlines())
            and "EmptyModel" in suite_doc)


# The per-feature work of each explanation, as a listener (the dashboard's running card) hears it.
STEPS = [
    ("explain_pfi", {"n_repeats": 2}, ["feature %d of 4" % k for k in range(1, 5)]),
    ("explain_pdp", {"features": None}, ["feature %d of 4" % k for k in range(1, 5)]),
    ("explain_ale", {"features": [("x1",), ("x3",)]}, ["feature 1 of 2", "feature 2 of 2"]),
    ("explain_hstatistic", {"features": ["x1", "x2", "x3"]},
     ["feature 1 of 3", "feature 2 of 3", "feature 3 of 3", "pair 1 of 3", "pair 2 of 3", "pair 3 of 3"]),
]


@pytest.mark.parametrize("name, arguments, steps", STEPS)
def test_each_explanation_names_the_feature_it_is_at_to_a_listener(clf_case, monkeypatch, name, arguments, steps):
    from quorlin.utils._progress import reporting_progress

    # One shuffled copy per model call: the importances tell each feature as its copies are scored.
    monkeypatch.setattr(pfi, "copies_per_batch", lambda n_rows, n_cols: 1)
    heard = []
    with reporting_progress(lambda done, total, named=(): heard.append((done / total, named))):
        getattr(Explainer(*clf_case), name)(**arguments)
    assert list(dict.fromkeys(", ".join(named) for _, named in heard if named)) == steps
    shares = [share for share, _ in heard]
    assert shares == sorted(shares) and shares[-1] == 1
