"""The interpretation aggregator: one interpreter object per model, operations forwarded by name."""
import pytest
from fanova_models import AdditiveRegressor

from quorlin.exceptions import InvalidArgument, ModelNotSupported
from quorlin.testsuite.interpret.base import Interpreter


class CountingAdditive(AdditiveRegressor):
    """Counts how often it is asked for its interpreter; fails the first ``failures`` times."""

    def __init__(self, failures=0):
        super().__init__()
        self.failures = failures
        self.asked = 0

    def interpret(self, dataset):
        self.asked += 1
        if self.asked <= self.failures:
            raise RuntimeError("not ready")
        return super().interpret(dataset)


def test_interpreter_object_is_obtained_once_and_results_kept(fanova_data):
    model = CountingAdditive()
    facade = Interpreter(fanova_data, model)
    assert model.asked == 0
    assert facade.interpret() is None
    facade.interpret()
    first = facade.interpret_fi()
    assert facade.interpret_fi() is first and model.asked == 1
    by_position = facade.interpret_fi("test")
    by_name = facade.interpret_fi(dataset="test")
    assert by_position is not first and by_name is not first and by_name is not by_position
    assert by_name.inputs == {"dataset": "test"}
    one = facade.interpret_local_fi(sample_index=3, dataset="test")
    assert facade.interpret_local_fi(dataset="test", sample_index=3) is not one
    assert facade.get_main_effects() == ["x1", "x2", "c"]
    assert facade.get_main_effects() is facade.get_main_effects()
    assert facade.interpret_effects(features="x1").inputs == {"features": "x1", "dataset": "test", "grid_size": 100}
    assert model.asked == 1


def test_missing_operations_and_failures(fanova_data):
    facade = Interpreter(fanova_data, CountingAdditive(failures=1))
    with pytest.raises(RuntimeError, match="not ready"):
        facade.interpret_fi()
    for _ in range(2):
        with pytest.raises(ModelNotSupported, match=r"^Model does not support this function$"):
            facade.interpret_coef()
    assert facade.interpret_fi().key == "interpret_fi"
    with pytest.raises(ModelNotSupported, match=r"^Model does not support this function$"):
        facade.interpret_coef(features=["x1"])  # a list reaches the test, which refuses the model
    with pytest.raises(TypeError):
        facade.interpret_effects_moe_average()
    with pytest.raises(InvalidArgument):
        facade.interpret_effects(features="x9")
    assert Interpreter(fanova_data, None).interpret_ei.__doc__ is None
    assert Interpreter.interpret.__doc__ == "Interpret model manually"


@pytest.mark.parametrize("kind", ["function", "unreadable estimator"])
def test_model_without_interpret_fails_with_its_own_error(fanova_data, kind):
    from sklearn.ensemble import ExtraTreesRegressor

    from quorlin.exceptions import ModelNotSupported
    from quorlin.models import QoRegressor, QoSKLearnRegressor

    if kind == "function":
        model, shown = QoRegressor(predict_function=lambda X: X[:, 0]), "QoRegressor"
    else:
        X, y, _ = fanova_data.get_X_y_data("train")
        model = QoSKLearnRegressor(ExtraTreesRegressor(n_estimators=2, random_state=0)).fit(X, y)
        shown = "QoSKLearnRegressor around ExtraTreesRegressor"
    facade = Interpreter(fanova_data, model)
    for _ in range(2):
        # Both the missing-attribute error callers catch and the toolkit's own refusal.
        with pytest.raises(AttributeError, match="interpret") as caught:
            facade.interpret_fi()
        assert isinstance(caught.value, ModelNotSupported)
        assert str(caught.value).startswith(f"Model does not support this function: {shown} has no")


def test_test_suite_forwards_converts_and_documents(fanova_data):
    from quorlin import TestSuite
    from quorlin.models import QoElasticNet
    from quorlin.testsuite.interpret.fanova.base import InterpretFANOVA
    from quorlin.testsuite.interpret.fanova.global_fi import GlobalFeatureImportance
    from quorlin.testsuite.interpret.fanova.local_fi import LocalFeatureImportance
    from quorlin.testsuite.interpret.fanova.local_linear_fi import LocalLinearFeatureImportance
    from quorlin.testsuite.interpret.decision_tree import InterpretDecisionTree
    from quorlin.testsuite.interpret.linear_model.base import InterpretLinearModel

    ts = TestSuite(fanova_data, AdditiveRegressor())
    assert ts.interpret_effects(features="x2").inputs["grid_size"] == 200
    # A list of features is read as the tuple of them.
    assert ts.interpret_effects(features=["x1"]) is ts.interpret_effects(features=("x1",))
    assert ts.get_interactions() == ["x2 & x3", "x1 & c"]

    model = QoElasticNet(feature_names=fanova_data.feature_names, feature_types=fanova_data.feature_types,
                         alpha=0.01)
    model.fit(fanova_data.train_x, fanova_data.train_y)
    ts.set_model(model)
    listed = ts.interpret_coef(features=["x2", "x1"])
    assert ts.interpret_coef(features=["x2", "x1"]) is listed
    assert ts.interpret_coef(features=("x2", "x1")) is listed  # the list is read as the tuple it holds
    assert list(listed.value["Name"]) == ["x1", "x2"]

    documented = [("get_main_effects", InterpretFANOVA.get_main_effects),
                  ("interpret_effects", InterpretFANOVA.run_effects),
                  ("interpret_ei", InterpretFANOVA.run_ei), ("interpret_local_ei", InterpretFANOVA.run_local_ei),
                  ("interpret_coef", InterpretLinearModel.run_coef), ("interpret_fi", GlobalFeatureImportance.run_fi),
                  ("interpret_local_fi", LocalFeatureImportance.run_local_fi),
                  ("interpret_local_linear_fi", LocalLinearFeatureImportance.run_local_linear_fi),
                  ("interpret_global_tree", InterpretDecisionTree.run_global_tree),
                  ("interpret_local_tree", InterpretDecisionTree.run_local_tree)]
    for method, operation in documented:
        assert _own_docs_first(getattr(TestSuite, method).__doc__, operation.__doc__)
    assert InterpretFANOVA.get_main_effects.__doc__.splitlines()[0] == "Return the list of main effects."


def _own_docs_first(suite_doc, run_doc):
    """The suite's documentation of a test is the test's own, every line of it, with the suite's
    refusals among its Raises entries."""
    opening = run_doc.split("Examples\n")[0].split("Raises\n")[0].rstrip()
    return (suite_doc.startswith(opening) and all(line in suite_doc.splitlines() for line in run_doc.splitlines())
            and "EmptyModel" in suite_doc)
