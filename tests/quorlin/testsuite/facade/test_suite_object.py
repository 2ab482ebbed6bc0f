"""The test suite object: construction, checks, forwarding, memo and documentation."""
import re

import mlflow
import pandas as pd
import pytest

from quorlin.exceptions import ComparisonNotEnable, EmptyDataset, EmptyModel

DATASET_MESSAGE = ("Dataset cannot be empty. Set the dataset using set_dataset or load registered dataset using "
                   "load_dataset.")
MODEL_MESSAGE = "Model cannot be empty. Set the model using set_model or load registered model using load_model."


def test_empty_suite_and_messages(module_mlflow_home):
    from quorlin import TestSuite

    ts = TestSuite()
    assert ts.name == ts.experiment_name == "testsuite"
    assert ts.get_dataset() is None and ts.get_model() is None
    with pytest.raises(EmptyDataset, match=re.escape(DATASET_MESSAGE)):
        ts.diagnose_accuracy_table()
    with pytest.raises(ComparisonNotEnable, match="Please enable model comparison by running the compare_models "
                                                  "function.") as caught:
        ts.compare_accuracy_table()
    assert isinstance(caught.value.__context__, AttributeError)
    assert TestSuite().experiment_id == ts.experiment_id


def test_unnamed_suites_get_their_own_experiments(module_mlflow_home):
    from quorlin import TestSuite

    first, second = TestSuite(name=None), TestSuite(name=None)
    assert first.name is None and re.fullmatch(r"testsuite-[0-9a-f]{8}", first.experiment_name)
    assert first.experiment_id != second.experiment_id
    listed = TestSuite.list()
    assert list(listed.columns) == ["Name", "Creation Time"] and first.experiment_name in listed["Name"].tolist()


def test_list_searches_the_local_store_wherever_the_process_points(module_mlflow_home, tmp_path):
    from quorlin import TestSuite

    suite = TestSuite(name="listed_suite")
    suite.experiment_id  # the suite's experiment is made at the first use of the store
    elsewhere = "sqlite:///" + str(tmp_path / "elsewhere.db")
    mlflow.set_tracking_uri(elsewhere)
    try:
        assert "listed_suite" in TestSuite.list()["Name"].tolist()
        # The process's own tracking URI is left where it points.
        assert mlflow.get_tracking_uri() == elsewhere
    finally:
        mlflow.set_tracking_uri(None)
    assert suite.mlflow_client.get_experiment(suite.experiment_id).name == "listed_suite"


def test_wrong_dataset_type_touches_no_store(module_mlflow_home):
    from quorlin import TestSuite

    with pytest.raises(TypeError, match="TestSuite only accepts a DataSet object as dataset."):
        TestSuite(pd.DataFrame({"a": [1]}), name="never_made")
    from quorlin.utils.mlflow import open_store

    assert open_store().get_experiment_by_name("never_made") is None


def test_forwarding_memo_and_setters(classification_case):
    from quorlin import TestSuite

    ds, model = classification_case
    ts = TestSuite(ds)
    with pytest.raises(EmptyModel, match=re.escape(MODEL_MESSAGE)):
        ts.diagnose_accuracy_table()
    ts.set_model(model)
    first = ts.diagnose_accuracy_table()
    assert ts.diagnose_accuracy_table("train", "test", None) is first
    ts.set_dataset(ds)
    assert ts.diagnose_accuracy_table() is not first
    listed = ts.diagnose_resilience(alphas=[0.1, 0.2])  # a list, as the tuple it stands for
    assert ts.diagnose_resilience(alphas=[0.1, 0.2]) is listed
    ts.set_model(None)
    with pytest.raises(EmptyModel):
        ts.diagnose_accuracy_table()


def test_comparison_check_and_model_list(classification_case):
    from quorlin import TestSuite

    ds, model = classification_case
    ts = TestSuite(ds, models=[model])
    with pytest.raises(EmptyModel):
        ts.diagnose_accuracy_table()
    with pytest.raises(TypeError):
        ts.compare_slicing_accuracy()


def test_documentation_is_the_tests_own():
    from quorlin import TestSuite
    from quorlin.testsuite.diagnose.accuracy import AccuracyTable
    from quorlin.testsuite.diagnose.residual_cluster import ResidualClusterTest

    assert _own_docs_first(TestSuite.diagnose_accuracy_table.__doc__, AccuracyTable.run.__doc__)
    assert _own_docs_first(TestSuite.diagnose_residual_cluster.__doc__, ResidualClusterTest.run.__doc__)
    assert TestSuite.__doc__.startswith("A comprehensive model evaluation and analysis toolkit")


def _own_docs_first(suite_doc, run_doc):
    """The suite's documentation of a test is the test's own, every line of it, with the suite's
    refusals among its Raises entries."""
    opening = run_doc.split("Examples\n")[0].split("Raises\n")[0].rstrip()
    return (suite_doc.startswith(opening) and all(line in suite_doc.splitlines() for line in run_doc.splitlines())
            and "EmptyModel" in suite_doc)
